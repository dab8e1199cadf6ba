// Shared pieces of the fuzz targets: a private scratch folder, checks that stop the run
// with a message, and the ways raw input becomes text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/ustring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process, made on first use and removed with its files at exit.
const std::string& ScratchDir();
std::string ScratchPath(std::string_view name);
void WriteBytes(const std::string& path, std::string_view bytes);

// A broken promise of the code under test: prints what and aborts, which the fuzzer
// reports as a crash with the input that caused it.
[[noreturn]] void Fail(const char* what, StringView detail = {});
inline void Check(bool ok, const char* what, StringView detail = {}) {
  if (!ok) Fail(what, detail);
}

// The input read as little-endian UTF-16 code units (a trailing odd byte is dropped), so
// that lone surrogates and NULs reach the code as they would from a UTF-16 caller.
String Utf16Units(std::string_view bytes);

}  // namespace fuzz
