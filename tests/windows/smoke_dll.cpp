// A DLL with __stdcall exports by plain name, as an installer would load instkit.dll.
#include <windows.h>

extern "C" int __stdcall smoke_add(int a, int b) { return a + b; }

// Writes the text into the buffer the caller owns; returns its length without the null.
extern "C" int __stdcall smoke_greeting(wchar_t* buffer, int capacity) {
  static const wchar_t text[] = L"Stornováno uživatelem";
  const int length = static_cast<int>(sizeof(text) / sizeof(text[0])) - 1;
  if (buffer == nullptr || capacity <= length) return -1;
  for (int i = 0; i <= length; ++i) buffer[i] = text[i];
  return length;
}
