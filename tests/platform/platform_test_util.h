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
#include "tests/support/test_support.h"

class TPrefixTest : public ::testing::Test {
 public:
  static std::string ReadFile(const std::string& path) { return ReadFileBytes(path); }

 protected:
  void SetUp() override {
    Folder = std::make_unique<TTempFolder>("instkit-platform");
    Dir = Folder->Dir();
    SetEnvironment("INSTKIT_PREFIX", Dir);
  }
  void TearDown() override {
    Folder.reset();
    ClearEnvironment("INSTKIT_PREFIX");
  }

  std::string Path(const std::string& relative) const { return Folder->Path(relative); }

  // The mode's owner-write bit is the read-only attribute on Windows.
  static void WriteFile(const std::string& path, const std::string& text, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  }

  std::unique_ptr<TTempFolder> Folder;
  std::string Dir;
};

inline std::string Utf8Of(StringView s) { return StringToUtf8(s); }

// Empties the calling thread's queue so that tests start clean.
inline void DrainMessages() {
  using namespace platform;  // PM_REMOVE is <windows.h>'s where that came first
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
  }
}
