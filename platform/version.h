// Version resources of PE files (the VS_VERSIONINFO block): the fixed file version and the
// string tables, in the shape of the Windows version API.
#pragma once

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

// The fixed part of a version resource, as laid out in the file.
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major << 16 | minor
  DWORD dwFileVersionLS;  // release << 16 | build
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

#ifndef VS_FFI_SIGNATURE
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
#endif

// Size in bytes of the file's version block, 0 when it has none: a missing or unreadable
// file, a file that is not a PE image, or a PE image whose resources are malformed or
// truncated. *handle (when given) is set to 0.
DWORD GetFileVersionInfoSizeW(const String& fileName, DWORD* handle);

// Copies the version block into data (at most len bytes; a shorter copy stays
// consistent, as if the block were that long). handle is ignored. False when the file has
// no version block, or data is null or shorter than a block header (6 bytes).
bool GetFileVersionInfoW(const String& fileName, DWORD handle, DWORD len, void* data);

// Looks up subBlock in a block filled by GetFileVersionInfo; data must be DWORD-aligned
// (any heap buffer is).
//   "\"                                   *value -> VS_FIXEDFILEINFO, *len = its size
//   "\StringFileInfo\040904E4\CompanyName" *value -> the NUL-terminated char16_t text,
//                                          *len = its length in characters with the NUL
//   "\VarFileInfo\Translation"            *value -> DWORDs (language | code page << 16),
//                                          *len = their size in bytes
// Keys compare without letter case; the leading backslash is optional. The language and
// code-page block must be the one named: a file whose strings lie under 040904B0 has no
// value under 040904E4. False when the path is not there or the block is malformed.
bool VerQueryValueW(const void* block, const String& subBlock, void** value, UINT* len);

}  // namespace platform
