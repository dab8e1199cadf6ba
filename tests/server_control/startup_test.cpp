// Startup settings stored and read back, and the server started and stopped in every
// mode on simulated installations (NT and 9x families, Firebird and InterBase kinds).
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "server_control/FB_Consts.h"
#include "server_control/uServerConfig.h"
#include "server_control/uService.h"
#include "tests/server_control/fbsim_fixture.h"
#include "tests/support/utf8.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

const char16_t* const RunKey = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t* const InterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";

DWORD StartType(const String& service) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(ServiceKeyPath(service))) return 99;
  return static_cast<DWORD>(reg.ReadInteger(u"Start"));
}

void WriteRunValue(const String& value) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(RunKey, true));
  reg.WriteString(u"Firebird", value);
}

struct TMode {
  bool Service, Autostart, Guardian;
};

std::string Describe(const TMode& m) {
  return std::string(m.Service ? "service" : "application") + (m.Autostart ? " auto" : " manual") +
         (m.Guardian ? " guardian" : "");
}

class StartupTest : public TServerControlTest {
 protected:
  // A registered installation (services installed on NT) in a folder with a blank.
  String Install(const std::string& kind = "firebird") {
    String root = MakeInstall("Fire bird " + kind, "--register --kind " + kind);
    Config = std::make_unique<TFBServerConfig>();
    Config->Init();
    return root;
  }
  bool NothingRuns() {
    return !Config->IsServerRunning() && !Config->IsServerRunningSvc() && !Config->IsGuardRunning() &&
           !Config->IsGuardRunningSvc();
  }
  TMode ReadBack() {
    TMode m{false, false, false};
    Config->LoadStartupSettings(m.Service, m.Autostart, m.Guardian);
    return m;
  }
  std::unique_ptr<TFBServerConfig> Config;
};

TEST_F(StartupTest, ServiceModeStoresStartTypesAndReadsBack) {
  String root = Install();
  struct TCase {
    TMode Mode;
    DWORD ServerStart, GuardStart;
  } cases[] = {
      {{true, true, true}, SERVICE_DEMAND_START, SERVICE_AUTO_START},
      {{true, false, true}, SERVICE_DEMAND_START, SERVICE_DEMAND_START},
      {{true, true, false}, SERVICE_AUTO_START, SERVICE_DISABLED},
      {{true, false, false}, SERVICE_DEMAND_START, SERVICE_DISABLED},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Describe(c.Mode));
    WriteRunValue(u"\"" + root + u"/bin/fbserver.exe\" -a");
    Config->SaveStartupSettings(c.Mode.Service, c.Mode.Autostart, c.Mode.Guardian);
    EXPECT_EQ(StartType(u"FirebirdServerDefaultInstance"), c.ServerStart);
    EXPECT_EQ(StartType(u"FirebirdGuardianDefaultInstance"), c.GuardStart);
    bool exists = true;
    ReadRegString(RunKey, u"Firebird", &exists);
    EXPECT_FALSE(exists);
    // automatic start also starts the server now
    EXPECT_EQ(Config->IsServerRunningSvc(), c.Mode.Autostart);
    EXPECT_EQ(Config->IsGuardRunningSvc(), c.Mode.Autostart && c.Mode.Guardian);
    TMode back = ReadBack();
    EXPECT_EQ(Describe(back), Describe(c.Mode));
    EXPECT_TRUE(Config->StopServer());
  }
  bool exists = true;
  ReadRegString(InterBaseKey, u"GuardianOptions", &exists);
  EXPECT_FALSE(exists);  // a Firebird kind never writes it
}

TEST_F(StartupTest, ApplicationModeUsesTheRunKeyAndDisablesTheServices) {
  String root = Install();
  struct TCase {
    TMode Mode;
    const char16_t* RunExe;  // nullptr: no Run value
  } cases[] = {
      {{false, true, true}, u"fbguard.exe"},
      {{false, true, false}, u"fbserver.exe"},
      {{false, false, false}, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Describe(c.Mode));
    Config->SaveStartupSettings(c.Mode.Service, c.Mode.Autostart, c.Mode.Guardian);
    EXPECT_EQ(StartType(u"FirebirdServerDefaultInstance"), SERVICE_DISABLED);
    EXPECT_EQ(StartType(u"FirebirdGuardianDefaultInstance"), SERVICE_DISABLED);
    bool exists = false;
    String run = ReadRegString(RunKey, u"Firebird", &exists);
    EXPECT_EQ(exists, c.RunExe != nullptr);
    if (c.RunExe) {
      // the path holds a blank: quoted
      EXPECT_EQ(run, u"\"" + root + u"/bin/" + c.RunExe + u"\" -a");
      EXPECT_EQ(Config->GetAppAutostart(), root + u"/bin/" + c.RunExe);
      EXPECT_TRUE(Config->IsServerRunning());
      EXPECT_EQ(Config->IsGuardRunning(), c.Mode.Guardian);
    }
    EXPECT_EQ(Describe(ReadBack()), Describe(c.Mode));
    EXPECT_TRUE(Config->StopServer());
    EXPECT_TRUE(NothingRuns());
  }
}

