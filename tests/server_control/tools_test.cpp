// The installation's tools (command lines, waiting, exit codes) and the change of the
// registered root directory.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "server_control/uExec.h"
#include "server_control/uService.h"
#include "server_control/uServerConfig.h"
#include "tests/server_control/fbsim_fixture.h"
#include "tests/support/test_support.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

const char16_t* const FirebirdKey = u"\\Software\\Firebird Project\\Firebird Server\\Instances";
const char16_t* const InterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";
const char16_t* const RunKey = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

String ImagePath(const String& service) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(ServiceKeyPath(service))) return u"(none)";
  return reg.ReadString(u"ImagePath");
}

String Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(no error)";
}

class ToolsTest : public TServerControlTest {
 protected:
  // Replaces a tool by one that logs "cwd|args" and exits with the code the next line of
  // <bin>/codes names (0 when none).
  void LoggingTool(const String& root, const std::string& tool) {
    std::string bin = Utf8(root) + "/bin";
    std::ofstream(bin + "/log.sh")
        << "echo \"$(pwd)|$*\" >> \"${0%/*}/calls.log\"\n"
           "n=$(wc -l < \"${0%/*}/calls.log\")\n"
           "code=$(sed -n \"${n}p\" \"${0%/*}/codes\" 2>/dev/null)\n"
           "exit ${code:-0}\n";
    ASSERT_EQ(Shell("'" + BinaryDir() + "/bin/mkpe' '" + bin + "/" + tool +
                    "' --file-version 1.0.0.0 --stub '. \"${0%/*}/log.sh\"' >/dev/null"), 0);
  }
  void SetCodes(const String& root, const std::string& codes) {
    std::ofstream(Utf8(root) + "/bin/codes") << codes;
  }
  std::string Calls(const String& root) { return ReadFileBytes(Utf8(root) + "/bin/calls.log"); }
  std::string SystemFile(const std::string& name) { return Prefix + "/system32/" + name; }
};

