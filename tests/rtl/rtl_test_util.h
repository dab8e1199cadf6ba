// Helpers shared by the runtime tests: a private temporary folder, the fixture folder and
// the message of an expected exception.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "rtl/ustring.h"
#include "tests/support/test_support.h"

// A private temporary folder whose paths the runtime takes as UTF-16 too.
class TTempDir : public TTempFolder {
 public:
  TTempDir() : TTempFolder("rtl-test") {}
  String UPath(const std::string& name) const { return Utf8ToString(Path(name)); }
};

inline std::string FixturePath(const std::string& name) { return SourcePath("tests/fixtures/rtl/" + name); }

// Runs `body`, expects exception type E and returns its message as UTF-8.
template <typename E, typename F>
std::string MessageOf(F&& body) {
  try {
    body();
  } catch (const E& e) {
    return StringToUtf8(e.Message());
  }
  ADD_FAILURE() << "expected exception was not raised";
  return std::string();
}
