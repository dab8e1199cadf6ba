// The last error text: one process-wide string, empty at load.
#include "setup_library/UErrors.h"

namespace {
String& LastErrorText() {
  // Leaked on purpose: a host may read it from its own exit handlers after our statics
  // are gone; ClearLastError empties it at unload.
  static String* text = new String();
  return *text;
}
}  // namespace

const String& GetLastErrorText() { return LastErrorText(); }

void StoreLastError(const Exception& e) { LastErrorText() = e.Message(); }

void StoreLastError(const String& message) { LastErrorText() = message; }

void ClearLastError() {
  LastErrorText().clear();
  LastErrorText().shrink_to_fit();
}