TEST_F(ToolsTest, ToolsInstallAndRemoveTheRegistration) {
  struct TCase {
    const char* Kind;
    const char16_t* RootKey;
    const char16_t* RootValue;
    const char16_t* ServerService;
    const char16_t* GuardService;
    const char16_t* ServerExe;
  } cases[] = {
      {"firebird", FirebirdKey, u"DefaultInstance", u"FirebirdServerDefaultInstance",
       u"FirebirdGuardianDefaultInstance", u"fbserver.exe"},
      {"interbase", InterBaseKey, u"RootDirectory", u"InterBaseServer", u"InterBaseGuardian",
       u"ibserver.exe"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    String root = MakeInstall(std::string("Program Files ") + c.Kind, std::string("--kind ") + c.Kind);
    TFBServerConfig config;
    config.RegisterServer(root);
    config.InstallService(root + u"/");
    config.InstallClient(root);
    EXPECT_EQ(ReadRegString(c.RootKey, c.RootValue), root);
    EXPECT_EQ(ImagePath(c.ServerService), u"\"" + root + u"/bin/" + c.ServerExe + u"\" -s");
    EXPECT_NE(ImagePath(c.GuardService), u"(none)");
    EXPECT_TRUE(fs::exists(SystemFile("fbclient.dll")));

    config.Init();
    EXPECT_EQ(config.FBRootDir(), root);
    EXPECT_TRUE(config.GuardFound());

    config.UnInstallClient(root);
    config.UnInstallService(root);
    config.UnRegisterServer(root);
    bool exists = true;
    ReadRegString(c.RootKey, c.RootValue, &exists);
    EXPECT_FALSE(exists);
    EXPECT_EQ(ImagePath(c.ServerService), u"(none)");
    EXPECT_EQ(ImagePath(c.GuardService), u"(none)");
    EXPECT_FALSE(fs::exists(SystemFile("fbclient.dll")));
  }
}

TEST_F(ToolsTest, CommandLinesAndWorkingDirectories) {
  String root = MakeInstall("Program Files/Firebird");
  LoggingTool(root, "instsvc.exe");
  LoggingTool(root, "instreg.exe");
  LoggingTool(root, "instclient.exe");
  TFBServerConfig config;
  config.InstallService(root);
  config.RegisterServer(root);
  config.InstallClient(root);
  config.UnInstallService(root);
  config.UnRegisterServer(root);
  config.UnInstallClient(root);

  std::string cwd = fs::current_path().string();
  std::string bin = Utf8(root) + "/bin";
  std::string r = Utf8(root);
  // with the quoted root the text before the last delimiter is no folder: the current one
  EXPECT_EQ(Calls(root), cwd + "|install " + r + " -g -auto\n" +
                         bin + "|install -g -auto\n" +
                         cwd + "|install " + r + "\n" +
                         bin + "|install\n" +
                         bin + "|install fbclient\n" +
                         bin + "|remove -g\n" +
                         bin + "|remove\n" +
                         bin + "|remove fbclient\n");
}

TEST_F(ToolsTest, OnlyTheCountingRunsNegativeExitRaises) {
  String root = MakeInstall("fb");
  LoggingTool(root, "instsvc.exe");
  TFBServerConfig config;
  struct TCase {
    std::string Codes;  // exit codes of the two runs
    bool Raises;
  } cases[] = {{"255\n0\n", false}, {"0\n1\n", false}, {"0\n255\n", true}, {"0\n200\n", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Codes);
    fs::remove(Utf8(root) + "/bin/calls.log");
    SetCodes(root, c.Codes);
    String msg = Message([&] { config.InstallService(root); });
    if (c.Raises)
      EXPECT_EQ(Utf8(msg).rfind("InstallService: ", 0), 0u) << Utf8(msg);
    else
      EXPECT_EQ(msg, u"(no error)");
  }
}

TEST_F(ToolsTest, FailingToolsRaiseWithTheOperationsPrefix) {
  String root = MakeInstall("fb");
  TFBServerConfig config;
  fs::create_directories(Prefix + "/system32");
  fs::permissions(Prefix + "/system32", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(Utf8(Message([&] { config.InstallClient(root); })).rfind("InstallClient: ", 0), 0u);

  config.RegisterServer(root);
  ASSERT_EQ(Shell("chmod u-w '" + Prefix + "/registry.reg'"), 0);
  struct TCase {
    std::function<void()> Run;
    const char16_t* Expected;
  } cases[] = {
      {[&] { config.RegisterServer(root); }, u"RegisterServer: instreg.exe ended with exit code -1"},
      {[&] { config.UnRegisterServer(root); }, u"UnRegisterServer: instreg.exe ended with exit code -1"},
      {[&] { config.InstallService(root); }, u"InstallService: instsvc.exe ended with exit code -1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Message(c.Run), c.Expected);

  fs::remove(Utf8(root) + "/bin/instsvc.exe");
  EXPECT_THROW(config.UnInstallService(root), EOSError);
}

TEST_F(ToolsTest, ExecAndWaitReadsExitCodesAsSignedNumbers) {
  struct TCase {
    const char16_t* Command;
    int32_t Expected;
  } cases[] = {{u"/bin/sh -c \"exit 0\"", 0},   {u"/bin/sh -c \"exit 3\"", 3},
               {u"/bin/sh -c \"exit 255\"", -1}, {u"/bin/sh -c \"kill -KILL $$\"", -9}};
  for (const TCase& c : cases) EXPECT_EQ(ExecAndWait(c.Command, SW_HIDE), c.Expected) << Utf8(c.Command);
  EXPECT_THROW(ExecAndWait(Utf8ToString(Dir + "/missing.exe"), SW_HIDE), EOSError);
}

TEST_F(ToolsTest, ExecAndWaitDrainsTheQueue) {
  PostMessageW(0, WM_USER + 1, 0, 0);
  PostMessageW(0, WM_USER + 2, 0, 0);
  EXPECT_EQ(ExecAndWait(u"/bin/sh -c \"exit 0\"", SW_HIDE), 0);
  EXPECT_EQ(PendingMessageCount(), 0u);
}

TEST_F(ToolsTest, QuitMessageWhileWaitingEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // the halt skips TearDown: this copy of the test clears its folder first
        fs::remove_all(Dir);
        PostQuitMessage(7);
        ExecAndWait(u"/bin/sleep 1", SW_HIDE);
      },
      ::testing::ExitedWithCode(7), "");
}

// ---- root-directory change -------------------------------------------------------------

class RootChangeTest : public ToolsTest {
 protected:
  void SetUp() override {
    ToolsTest::SetUp();
    OldRoot = MakeInstall("old", "--register");
    NewRoot = MakeInstall("new fb", "--version 3.0.11.33703");
    Config = std::make_unique<TFBServerConfig>();
    Config->Init();
    Config->InstallClient(OldRoot);
  }
  String OldRoot, NewRoot;
  std::unique_ptr<TFBServerConfig> Config;
};

TEST_F(RootChangeTest, ConfirmedChangeMovesTheRegistration) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(RunKey, false));
  reg.WriteString(u"Firebird", u"x -a");
  ASSERT_TRUE(Config->StartServer(false, false));
  BoxAnswer = IDYES;

  Config->SetFBRootDir(NewRoot + u"/");
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, u"Are you sure you want to change Firebird root directory\r\nto " + NewRoot +
                               u"\r\n(Version Firebird Server 3.0.11.33703) ?");
  EXPECT_EQ(Boxes[0].Type, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(Config->FBRootDir(), NewRoot);
  EXPECT_EQ(ReadRegString(FirebirdKey, u"DefaultInstance"), NewRoot);
  EXPECT_EQ(ImagePath(u"FirebirdServerDefaultInstance"), u"\"" + NewRoot + u"/bin/fbserver.exe\" -s");
  EXPECT_TRUE(Config->GuardFound());
  EXPECT_TRUE(fs::exists(SystemFile("fbclient.dll")));
  EXPECT_FALSE(Config->IsServerRunning());
  bool exists = true;
  ReadRegString(RunKey, u"Firebird", &exists);
  EXPECT_FALSE(exists);
}

