// Shared test fixture: a fresh temporary prefix per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "rtl/ustring.h"

class TPrefixTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 protected:
  void SetUp() override {
    char pattern[] = "/tmp/instkit-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    setenv("INSTKIT_PREFIX", Dir.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
    unsetenv("INSTKIT_PREFIX");
  }

  std::string Path(const std::string& relative) const { return Dir + "/" + relative; }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

  std::string Dir;
};

inline std::string Utf8Of(StringView s) { return StringToUtf8(s); }