TEST_F(StartupTest, InterBaseKindMirrorsTheGuardianIntoGuardianOptions) {
  Install("interbase");
  struct TCase {
    TMode Mode;
    const char16_t* Expected;
  } cases[] = {{{true, false, true}, u"1"}, {{true, false, false}, u"0"},
               {{false, false, true}, u"1"}, {{false, false, false}, u"0"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(Describe(c.Mode));
    Config->SaveStartupSettings(c.Mode.Service, c.Mode.Autostart, c.Mode.Guardian);
    EXPECT_EQ(ReadRegString(InterBaseKey, u"GuardianOptions"), c.Expected);
  }
  EXPECT_EQ(StartType(u"InterBaseServer"), SERVICE_DISABLED);
}

TEST_F(StartupTest, OlderFamilyStoresTheRunValueOnly) {
  UseOsFamily9x(true);
  String root = Install();
  Config->SaveStartupSettings(false, true, true);
  EXPECT_EQ(ReadRegString(RunKey, u"Firebird"), u"\"" + root + u"/bin/fbguard.exe\" -a");
  EXPECT_TRUE(Config->IsGuardRunning());
  EXPECT_TRUE(Config->IsServerRunning());
  EXPECT_FALSE(Config->IsServerRunningSvc());  // no services on this family
  EXPECT_EQ(Describe(ReadBack()), Describe({false, true, true}));
  EXPECT_TRUE(Config->StopServer());
  EXPECT_TRUE(NothingRuns());
}

TEST_F(StartupTest, RunValueNamesAnExistingProgramOrNothing) {
  String root = Install();
  struct TCase {
    String Value;
    String Expected;
  } cases[] = {
      {u"\"" + root + u"/bin/fbguard.exe\" -a", root + u"/bin/fbguard.exe"},
      {u"\t \"" + root + u"/bin/fbserver.exe\"", root + u"/bin/fbserver.exe"},
      {u"\"" + root + u"/bin/missing.exe\" -a", u""},
      {root + u"/bin/fbserver.exe -a", u""},  // unquoted blank splits the path
      {u"", u""},
      {u"   ", u""},
  };
  for (const TCase& c : cases) {
    WriteRunValue(c.Value);
    EXPECT_EQ(Config->GetAppAutostart(), c.Expected) << U8(c.Value);
  }
  // without the Run key nothing is read, and nothing is written
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.DeleteKey(RunKey));
  EXPECT_EQ(Config->GetAppAutostart(), u"");
  SetAutoRunEntry(u"Firebird", u"/x", u"-a", true, true);
  EXPECT_FALSE(reg.KeyExists(RunKey));
}

TEST_F(StartupTest, StartsAndStopsInEveryMode) {
  struct TCase {
    const char* Kind;
    bool Nt;
    bool Service, Guardian;
  } cases[] = {
      {"firebird", true, true, true},    {"firebird", true, true, false},
      {"firebird", true, false, true},   {"firebird", true, false, false},
      {"firebird", false, false, true},  {"firebird", false, false, false},
      {"interbase", true, true, true},   {"interbase", false, false, true},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + (c.Nt ? " NT " : " 9x ") + Describe({c.Service, false, c.Guardian}));
    UseOsFamily9x(!c.Nt);
    fs::remove(Prefix + "/registry.reg");
    MakeInstall("fb" + std::to_string(n++), std::string("--register --kind ") + c.Kind);
    TFBServerConfig config;
    config.Init();
    config.SaveStartupSettings(c.Service, false, c.Guardian);

    EXPECT_TRUE(config.StartServer(c.Service, c.Guardian));
    bool viaService = c.Nt && c.Service;
    EXPECT_EQ(config.IsServerRunningSvc(), viaService);
    EXPECT_EQ(config.IsGuardRunningSvc(), viaService && c.Guardian);
    EXPECT_EQ(config.IsServerRunning(), !viaService);
    EXPECT_EQ(config.IsGuardRunning(), !viaService && c.Guardian);

    EXPECT_TRUE(config.StopServer());
    EXPECT_FALSE(config.IsServerRunning() || config.IsServerRunningSvc() || config.IsGuardRunning() ||
                 config.IsGuardRunningSvc());
  }
}

TEST_F(StartupTest, GuardianRestartsTheServerWhenItDies) {
  UseOsFamily9x(true);
  Install();
  ASSERT_TRUE(Config->StartServer(false, true));
  unsigned first = WindowPid(Prefix, "FB_Server");
  ASSERT_NE(first, 0u);
  TerminateProcessById(first);
  EXPECT_TRUE(WaitFor([&] {
    unsigned now = WindowPid(Prefix, "FB_Server");
    return now != 0 && now != first && ProcessAlive(now);
  }, 5000));
  EXPECT_TRUE(Config->StopServer());
  EXPECT_FALSE(ProcessAlive(WindowPid(Prefix, "FB_Server")));
}

