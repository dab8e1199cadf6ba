// The tests' one conversion for messages and comparisons: UTF-16 text as UTF-8.
#pragma once

#include <string>

#include "rtl/ustring.h"

inline std::string U8(std::u16string_view s) { return StringToUtf8(s); }