TEST_F(RootChangeTest, OlderFamilyLeavesServicesAlone) {
  UseOsFamily9x(true);
  Config->Init();
  BoxAnswer = IDYES;
  Config->SetFBRootDir(NewRoot);
  EXPECT_EQ(Config->FBRootDir(), NewRoot);
  EXPECT_EQ(ImagePath(u"FirebirdServerDefaultInstance"), u"\"" + OldRoot + u"/bin/fbserver.exe\" -s");
}

TEST_F(RootChangeTest, AnswerNoOrTheSameRootChangesNothing) {
  BoxAnswer = IDNO;
  EXPECT_THROW(Config->SetFBRootDir(NewRoot), EAbort);
  EXPECT_EQ(Boxes.size(), 1u);
  for (const String& same : {OldRoot + u"/", UpperCase(OldRoot), OldRoot}) {
    Config->SetFBRootDir(same);
    EXPECT_EQ(Boxes.size(), 1u) << Utf8(same);  // not even asked
  }
  EXPECT_EQ(ReadRegString(FirebirdKey, u"DefaultInstance"), OldRoot);
  EXPECT_EQ(ImagePath(u"FirebirdServerDefaultInstance"), u"\"" + OldRoot + u"/bin/fbserver.exe\" -s");
  EXPECT_EQ(Config->FBRootDir(), OldRoot);
}

TEST_F(RootChangeTest, RefusalsShowTheirMessage) {
  fs::remove(Utf8(NewRoot) + "/bin/fbserver.exe");
  EXPECT_THROW(Config->SetFBRootDir(NewRoot), EAbort);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, NewRoot + u" is not a valid Firebird root directory");

  fs::copy_file(Utf8(OldRoot) + "/bin/gds32.dll", SystemFile("gds32.dll"));
  {
    TExclusiveFile holder;
    ASSERT_TRUE(holder.Open(Utf8ToString(SystemFile("gds32.dll"))));
    Config->SetFBRootDir(NewRoot);
  }
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1].Text, u"File is locked, can't replace:\r\n" + Utf8ToString(SystemFile("gds32.dll")) +
                               u"\r\n\r\nPlease close all applications and try again.");

  fs::remove(Utf8(OldRoot) + "/bin/instreg.exe");
  Config->SetFBRootDir(NewRoot);
  ASSERT_EQ(Boxes.size(), 3u);
  EXPECT_EQ(Boxes[2].Text, u"instreg/instsvc or gds32.dll missing. Can't change root directory.");
  EXPECT_EQ(ReadRegString(FirebirdKey, u"DefaultInstance"), OldRoot);
}

TEST_F(RootChangeTest, MissingGdsIsTakenFromTheSystemDirectory) {
  fs::rename(Utf8(OldRoot) + "/bin/gds32.dll", SystemFile("gds32.dll"));
  Config->SetFBRootDir(OldRoot);
  EXPECT_TRUE(fs::exists(Utf8(OldRoot) + "/bin/gds32.dll"));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(RootChangeTest, ToolFailureIsShownAndDiscoveryStillRuns) {
  LoggingTool(NewRoot, "instreg.exe");
  SetCodes(NewRoot, "0\n255\n");
  BoxAnswer = IDYES;
  // the old registration is gone and the new one failed: discovery finds nothing
  EXPECT_EQ(Message([&] { Config->SetFBRootDir(NewRoot); }),
            u"Firebird Registry Entries not found!\r\nCheck if Firebird is installed!");
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Utf8(Boxes[1].Text).rfind("RegisterServer: ", 0), 0u);
  EXPECT_EQ(ImagePath(u"FirebirdServerDefaultInstance"), u"(none)");  // later steps skipped
}

}  // namespace
