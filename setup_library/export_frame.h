// The frame every export runs its body in, and the argument conversions at the boundary:
// nothing thrown inside reaches the host; a failure becomes the last error text and 0.
#pragma once

#include <cstdint>
#include <type_traits>

#include "rtl/sysutils.h"

// Keeps the message of the exception being handled as the last error text. Call only
// from a catch block.
void StoreCurrentException() noexcept;

// Runs an export's body: 1 when it completes (or returns true), 0 when it returns false
// or throws anything at all.
template <class TBody>
uint32_t ExportFrame(TBody&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<TBody&>>) {
      body();
      return 1;
    } else {
      return body() ? 1 : 0;
    }
  } catch (...) {
    StoreCurrentException();
    return 0;
  }
}

// A string argument: NUL-terminated UTF-16, copied; null is the empty string.
String WideArgToString(const char16_t* arg);
// A file-name argument: as WideArgToString, but text that is not valid UTF-16 (a lone
// surrogate) is refused, since no file can be named by it and a replacement character
// would name another file.
String WidePathArg(const char16_t* arg);
// A boolean argument: only the low byte counts.
inline bool BoolArg(uint32_t value) { return (value & 0xFFu) != 0; }
// Out-arguments; a null pointer from the host is skipped rather than written through.
inline void SetBoolOut(uint8_t* out, bool value) {
  if (out) *out = value ? 1 : 0;
}
inline void SetIntOut(int32_t* out, int32_t value) {
  if (out) *out = value;
}
inline void SetInt64Out(int64_t* out, int64_t value) {
  if (out) *out = value;
}
// Boolean in/out argument: the caller's value, false for a null pointer.
inline bool GetBoolInOut(const uint8_t* inout) { return inout && *inout != 0; }
