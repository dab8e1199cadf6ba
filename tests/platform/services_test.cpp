// The service control manager: services as registry keys, started and stopped with a
// stand-in program, start types, access rules and error codes.
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform_test_util.h"

using namespace platform;

namespace {

class ServicesTest : public TPrefixTest {
 protected:
  void SetUp() override {
    TPrefixTest::SetUp();
    // The stand-in server: runs until it is told to stop.
    WriteFile(Path("bin/fbserver.exe"), "MZ=1; exec sleep 30\n", 0755);
    ImagePath = Utf8ToString("\"" + Path("bin/fbserver.exe") + "\" -s DefaultInstance");
  }
  void TearDown() override {
    DWORD pid = std::atoi(ReadFile(Path("run/services/Svc.pid")).c_str());
    if (pid) TerminateProcessById(pid);
    TPrefixTest::TearDown();
  }

  // Creates "Svc" with the given start type; closes its handles.
  void CreateSvc(DWORD startType) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, u"Svc", u"Stand-in Server", SERVICE_ALL_ACCESS,
                                      SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL, ImagePath.c_str());
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }

  DWORD State(SC_HANDLE service) {
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status)) return 8;
    return status.dwCurrentState;
  }

  DWORD WaitForState(SC_HANDLE service, DWORD state) {
    for (int i = 0; i < 200 && State(service) != state; ++i) Sleep(10);
    return State(service);
  }

  String ImagePath;
};

TEST_F(ServicesTest, StartsAndStopsWithTheStandInProgram) {
  CreateSvc(SERVICE_DEMAND_START);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"Svc", SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(State(service), SERVICE_STOPPED);

  ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(State(service), SERVICE_RUNNING);
  DWORD pid = std::atoi(ReadFile(Path("run/services/Svc.pid")).c_str());
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(Utf8Of(SystemErrorMessage(ERROR_SERVICE_NOT_ACTIVE)), "The service has not been started.");

  // Another process sees the same state: the service runs again after a restart.
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(WaitForState(service, SERVICE_RUNNING), SERVICE_RUNNING);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, AServiceThatIgnoresStopStaysStopPending) {
  WriteFile(Path("bin/fbserver.exe"), "MZ=1; trap '' TERM; sleep 2\n", 0755);
  CreateSvc(SERVICE_AUTO_START);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"Svc", SERVICE_ALL_ACCESS);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  Sleep(100);  // let the shell install its trap
  SERVICE_STATUS status;
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  Sleep(100);
  EXPECT_EQ(State(service), SERVICE_STOP_PENDING);
  DWORD pid = std::atoi(ReadFile(Path("run/services/Svc.pid")).c_str());
  TerminateProcessById(pid);
  kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(WaitForState(service, SERVICE_STOPPED), SERVICE_STOPPED);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, ChangingTheStartTypeKeepsTheRestAndDisabledDoesNotStart) {
  CreateSvc(SERVICE_AUTO_START);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, u"Svc", SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START);
  QUERY_SERVICE_CONFIGW config;
  ASSERT_TRUE(QueryServiceConfigW(service, &config));
  EXPECT_EQ(config.dwStartType, SERVICE_AUTO_START);
  EXPECT_EQ(config.lpDisplayName, u"Stand-in Server");
  EXPECT_EQ(config.lpBinaryPathName, ImagePath);

  ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, config.lpDisplayName.c_str()));
  QUERY_SERVICE_CONFIGW after;
  ASSERT_TRUE(QueryServiceConfigW(service, &after));
  EXPECT_EQ(after.dwStartType, SERVICE_DISABLED);
  EXPECT_EQ(after.dwServiceType, config.dwServiceType);
  EXPECT_EQ(after.dwErrorControl, config.dwErrorControl);
  EXPECT_EQ(after.lpBinaryPathName, ImagePath);
  EXPECT_EQ(after.lpDisplayName, u"Stand-in Server");

  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DISABLED);
  EXPECT_FALSE(std::filesystem::exists(Path("run/services/Svc.pid")));

  // The start type is the registry's Start value.
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(u"SYSTEM\\CurrentControlSet\\Services\\Svc", false));
  EXPECT_EQ(reg.ReadInteger(u"Start"), 4);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, HandlesAllowOnlyTheirRightsAndMissingServicesAreReported) {
  CreateSvc(SERVICE_DEMAND_START);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(OpenServiceW(manager, u"NoSuchService", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenServiceW(manager, u"../escape", SERVICE_QUERY_STATUS), nullptr);

  SC_HANDLE query = OpenServiceW(manager, u"svc", SERVICE_QUERY_STATUS);  // names without letter case
  ASSERT_NE(query, nullptr);
  EXPECT_FALSE(StartServiceW(query, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  QUERY_SERVICE_CONFIGW config;
  EXPECT_FALSE(QueryServiceConfigW(query, &config));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(query, 99, nullptr));
  EXPECT_EQ(CreateServiceW(manager, u"Other", u"", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"true"),
            nullptr)
      << "a manager opened to connect cannot create";
  EXPECT_TRUE(CloseServiceHandle(query));
  EXPECT_FALSE(CloseServiceHandle(query));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  SC_HANDLE full = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_EQ(CreateServiceW(full, u"Svc", u"", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                          SERVICE_ERROR_NORMAL, u"true"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);
  SC_HANDLE victim = OpenServiceW(full, u"Svc", DELETE_ACCESS);
  ASSERT_TRUE(DeleteService(victim));
  CloseServiceHandle(victim);
  EXPECT_EQ(OpenServiceW(full, u"Svc", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(full);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, AReadOnlyRegistryGivesOnlyReadAccess) {
  CreateSvc(SERVICE_DEMAND_START);
  chmod(Path("registry.reg").c_str(), 0444);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceW(manager, u"Svc", SERVICE_START), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE service = OpenServiceW(manager, u"Svc", SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(State(service), SERVICE_STOPPED);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(ServicesTest, TheOlderFamilyHasNoServiceManager) {
  setenv("INSTKIT_OS_FAMILY", "9x", 1);
  EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
  unsetenv("INSTKIT_OS_FAMILY");
}

}  // namespace
