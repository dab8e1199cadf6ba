// UTF-16 strings as the system counts characters, and conversions at the edges:
// UTF-8 for files, consoles and the client library; the ANSI code page for legacy text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using String = std::u16string;
using StringView = std::u16string_view;

// Whether every byte (unit) is below 0x80.
bool IsAscii(std::string_view bytes);
bool IsAscii(StringView s);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF; exactly the
// text Utf8ToString converts without a replacement.
bool IsValidUtf8(std::string_view bytes);

// UTF-8 <-> UTF-16. Invalid input sequences become U+FFFD; never throws.
String Utf8ToString(std::string_view utf8);
std::string StringToUtf8(StringView s);
// StringToUtf8 into a buffer of the caller's with room for three bytes a unit (for many
// short texts in a row); returns the end of what it wrote.
char* StringToUtf8(StringView s, char* out);

// The ANSI code page the system decodes legacy text in (default 1250). The platform layer
// installs a provider at start-up; until then, and without one, 1250 is used.
using TAnsiCodePageProvider = int (*)();
void SetAnsiCodePageProvider(TAnsiCodePageProvider provider);
int DefaultAnsiCodePage();

// Code page <-> UTF-16 through the system's converters (1250, 1252, ... 65001 = UTF-8).
// codePage 0 means DefaultAnsiCodePage(). Unmappable characters become '?'.
// Raises EConvertError for a code page the system does not know.
// A byte a single-byte code page leaves undefined decodes to the character of the same
// number and encodes back to that byte, as on Windows.
String AnsiToString(std::string_view bytes, int codePage = 0);
std::string StringToAnsi(StringView s, int codePage = 0);
// Whether every character of s can be written in the code page (65001, 1200 and 1201
// included) without a replacement; a lone surrogate never can.
bool CanEncode(StringView s, int codePage = 0);

// Short-hands for ASCII/UTF-8 literals in code that builds messages.
inline String U(std::string_view utf8) { return Utf8ToString(utf8); }
