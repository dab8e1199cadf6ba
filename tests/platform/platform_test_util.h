// Shared test fixture: a fresh temporary prefix per test, small file helpers, and an
// empty message queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/windows.h"
#include "rtl/ustring.h"
#ifndef _WIN32
#include "tests/support/temp_prefix.h"
#endif
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

class TPrefixTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string& path) { return ReadFileBytes(path); }

 protected:
  void SetUp() override {
#ifdef _WIN32
    // What a test starts under Wine ends with the test's Wine session: a folder will do.
    Folder = std::make_unique<TTempFolder>("instkit-platform");
    SetEnvironment("INSTKIT_PREFIX", Folder->Dir());
#else
    Prefix = std::make_unique<TTempPrefix>("instkit-platform");
#endif
    Dir = Temp().Dir();
  }
  void TearDown() override {
#ifdef _WIN32
    Folder.reset();
    ClearEnvironment("INSTKIT_PREFIX");
#else
    Prefix.reset();
#endif
  }

  std::string Path(const std::string& relative) const { return Temp().Path(relative); }

  // The mode's owner-write bit is the read-only attribute on Windows.
  static void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  }

#ifdef _WIN32
  const TTempFolder& Temp() const { return *Folder; }
  std::unique_ptr<TTempFolder> Folder;
#else
  const TTempFolder& Temp() const { return Prefix->Folder(); }
  std::unique_ptr<TTempPrefix> Prefix;
#endif
  std::string Dir;
};

// Empties the calling thread's queue so that tests start clean.
inline void DrainMessages() {
  using namespace platform;  // PM_REMOVE is <windows.h>'s where that came first
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
  }
}
