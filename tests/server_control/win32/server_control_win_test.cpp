// The server control over the system's registry, service manager, windows and version
// resources, on simulated installations of the stand-in server: discovery, the alias file,
// the stored startup mode, and start and stop as an application and as a service.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "rtl/sysutils.h"
#include "server_control/uFileVersion.h"
#include "server_control/uServerConfig.h"
#include "server_control/uService.h"
#include "tests/server_control/win32/simulated_install.h"
#include "tests/server_control/win32/system_calls.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

namespace p = platform;

namespace {

// Runs the server control against the machine's own registry, service manager and windows, with a
// simulated installation in place of a real server. A test calls Make first, which lays out files,
// registry values and services, then lets TFBServerConfig::Init discover them, and only then
// starts, stops or saves settings. Stored results are read back through RegValue, StartType or the
// file's bytes, so a mistake shared by the code's own save and load still shows. The installation
// and the timings are machine-wide or process-wide state, which the fixture sets up and puts back
// around each test.
const char16_t* const kFirebirdKey = u"\\Software\\Firebird Project\\Firebird Server\\Instances";
const char16_t* const kInterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";
const char16_t* const kRunKey = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t* const kServerService = u"FirebirdServerDefaultInstance";
const char16_t* const kGuardService = u"FirebirdGuardianDefaultInstance";

// A missing key and a missing value both give nullopt, while a value that exists but is empty
// gives an empty string, so a caller can tell absent from empty.
std::optional<String> RegValue(const String& key, const String& name) {
  p::TRegistry reg(p::KEY_READ);
  reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) return std::nullopt;
  return reg.ReadString(name);
}

// Creates the key when it is absent. Call it after Make: the installation has by then saved the
// values written here and puts them back when it goes. A failed ASSERT leaves only this helper, so
// the calling test runs on with the failure recorded.
void WriteRegValue(const String& key, const String& name, const String& value) {
  p::TRegistry reg;
  reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

// The start type as the service manager holds it; -1 when the service cannot be read.
int StartType(const String& name) {
  // Start types are not negative, so -1 cannot be mistaken for one.
  int type = -1;
  p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_CONNECT);
  // A null manager yields a null service, which skips the block; each handle is thus closed only
  // if it was opened.
  if (p::SC_HANDLE service = manager ? p::OpenServiceW(manager, name.c_str(), p::SERVICE_QUERY_CONFIG) : nullptr) {
    p::QUERY_SERVICE_CONFIGW config;
    if (p::QueryServiceConfigW(service, &config)) type = static_cast<int>(config.dwStartType);
    p::CloseServiceHandle(service);
  }
  if (manager) p::CloseServiceHandle(manager);
  return type;
}

// Gives a fixed text when f returns normally, so a missing exception appears as an ordinary string
// mismatch. Only the library's Exception is caught; another type goes on to the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "(nothing raised)";
}

class WinServerControl : public ::testing::Test {
 protected:
  void SetUp() override {
    p::PlatformInit();
    TServerControlTimings& t = ServerControlTimings();
    // The reference leads to shared timings, so they go back to their defaults before single
    // values are changed; nothing set by an earlier test remains.
    t = TServerControlTimings();
    t.ServicePollInterval = 300;  // ten polls: three seconds, enough for Wine's service start
    t.ExecPollInterval = 20;
  }
  // Runs after a failed ASSERT as well, so the registry, services and folder are restored even
  // when a test stops early.
  void TearDown() override {
    Install.reset();
    ServerControlTimings() = TServerControlTimings();
  }
  TSimulatedInstall& Make(const TSimulatedInstallOptions& options = {}) {
    // The old installation must go before the new one is built. With the assignment alone, the new
    // object would be built first, save the old one's registry values as the originals and write
    // its own root, and then the old object's removal would overwrite that root. A reference from
    // an earlier Make is dead after this line.
    Install.reset();
    Install = MakeSimulatedInstall(options);
    return *Install;
  }
  std::unique_ptr<TSimulatedInstall> Install;
};

