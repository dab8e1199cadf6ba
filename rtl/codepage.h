// The system's converters between a code page and UTF-16, behind the runtime's own
// conversions (ustring.cpp keeps its byte tables on top of them). Internal to rtl/; each
// backend (rtl/posix/, rtl/win32/) fills it from its system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/ustring.h"

namespace CodePages {

// What one byte read alone means in a code page.
enum class TByteMeaning {
  bmChar,       // one character
  bmUndefined,  // nothing: the code page leaves the byte undefined
  bmLeadByte,   // the first byte of a longer sequence
  bmSeveral,    // more than one character, or it depends on the bytes around it
};

// One code page. Not safe to use from two threads at once.
class TConverter {
 public:
  virtual ~TConverter() = default;
  virtual TByteMeaning DecodeByte(uint8_t byte, char16_t& ch) = 0;
  // Bytes that are not valid in the code page, and characters it cannot hold, become '?'.
  virtual String Decode(std::string_view bytes) = 0;
  virtual std::string Encode(StringView s) = 0;
};

// The converter for a Windows code page number; null when the system does not know it.
std::unique_ptr<TConverter> OpenConverter(int codePage);

}  // namespace CodePages
