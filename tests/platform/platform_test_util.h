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
#include "tests/support/temp_prefix.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

class TPrefixTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string& path) { return ReadFileBytes(path); }

 protected:
  void SetUp() override {
    Prefix = std::make_unique<TTempPrefix>("instkit-platform");
    Dir = Prefix->Dir();
  }
  void TearDown() override { Prefix.reset(); }

  std::string Path(const std::string& relative) const { return Dir + "/" + relative; }

  static void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

  std::unique_ptr<TTempPrefix> Prefix;
  std::string Dir;
};

