// The export frame's exception handling and the argument conversions.
#include "setup_library/export_frame.h"

#include <new>

#include "setup_library/UErrors.h"

void StoreCurrentException() noexcept {
  try {
    try {
      throw;
    } catch (const Exception& e) {
      StoreLastError(e);
    } catch (const std::bad_alloc&) {
      StoreLastError(String(u"Out of memory"));
    } catch (const std::exception& e) {
      StoreLastError(Utf8ToString(e.what()));
    } catch (...) {
      StoreLastError(String(u"Neočekávaná chyba v knihovně instkit"));
    }
  } catch (...) {
    // Not even the message could be kept (no memory); the result 0 still tells the host.
  }
}

String WideArgToString(const char16_t* arg) { return arg ? String(arg) : String(); }

String WidePathArg(const char16_t* arg) {
  String path = WideArgToString(arg);
  if (!CanEncode(path, 65001))
    throw Exception(u"Název souboru %s není platný text UTF-16", {QuoteForMessage(path, kPathQuoteLength)});
  return path;
}
