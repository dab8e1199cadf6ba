// Shared test fixture: a fresh temporary prefix per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rtl/ustring.h"
#include "tests/support/test_support.h"

class TPrefixTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string& path) { return ReadFileBytes(path); }

 protected:
  void SetUp() override {
    Folder = std::make_unique<TTempFolder>("instkit-platform");
    Dir = Folder->Dir();
    setenv("INSTKIT_PREFIX", Dir.c_str(), 1);
  }
  void TearDown() override {
    Folder.reset();
    unsetenv("INSTKIT_PREFIX");
  }

  std::string Path(const std::string& relative) const { return Dir + "/" + relative; }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

  std::unique_ptr<TTempFolder> Folder;
  std::string Dir;
};

inline std::string Utf8Of(StringView s) { return StringToUtf8(s); }
