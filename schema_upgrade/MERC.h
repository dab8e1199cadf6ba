// MERC: decoding of birth numbers stored as a date of birth plus a short encoded text.
// The codec's three constants (alphabet, shifts, padding) are its configuration: the
// defaults below, a file named by INSTKIT_MERC_CONFIG, or SetMERCConfig.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/sysutils.h"

class EMEInvalidRCError : public Exception {
 public:
  // Every message starts with the codec's line "Chyba při kódování rodného čísla".
  EMEInvalidRCError(const String& format, std::initializer_list<TVarRec> args);
  const char16_t* ClassName() const override { return u"EMEInvalidRCError"; }
};

struct TMERCRec {
  String Number;          // the birth number without separators
  char16_t Marker = u' '; // the decoded marker symbol, a blank when none
  void Clear();
  void SetNumber(StringView text);  // stores NormalizeRC(text)
};

// The codec's constants; they must match the encoder that produced the stored texts.
struct TMERCConfig {
  std::string RCAlphabet;         // 36 single-byte symbols, each once
  std::array<int, 5> RCShifts{};  // 0..36, one per symbol position
  std::string RCPadding;          // appended to encoded texts shorter than five symbols
};

// The built-in defaults.
TMERCConfig DefaultMERCConfig();
// The active configuration: set by SetMERCConfig, else read once from the file named by
// the environment variable INSTKIT_MERC_CONFIG (lines "RCAlphabet=...",
// "RCShifts=a,b,c,d,e", "RCPadding=..."), else the defaults. A bad file or value raises
// EMEInvalidRCError.
TMERCConfig MERCConfig();
void SetMERCConfig(const TMERCConfig& config);  // validates; raises EMEInvalidRCError
TMERCConfig LoadMERCConfig(StringView fileName);
void ResetMERCConfig();                          // back to the environment or defaults

// Removes ".", "/", "\" and "-" everywhere, then trims blanks and control characters.
String NormalizeRC(StringView text);
// Rebuilds the birth number from the date of birth and the encoded text (single-byte
// symbols; only the first five count).
TMERCRec DecodeRC(TDateTime dateOfBirth, std::string_view encoded);
// The same for a text given as String: converted to the ANSI code page first.
TMERCRec DecodeRC(TDateTime dateOfBirth, StringView encoded);
