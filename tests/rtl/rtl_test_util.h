// Helpers shared by the runtime tests: a private temporary folder, the fixture folder and
// the message of an expected exception.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "rtl/ustring.h"

class TTempDir {
 public:
  TTempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rtl-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  std::string Path(const std::string& name) const { return FPath + "/" + name; }
  String UPath(const std::string& name) const { return Utf8ToString(Path(name)); }

 private:
  std::string FPath;
};

inline std::string FixturePath(const std::string& name) {
  const char* src = getenv("INSTKIT_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/fixtures/rtl/" + name;
}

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
