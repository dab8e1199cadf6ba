// The last error text: one process-wide string, empty at load.
#include "setup_library/UErrors.h"

namespace {
// Created on the first failure and freed by ClearLastError: a plain pointer has no
// destructor of its own, so unloading in any order (dlclose or process exit) is safe.
String* LastError = nullptr;

void SetText(const String& text) {
  if (!LastError) LastError = new String();
  *LastError = text;
}
}  // namespace

String GetLastErrorText() { return LastError ? *LastError : String(); }

void StoreLastError(const Exception& e) { SetText(e.Message()); }

void StoreLastError(const String& message) { SetText(message); }

void ClearLastError() {
  delete LastError;
  LastError = nullptr;
}
