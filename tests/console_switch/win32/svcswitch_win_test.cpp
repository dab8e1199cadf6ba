// svcswitch.exe as a user runs it on Windows: its lines on standard output (CR LF, also
// inside a message), the wait for Enter after a failure, and start and stop of the
// stand-in server in the stored mode, as an application and as services.
#include <gtest/gtest.h>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "rtl/sysutils.h"
#include "server_control/uServerConfig.h"
#include "server_control/uService.h"
#include "tests/server_control/win32/simulated_install.h"
#include "tests/server_control/win32/system_calls.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

namespace p = platform;

namespace {

const std::string kNotInstalled = "Firebird Registry Entries not found!\r\nCheck if Firebird is installed!\r\n";
const char16_t* const kServerService = u"FirebirdServerDefaultInstance";
const char16_t* const kGuardService = u"FirebirdGuardianDefaultInstance";

struct TRun {
  std::string Output;
  p::DWORD ExitCode = 0;
};

class WinSvcswitch : public ::testing::Test {
 protected:
  void SetUp() override { p::PlatformInit(); }

  // Starts svcswitch.exe with the arguments; the caller feeds its input.
  void Start(p::TPipedProcess& process, const std::vector<String>& args) {
    std::vector<String> argv{ExtractFilePath(p::OwnModuleFileName()) + u"svcswitch.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(process.Start(argv)) << p::GetLastError();
  }
  static TRun Finish(p::TPipedProcess& process) {
    TRun run;
    char buffer[4096];
    for (ptrdiff_t n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;) run.Output.append(buffer, n);
    run.ExitCode = process.Wait();
    return run;
  }
  // Runs it to the end, with Enter pressed in advance.
  TRun Run(const std::vector<String>& args) {
    p::TPipedProcess process;
    Start(process, args);
    process.WriteInput("\r\n");
    process.CloseInput();
    return Finish(process);
  }

  std::unique_ptr<TSimulatedInstall> Install;
};

TEST_F(WinSvcswitch, ReportsWrongArgumentsAndMissingFirebird) {
  struct TCase {
    const char* Name;
    std::vector<String> Args;
    bool Installed;
    std::string Output;
  };
  const TCase cases[] = {
      {"no argument", {}, false, "Invalid param count - 0\r\n"},
      {"two arguments", {u"start", u"now"}, false, "Invalid param count - 2\r\n"},
      {"unknown word without Firebird", {u"restart"}, false, kNotInstalled},
      {"unknown word", {u"restart"}, true, "Invalid parameter \"restart\"\r\n"},
      {"stop with nothing running", {u"STOP"}, true, "Stopping server\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Installed && !Install) Install = MakeSimulatedInstall({.Services = true});
    if (!c.Installed) Install = MakeSimulatedInstall({.Registered = false});
    const TRun r = Run(c.Args);
    EXPECT_EQ(r.Output, c.Output);
    EXPECT_EQ(r.ExitCode, 0u);
    if (!c.Installed) Install.reset();
  }
}

TEST_F(WinSvcswitch, WaitsForEnterAfterAFailure) {
  p::TPipedProcess process;
  Start(process, {});
  p::Sleep(1000);
  EXPECT_TRUE(p::ProcessAlive(process.ProcessId())) << "ended without waiting for Enter";
  ASSERT_TRUE(process.WriteInput("\r\n"));
  process.CloseInput();
  const TRun r = Finish(process);
  EXPECT_EQ(r.Output, "Invalid param count - 0\r\n");
  EXPECT_EQ(r.ExitCode, 0u);
}

TEST_F(WinSvcswitch, StartsAndStopsInTheStoredMode) {
  struct TCase {
    const char* Name;
    bool Services;  // as "instsvc install -g -auto" leaves them: the guardian starts automatically
    bool ServerWindow, ServerSvc, GuardSvc;
  };
  const TCase cases[] = {
      {"application (no services)", false, true, false, false},
      {"services under the guardian", true, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Install.reset();
    Install = MakeSimulatedInstall({.Services = c.Services});
    TRun r = Run({u"start"});
    EXPECT_EQ(r.Output, "Starting server\r\n");
    {
      TFBServerConfig config;
      config.Init();
      EXPECT_EQ(config.IsServerRunning(), c.ServerWindow);
      EXPECT_EQ(config.IsServerRunningSvc(), c.ServerSvc);
      EXPECT_EQ(config.IsGuardRunningSvc(), c.GuardSvc);
    }
    r = Run({u"stop"});
    EXPECT_EQ(r.Output, "Stopping server\r\n");
    TFBServerConfig config;
    config.Init();
    EXPECT_FALSE(config.IsServerRunning() || config.IsServerRunningSvc() || config.IsGuardRunningSvc());
    EXPECT_TRUE(PollUntil([&] { return CountProcessesBelow(Install->Root()) == 0; }, std::chrono::seconds(5)));
  }
}

TEST_F(WinSvcswitch, SaysWhenTheServiceDoesNotStart) {
  // The server's service on demand, no guardian, and the service's program missing.
  Install = MakeSimulatedInstall({.Services = true});
  ASSERT_TRUE(ServiceSetStartType(kGuardService, false, false));
  p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_ALL_ACCESS);
  p::SC_HANDLE service = p::OpenServiceW(manager, kServerService, p::SERVICE_CHANGE_CONFIG);
  ASSERT_NE(service, nullptr);
  const String missing = u"\"" + Install->Bin(u"missing.exe") + u"\" -s";
  EXPECT_TRUE(p::ChangeServiceConfigW(service, p::SERVICE_NO_CHANGE, p::SERVICE_NO_CHANGE, p::SERVICE_NO_CHANGE,
                                      missing.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  p::CloseServiceHandle(service);
  p::CloseServiceHandle(manager);

  const TRun r = Run({u"start"});
  EXPECT_EQ(r.Output, "Starting server\r\nCould not start server.\r\n");
  EXPECT_EQ(r.ExitCode, 0u);
}

}  // namespace
