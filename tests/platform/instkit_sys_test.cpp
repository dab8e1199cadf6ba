// instkit-sys: the reg, sc and window commands on a prefix.
#include <cstdio>

#include "platform_test_util.h"

namespace {

class InstkitSysTest : public TPrefixTest {
 protected:
  // Runs the tool; answers its exit code, with standard output and error in Out.
  int Run(const std::string& args) {
    // The tool is built beside this test program (build*/bin).
    std::string tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "instkit-sys";
    std::string command = tool + " " + args + " 2>&1";
    Out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) Out.append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Out;
};

TEST_F(InstkitSysTest, RegAddQueryAndDelete) {
  ASSERT_EQ(Run("reg add 'HKLM\\Software\\Firebird Project\\Firebird Server\\Instances' /v DefaultInstance /d /opt/firebird"), 0) << Out;
  ASSERT_EQ(Run("reg add 'HKLM\\Software\\Firebird Project\\Firebird Server\\Instances' /v Count /t REG_DWORD /d 0x2a"), 0) << Out;
  ASSERT_EQ(Run("reg query 'HKEY_LOCAL_MACHINE\\Software\\Firebird Project\\Firebird Server\\Instances'"), 0) << Out;
  EXPECT_EQ(Out,
            "HKEY_LOCAL_MACHINE\\Software\\Firebird Project\\Firebird Server\\Instances\n"
            "DefaultInstance  REG_SZ  /opt/firebird\n"
            "Count  REG_DWORD  0x2a\n");
  ASSERT_EQ(Run("reg query 'HKLM\\Software\\Firebird Project\\Firebird Server\\Instances' /v count"), 0);
  EXPECT_NE(Out.find("Count  REG_DWORD  0x2a\n"), std::string::npos) << Out;

  EXPECT_EQ(Run("reg add 'HKLM\\Software\\Firebird Project\\Firebird Server\\Instances' /v Count /d 1"), 1);
  EXPECT_NE(Out.find("/f"), std::string::npos) << "an existing value needs /f: " << Out;
  EXPECT_EQ(Run("reg add HKLM\\X /v N /t REG_DWORD /d twelve"), 1);
  EXPECT_NE(Out.find("invalid REG_DWORD data: \"twelve\""), std::string::npos) << Out;

  ASSERT_EQ(Run("reg delete 'HKLM\\Software\\Firebird Project\\Firebird Server\\Instances' /v Count /f"), 0) << Out;
  ASSERT_EQ(Run("reg delete 'HKLM\\Software\\Firebird Project' /f"), 0) << Out;
  EXPECT_EQ(Run("reg query 'HKLM\\Software\\Firebird Project'"), 1);
  EXPECT_NE(Out.find("does not exist"), std::string::npos) << Out;
  EXPECT_EQ(Run("reg query NOROOT\\X"), 1);
  EXPECT_EQ(Run("frobnicate"), 1);
  EXPECT_NE(Out.find("usage:"), std::string::npos);
}

TEST_F(InstkitSysTest, ScManagesAServiceAndWindowCloseEndsAWindow) {
  WriteFile(Path("bin/fbguard.exe"),
            "MZ=1; mkdir -p \"$INSTKIT_PREFIX/run/windows\"; echo $$ > \"$INSTKIT_PREFIX/run/windows/FB_Guard.pid\"; "
            "exec sleep 30\n",
            0755);
  ASSERT_EQ(Run("sc create Guard binPath= '\"" + Path("bin/fbguard.exe") + "\" -s' start= auto DisplayName= 'Firebird Guardian'"), 0) << Out;
  ASSERT_EQ(Run("sc query Guard"), 0) << Out;
  EXPECT_EQ(Out, "SERVICE_NAME: Guard\nDISPLAY_NAME: Firebird Guardian\nSTATE: 1  STOPPED\nSTART_TYPE: 2  AUTO_START\n"
                 "BINARY_PATH_NAME: \"" + Path("bin/fbguard.exe") + "\" -s\n");
  ASSERT_EQ(Run("sc start Guard"), 0) << Out;
  EXPECT_EQ(Out, "STATE: 4  RUNNING\n");
  EXPECT_EQ(Run("sc start Guard"), 1);
  EXPECT_NE(Out.find("[SC] StartService FAILED 1056"), std::string::npos) << Out;

  // The guardian's window shows up, and closing it ends the process (the service stops).
  PollUntil([&] { return Run("window list") != 0 || Out.find("FB_Guard") != std::string::npos; },
            std::chrono::seconds(2));
  EXPECT_NE(Out.find("FB_Guard  "), std::string::npos) << Out;
  EXPECT_NE(Out.find("  alive"), std::string::npos) << Out;
  ASSERT_EQ(Run("window close FB_Guard"), 0) << Out;
  PollUntil([&] { return Run("sc query Guard") != 0 || Out.find("STOPPED") != std::string::npos; },
            std::chrono::seconds(2));
  EXPECT_NE(Out.find("STATE: 1  STOPPED"), std::string::npos) << Out;
  EXPECT_EQ(Run("window close FB_Guard"), 1);

  ASSERT_EQ(Run("sc config Guard start= disabled"), 0) << Out;
  EXPECT_EQ(Run("sc start Guard"), 1);
  EXPECT_NE(Out.find("1058"), std::string::npos) << Out;
  ASSERT_EQ(Run("sc delete Guard"), 0) << Out;
  EXPECT_EQ(Run("sc query Guard"), 1);
  EXPECT_NE(Out.find("1060"), std::string::npos) << Out;
}

}  // namespace
