// System information: directories, clocks, family, code page and error texts.
#include "platform/files.h"
#include "platform/emulation/prefix.h"
#include "platform/sysinfo.h"
#include "platform_test_util.h"

using namespace platform;

namespace {

class SysInfoTest : public TPrefixTest {};

TEST_F(SysInfoTest, DirectoriesLiveUnderThePrefixAndTheTemporaryPath) {
  EXPECT_EQ(PrefixDir(), Utf8ToString(Dir));
  EXPECT_EQ(GetSystemDirectoryW(), Utf8ToString(Dir + "/system32"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("system32")));
  char16_t buffer[260];
  EXPECT_EQ(GetSystemDirectoryW(buffer, 260), Dir.size() + 9);
  EXPECT_EQ(String(buffer), GetSystemDirectoryW());
  EXPECT_EQ(GetSystemDirectoryW(buffer, 3), Dir.size() + 10) << "too small: the size needed";

  setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(GetTempPathW(), u"/var/tmp/x/");
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempPathW(), u"/tmp/");
}

TEST_F(SysInfoTest, FamilyAndCodePageFollowTheEnvironment) {
  EXPECT_EQ(Win32Platform(), VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(GetACP(), 1250u);
  EXPECT_EQ(DefaultAnsiCodePage(), 1250);
  setenv("INSTKIT_OS_FAMILY", "9x", 1);
  setenv("INSTKIT_ACP", "1252", 1);
  EXPECT_FALSE(IsNTFamily());
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(DefaultAnsiCodePage(), 1252) << "the runtime decodes in the platform's code page";
  unsetenv("INSTKIT_OS_FAMILY");
  unsetenv("INSTKIT_ACP");
}

TEST(SysInfo, ClockMemoryAndErrors) {
  DWORD start = GetTickCount();
  Sleep(20);
  EXPECT_GE(GetTickCount() - start, 20u);
  EXPECT_GT(TotalPhysicalMemory(), 64u * 1024 * 1024);
  EXPECT_EQ(Utf8Of(SystemErrorMessage(ERROR_SERVICE_DOES_NOT_EXIST)),
            "The specified service does not exist as an installed service.");
  EXPECT_EQ(Utf8Of(SystemErrorMessage(2)), "The system cannot find the file specified.");
  SetLastError(ERROR_ACCESS_DENIED);
  try {
    RaiseLastOSError();
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(Utf8Of(e.Message()), "System Error.  Code: 5.\r\nAccess is denied.");
  }
}

TEST_F(SysInfoTest, ReadOnlyFilesAndExclusiveOpens) {
  WriteFile(Path("gds32.dll"), "x", 0444);
  String file = Utf8ToString(Path("gds32.dll"));
  EXPECT_FALSE(IsPathWritable(file)) << "owner-write clear counts as read-only, even for root";
  TExclusiveFile f;
  EXPECT_FALSE(f.Open(file));
  chmod(Path("gds32.dll").c_str(), 0644);
  ASSERT_TRUE(f.Open(file));
  TExclusiveFile second;
  EXPECT_FALSE(second.Open(file)) << "held without sharing";
  f.Close();
  EXPECT_TRUE(second.Open(file));

  String copy = Utf8ToString(Path("bin/gds32.dll"));
  std::filesystem::create_directories(Path("bin"));
  EXPECT_TRUE(CopyFileW(file.c_str(), copy.c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(file.c_str(), copy.c_str(), TRUE)) << "exists";
  EXPECT_TRUE(CopyFileW(file.c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(ReadFile(Path("bin/gds32.dll")), "x");
}

}  // namespace