// ---- discovery -------------------------------------------------------------------------

TEST_F(WinServerControl, DiscoveryFindsTheInstallationOfEachKindOrSaysWhatIsMissing) {
  // The fields after Error are compared only when Error is null; the failing rows leave them
  // empty.
  struct TCase {
    const char* Name;
    TSimulatedInstallOptions Options;
    const char* Error;  // null: Init succeeds
    const char16_t* ServerExe;
    const char16_t* ServerClass;
    const char16_t* GuardService;
    bool GuardFound;
  };
  TSimulatedInstallOptions firebird, withServices, interBase, none, noServer;
  withServices.Services = true;
  interBase.Kind = 1;
  none.Registered = false;
  // Registered stays true, so the root is still written under the Firebird key. Init therefore
  // gets past the registry step and fails on the missing program, unlike the row before it, which
  // has programs but no key.
  noServer.Kind = 0;
  const TCase cases[] = {
      {"Firebird without services", firebird, nullptr, u"fbserver.exe", u"FB_Server", kGuardService, false},
      {"Firebird with services", withServices, nullptr, u"fbserver.exe", u"FB_Server", kGuardService, true},
      {"InterBase", interBase, nullptr, u"ibserver.exe", u"IB_Server", u"InterBaseGuardian", false},
      {"not registered", none, "Firebird Registry Entries not found!\r\nCheck if Firebird is installed!", u"", u"",
       u"", false},
      {"no server program", noServer, "File not found:  ibserver.exe/fbserver.exe", u"", u"", u"", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSimulatedInstall& install = Make(c.Options);
    TFBServerConfig config;
    if (c.Error) {
      EXPECT_EQ(MessageOf([&] { config.Init(); }), c.Error);
      EXPECT_FALSE(config.Initialized());
      continue;
    }
    ASSERT_NO_THROW(config.Init());
    // The registered root ends in a backslash and Root() does not. The paths below are built from
    // Root(), so they also check that no doubled backslash appears before bin.
    EXPECT_EQ(config.FBRootDir(), install.RegisteredRoot()) << "as the registry holds it";
    EXPECT_EQ(config.FBServerExe(), install.Bin(c.ServerExe));
    EXPECT_EQ(config.FBServerClass(), c.ServerClass);
    EXPECT_EQ(config.FBGuardianName(), c.GuardService);
    EXPECT_EQ(config.GuardFound(), c.GuardFound) << "the guardian counts with its service only";
    // The installation writes no fbclient.dll, so this is a path derived from the root, not a file
    // that was found. The name is the same for InterBase.
    EXPECT_EQ(config.FBClientLibrary(), install.Root() + u"\\bin\\fbclient.dll");
    // Holds only when the tests run under an account with administrator rights.
    EXPECT_TRUE(config.IsAdmin());
    EXPECT_FALSE(config.IsServerRunning());
    EXPECT_FALSE(config.IsServerRunningSvc());
  }
}

TEST_F(WinServerControl, DiscoveryPrefersFirebirdsKeyAndChecksTheRootOnDisk) {
  TSimulatedInstall& install = Make();
  // Both keys now hold a root, and the InterBase one names a folder that does not exist, so taking
  // the wrong key cannot give the expected result.
  WriteRegValue(kInterBaseKey, u"RootDirectory", install.Dir() + u"\\elsewhere");
  TFBServerConfig config;
  config.Init();
  EXPECT_EQ(config.FBRootDir(), install.RegisteredRoot());

  // Init is called again on the same object and must read the registry afresh instead of keeping
  // the root it found before.
  const String missing = install.Dir() + u"\\gone";
  WriteRegValue(kFirebirdKey, u"DefaultInstance", missing);
  EXPECT_EQ(MessageOf([&] { config.Init(); }), "Path not found: " + U8(missing));
}

// ---- version resource and alias file ---------------------------------------------------

TEST_F(WinServerControl, FileVersionComesFromTheVersionResource) {
  TSimulatedInstall& install = Make();
  struct TCase {
    String File;
    const char16_t* Text;
  } cases[] = {
      {install.Bin(u"fbserver.exe"), u"Firebird Server WI-V3.0.12.33787"},
      {install.Root() + u"\\firebird.conf", u" "},  // no resource at all
      {install.Root() + u"\\missing.exe", u" "},
  };
  // A file without a resource and a file that does not exist both give a single blank, not an
  // empty string and not an exception.
  for (const TCase& c : cases) EXPECT_EQ(GetFileVersionText(c.File), c.Text) << U8(c.File);
  TFileVersionData data;
  data.SetWorkFileName(install.Bin(u"fbserver.exe"));
  EXPECT_EQ(data.ProductName(), u"Firebird SQL Server");
  EXPECT_EQ(data.ProductVersion(), u"3.0.12.33787");
  EXPECT_EQ(data.Comments(), u"") << "a key the resource lacks";
}

TEST_F(WinServerControl, AliasFileIsReadAndWrittenLineForLine) {
  TSimulatedInstallOptions options;
  // Kept as bytes, because the later comparisons cover comments, the empty line, spacing and line
  // ends, not just the aliases.
  const std::string original = options.AliasConf;
  TSimulatedInstall& install = Make(options);
  {
    TFBServerConfig config;
    config.Init();
    TAliasList& aliases = config.AliasList();
    // The file spells this name DB, so the lookup ignores case.
    EXPECT_EQ(aliases.GetAlias(u"db"), u"C:\\db\\app.fdb");
    // The line is split at the equals sign with nothing trimmed: "employee = C:\db\employee.fdb"
    // gives the name "employee " and a value that starts with a blank.
    EXPECT_EQ(aliases.GetAlias(u"employee "), u" C:\\db\\employee.fdb") << "blanks belong to name and value";
    EXPECT_FALSE(aliases.ReadOnly());
    // A name not yet in the list is added as a new last line; the lines before it must stay byte
    // for byte.
    aliases.SetAlias(u"ZARN", u"C:\\Program Files\\App\\zarn.fdb");
    config.SaveAliasConf();
  }
  EXPECT_EQ(ReadFileBytes(U8(install.AliasConf())), original + "ZARN=C:\\Program Files\\App\\zarn.fdb\r\n");

  // A file with the read-only attribute loads, is marked, and refuses the save unchanged.
  ASSERT_TRUE(SetReadOnlyAttribute(install.AliasConf(), true));
  TFBServerConfig config;
  config.Init();
  EXPECT_TRUE(config.AliasList().ReadOnly());
  // Changes the list in memory only, so there is something unsaved for the refused save to lose.
  config.AliasList().SetAlias(u"other", u"C:\\x.fdb");
  EXPECT_THROW(config.SaveAliasConf(), Exception);
  // Windows refuses a plain delete of a read-only file, so the attribute is cleared before the
  // folder is removed. The EXPECT above does not end the test, so this line is reached even if the
  // save goes through.
  ASSERT_TRUE(SetReadOnlyAttribute(install.AliasConf(), false));
  EXPECT_EQ(ReadFileBytes(U8(install.AliasConf())), original + "ZARN=C:\\Program Files\\App\\zarn.fdb\r\n");
}

// ---- service routines ------------------------------------------------------------------

TEST_F(WinServerControl, ServiceRoutinesAnswerTheStateAfterEachStep) {
  Make({.Services = true});
  // The order matters, as each step begins in the state the one before left. The server service is
  // created stopped, which is why a stop comes first and must still answer SERVICE_STOPPED.
  struct TStep {
    const char* Name;
    std::function<p::DWORD()> Call;
    p::DWORD State;
  } steps[] = {
      {"status of a missing service", [] { return ServiceGetStatus(u"instkit-no-such-service"); }, SERVICE_STATE_UNKNOWN},
      {"start of a missing service", [] { return ServiceStart(u"instkit-no-such-service"); }, SERVICE_STATE_UNKNOWN},
      {"stop of a stopped service", [] { return ServiceStop(kServerService); }, p::SERVICE_STOPPED},
      {"start", [] { return ServiceStart(kServerService); }, p::SERVICE_RUNNING},
      {"start of a running service", [] { return ServiceStart(kServerService); }, p::SERVICE_RUNNING},
      {"stop", [] { return ServiceStop(kServerService); }, p::SERVICE_STOPPED},
  };
  for (const TStep& s : steps) EXPECT_EQ(s.Call(), s.State) << s.Name;

  String display;
  // Each flag starts as the opposite of what is expected, so an output the call leaves untouched
  // fails the checks.
  bool enabled = false, automatic = false, running = true;
  ServiceGetConfig(kGuardService, display, enabled, automatic, running);
  EXPECT_EQ(display, u"Firebird Guardian - DefaultInstance");
  EXPECT_TRUE(enabled && automatic);
  EXPECT_FALSE(running);
  // display still holds the guardian's name from the call before, so the empty result shows that a
  // missing service clears it.
  ServiceGetConfig(u"instkit-no-such-service", display, enabled, automatic, running);
  EXPECT_EQ(display, u"");
  EXPECT_FALSE(ServiceSetStartType(u"instkit-no-such-service", true, true));
  EXPECT_TRUE(ServiceSetStartType(kGuardService, false, false));
  EXPECT_EQ(StartType(kGuardService), static_cast<int>(p::SERVICE_DISABLED));
}

// ---- startup settings ------------------------------------------------------------------

TEST_F(WinServerControl, StartupModeIsStoredInServicesAndRunKeyAndReadBack) {
  struct TCase {
    const char* Name;
    bool Service, Autostart, Guardian;
    int ServerStart, GuardStart;  // start types afterwards
    bool RunValue;                // the Run key names the guardian, with -a
    bool ServerRuns;              // the automatic start started it
  };
  const int demand = p::SERVICE_DEMAND_START, automatic = p::SERVICE_AUTO_START, disabled = p::SERVICE_DISABLED;
  // With a guardian service, the guardian carries the automatic start and the server stays on
  // demand, since the guardian brings it up; without one, the server itself becomes automatic. In
  // application mode both services are disabled, and an automatic start goes through the Run key
  // instead.
  const TCase cases[] = {
      {"service with guardian, automatic", true, true, true, demand, automatic, false, true},
      {"service without guardian, on demand", true, false, false, demand, disabled, false, false},
      {"service without guardian, automatic", true, true, false, automatic, disabled, false, true},
      {"application with guardian, automatic", false, true, true, disabled, disabled, true, true},
      {"application, on demand", false, false, false, disabled, disabled, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh installation for each row: the server on demand, the guardian automatic, no Run
    // value. Settings from the row before cannot carry over.
    TSimulatedInstall& install = Make({.Services = true});
    TFBServerConfig config;
    config.Init();
    config.SaveStartupSettings(c.Service, c.Autostart, c.Guardian);
    EXPECT_EQ(StartType(kServerService), c.ServerStart);
    EXPECT_EQ(StartType(kGuardService), c.GuardStart);
    const std::optional<String> run = RegValue(kRunKey, u"Firebird");
    // For a root ending in "Firebird 3" the value is the quoted path of bin\fbguard.exe followed
    // by -a outside the quotes. Without them the blank would make the end of the program path
    // ambiguous.
    const String expectedRun = c.RunValue ? u"\"" + install.Bin(u"fbguard.exe") + u"\" -a" : u"(none)";
    EXPECT_EQ(U8(run.value_or(u"(none)")), U8(expectedRun)) << "quoted: the root has a blank";
    EXPECT_FALSE(RegValue(kInterBaseKey, u"GuardianOptions").has_value()) << "Firebird reads no GuardianOptions";
    // Either form counts here, as an application shows a window and a service reports its state.
    EXPECT_EQ(config.IsServerRunning() || config.IsServerRunningSvc(), c.ServerRuns);

    bool service = false, autostart = false, guardian = false;
    config.LoadStartupSettings(service, autostart, guardian);
    EXPECT_EQ(service, c.Service);
    EXPECT_EQ(autostart, c.Autostart);
    EXPECT_EQ(guardian, c.Guardian);
    // Returns the bare program path, with the quotes and -a of the stored value taken off, and an
    // empty string when there is no value.
    EXPECT_EQ(config.GetAppAutostart(), c.RunValue ? install.Bin(u"fbguard.exe") : String());
  }
}

TEST_F(WinServerControl, InterBaseKindMirrorsTheGuardianIntoGuardianOptions) {
  Make({.Kind = 1});
  TFBServerConfig config;
  config.Init();
  // True comes first, so the second round must overwrite a stored "1" with "0"; deleting the value
  // would read as "(none)" and fail.
  for (bool guardian : {true, false}) {
    config.SaveStartupSettings(false, false, guardian);
    EXPECT_EQ(U8(RegValue(kInterBaseKey, u"GuardianOptions").value_or(u"(none)")), guardian ? "1" : "0");
  }
}

// ---- start and stop ----------------------------------------------------------------------

TEST_F(WinServerControl, StartAndStopInEachMode) {
  struct TCase {
    const char* Name;
    bool Services;  // installed; on NT the guardian counts only then
    bool Service, Guardian;
    bool ServerWindow, GuardWindow, ServerSvc, GuardSvc;
  };
  // The two guardian rows for an application differ only in Services. Without the services the
  // request for a guardian is dropped and the server starts alone, still successfully; with them
  // both windows appear, though neither service runs.
  const TCase cases[] = {
      {"application", false, false, false, true, false, false, false},
      {"application asked for a guardian it cannot use", false, false, true, true, false, false, false},
      {"application under the guardian", true, false, true, true, true, false, false},
      {"service", true, true, false, false, false, true, false},
      {"service under the guardian", true, true, true, false, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSimulatedInstall& install = Make({.Services = c.Services});
    TFBServerConfig config;
    config.Init();
    EXPECT_TRUE(config.StartServer(c.Service, c.Guardian));
    // the guardian may show its window a moment after the server's
    EXPECT_EQ(PollUntil([&] { return config.IsGuardRunning() == c.GuardWindow; }, std::chrono::seconds(5)), true);
    EXPECT_EQ(config.IsServerRunning(), c.ServerWindow);
    EXPECT_EQ(config.IsServerRunningSvc(), c.ServerSvc);
    EXPECT_EQ(config.IsGuardRunningSvc(), c.GuardSvc);

    // StopServer is not told the mode or whether there is a guardian, so the one call has to find
    // and end each combination in the table.
    EXPECT_TRUE(config.StopServer());
    EXPECT_FALSE(config.IsServerRunning() || config.IsServerRunningSvc() || config.IsGuardRunning() ||
                 config.IsGuardRunningSvc());
    // Processes are matched by program path below this root, so other programs on the machine do
    // not count. The poll allows for a process that outlives its window briefly.
    EXPECT_TRUE(PollUntil([&] { return CountProcessesBelow(install.Root()) == 0; }, std::chrono::seconds(5)))
        << "the programs ended, not only their windows";
  }
}

TEST_F(WinServerControl, StopWithNothingRunningAndAFailedServiceStart) {
  Make({.Services = true});
  TFBServerConfig config;
  config.Init();
  // Nothing to stop counts as success, not as a failure.
  EXPECT_TRUE(config.StopServer());

  // Enabled is false, so the service manager refuses the start. This is an ASSERT because the next
  // check means nothing if the service is still startable.
  ASSERT_TRUE(ServiceSetStartType(kServerService, false, false));
  EXPECT_FALSE(config.StartServer(true, false)) << "a disabled service does not start";
  // The failed start must leave the service plainly stopped, neither pending nor unknown.
  EXPECT_EQ(ServiceGetStatus(kServerService), p::SERVICE_STOPPED);
}

}  // namespace