TEST_F(StartupTest, StopWithNothingRunningSucceedsAtOnce) {
  Install();
  DWORD before = GetTickCount();
  EXPECT_TRUE(Config->StopServer());
  EXPECT_LT(GetTickCount() - before, 1000u);

  TFBServerConfig blank;  // never initialised: no names, nothing found
  EXPECT_TRUE(blank.StopServer());
}

TEST_F(StartupTest, ApplicationStartFailsWhenNoWindowAppears) {
  UseOsFamily9x(true);
  String root = Install();
  // a server that runs but never shows its window
  ASSERT_EQ(Shell("'" + BinaryDir() + "/bin/mkpe' '" + U8(root) +
                  "/bin/fbserver.exe' --file-version 1.0.0.0 --stub 'exec sleep 1' >/dev/null"), 0);
  ServerControlTimings().AppStartTimeout = 300;
  EXPECT_FALSE(Config->StartServer(false, false));
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(StartupTest, ShellFailureShowsTheSystemMessage) {
  UseOsFamily9x(true);
  String root = Install();
  fs::remove(U8(root) + "/bin/fbserver.exe");
  EXPECT_FALSE(Config->StartServer(false, false));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_FALSE(Boxes[0].Text.empty());
  EXPECT_EQ(Boxes[0].Type & 0xF0, 0x10u);  // error icon
}

TEST_F(StartupTest, StopGivesUpOnAServerThatIgnoresClose) {
  String root = Install();
  std::string bin = U8(root) + "/bin";
  {
    std::ofstream script(bin + "/stubborn.sh");
    script << "mkdir -p \"$INSTKIT_PREFIX/run/windows\"\n"
              "echo $$ > \"$INSTKIT_PREFIX/run/windows/FB_Server.pid\"\n"
              "trap '' TERM\nexec sleep 30\n";
  }
  ASSERT_EQ(Shell("'" + BinaryDir() + "/bin/mkpe' '" + bin +
                  "/fbserver.exe' --file-version 1.0.0.0 --stub '. \"${0%/*}/stubborn.sh\"' >/dev/null"), 0);
  ASSERT_TRUE(Config->StartServer(false, false));
  TServerControlTimings& t = ServerControlTimings();
  t.WindowCloseTimeout = 200;
  t.StopTimeout = 200;
  EXPECT_FALSE(Config->StopServer());
  EXPECT_TRUE(Config->IsServerRunning());
}

class RealModeTest : public StartupTest {
 protected:
  // An installation whose server program is a script of user firebird doing onTerm when asked
  // to end; false when this machine cannot run one (root and the user firebird are needed).
  bool MakeRealInstall(const std::string& onTerm) {
    if (getuid() != 0 || Shell("id firebird >/dev/null 2>&1") != 0) return false;
    fs::permissions(Dir, fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                             fs::perms::group_exec, fs::perm_options::add);
    const std::string fake = Dir + "/fake-firebird.sh";
    std::ofstream(fake) << "#!/bin/sh\ntrap '" << onTerm << "' TERM\nwhile :; do sleep 1; done\n";
    fs::permissions(fake, fs::perms::owner_exec | fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    MakeInstall("real", "--register --real --version 3.0.11.33703 --real-server '" + fake + "'");
    return true;
  }
};

// Firebird 3.0's server can miss a request to shut down: the guardian kills it then, as the
// real guardian does, so that a stop of the guardian ends both.
TEST_F(RealModeTest, TheGuardianEndsAServerThatIgnoresTheRequestToStop) {
  if (!MakeRealInstall("")) GTEST_SKIP() << "needs root and the user firebird";
  TFBServerConfig config;
  config.Init();
  ASSERT_TRUE(config.StartServer(false, true));
  ASSERT_TRUE(WaitFor([&] { return WindowPid(Prefix, "FB_Server") != 0; }, 5000));
  const unsigned server = WindowPid(Prefix, "FB_Server");
  EXPECT_TRUE(config.StopServer());
  EXPECT_FALSE(ProcessAlive(server));
  EXPECT_FALSE(config.IsGuardRunning());
}

TEST_F(RealModeTest, RealModeRunsTheServerAsFirebirdUnderTheSamePid) {
  UseOsFamily9x(true);
  if (!MakeRealInstall("exit 0")) GTEST_SKIP() << "needs root and the user firebird";
  TFBServerConfig config;
  config.Init();
  ASSERT_TRUE(config.StartServer(false, false));
  std::string firebirdUid;
  {
    FILE* p = popen("id -u firebird", "r");
    char buf[32] = {};
    if (p && fgets(buf, sizeof buf, p)) firebirdUid = std::to_string(std::atoi(buf));
    if (p) pclose(p);
  }
  unsigned pid = WindowPid(Prefix, "FB_Server");
  auto realUid = [&] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Uid:", 0) == 0) return line.substr(5, line.find('\t', 5) - 5);
    return std::string();
  };
  // the window shows before the wrapper execs the server: the pid turns to user firebird
  EXPECT_TRUE(WaitFor([&] { return realUid() == firebirdUid; }, 5000)) << realUid();
  EXPECT_TRUE(config.StopServer());
  EXPECT_FALSE(ProcessAlive(pid));
}

}  // namespace
