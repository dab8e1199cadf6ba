// Service routines: status codes, start and stop with their polls, start types.
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "server_control/uService.h"
#include "tests/server_control/fbsim_fixture.h"

using namespace platform;

namespace {

class ServiceRoutineTest : public TServerControlTest {
 protected:
  // A service whose program just sleeps until it is stopped.
  void CreateSleeper(const String& name, DWORD startType) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE svc = CreateServiceW(manager, name.c_str(), (name + u" display").c_str(),
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, startType,
                                  SERVICE_ERROR_NORMAL, u"/bin/sleep 60");
    ASSERT_NE(svc, nullptr);
    CloseServiceHandle(svc);
    CloseServiceHandle(manager);
  }
  DWORD StartType(const String& name) {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.OpenKeyReadOnly(ServiceKeyPath(name)));
    return static_cast<DWORD>(reg.ReadInteger(u"Start"));
  }
};

TEST_F(ServiceRoutineTest, StartAndStopReportTheStateReached) {
  CreateSleeper(u"Sleeper", SERVICE_DEMAND_START);
  EXPECT_EQ(ServiceGetStatus(u"Sleeper"), SERVICE_STOPPED);
  EXPECT_EQ(ServiceStop(u"Sleeper"), SERVICE_STOPPED);  // nothing to stop: at once
  EXPECT_EQ(ServiceStart(u"Sleeper"), SERVICE_RUNNING);

  ServerControlTimings().ServicePollInterval = 5000;  // a poll would show
  DWORD before = GetTickCount();
  EXPECT_EQ(ServiceStart(u"Sleeper"), SERVICE_RUNNING);  // already running: nothing done
  EXPECT_LT(GetTickCount() - before, 2500u);
  ServerControlTimings().ServicePollInterval = 200;

  EXPECT_EQ(ServiceStop(u"Sleeper"), SERVICE_STOPPED);
  EXPECT_EQ(ServiceGetStatus(u"Sleeper"), SERVICE_STOPPED);
}

TEST_F(ServiceRoutineTest, MissingServiceReadsAsUnknownAndEmpty) {
  EXPECT_EQ(ServiceGetStatus(u"Nothing"), SERVICE_STATE_UNKNOWN);
  EXPECT_EQ(ServiceStart(u"Nothing"), SERVICE_STATE_UNKNOWN);
  EXPECT_EQ(ServiceStop(u"Nothing"), SERVICE_STATE_UNKNOWN);
  EXPECT_FALSE(ServiceSetStartType(u"Nothing", true, true));
  String display = u"x";
  bool enabled = true, automatic = true, running = true;
  ServiceGetConfig(u"Nothing", display, enabled, automatic, running);
  EXPECT_EQ(display, u"");
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(automatic);
  EXPECT_TRUE(running);  // left as the caller had it
}

TEST_F(ServiceRoutineTest, DisabledServiceDoesNotStart) {
  CreateSleeper(u"Off", SERVICE_DISABLED);
  EXPECT_EQ(ServiceStart(u"Off"), SERVICE_STATE_UNKNOWN);
  EXPECT_EQ(ServiceGetStatus(u"Off"), SERVICE_STOPPED);
}

TEST_F(ServiceRoutineTest, StartTypesMapToEnabledAndAutomatic) {
  struct TCase {
    DWORD StartType;
    bool Enabled, Automatic;
  } cases[] = {{SERVICE_BOOT_START, false, false},  {SERVICE_SYSTEM_START, false, false},
               {SERVICE_AUTO_START, true, true},    {SERVICE_DEMAND_START, true, false},
               {SERVICE_DISABLED, false, false}};
  int n = 0;
  for (const TCase& c : cases) {
    String name = u"Svc" + IntToStr(n++);
    CreateSleeper(name, c.StartType);
    String display;
    bool enabled = !c.Enabled, automatic = !c.Automatic, running = true;
    ServiceGetConfig(name, display, enabled, automatic, running);
    EXPECT_EQ(display, name + u" display");
    EXPECT_EQ(enabled, c.Enabled) << c.StartType;
    EXPECT_EQ(automatic, c.Automatic) << c.StartType;
    EXPECT_FALSE(running);
  }
}

TEST_F(ServiceRoutineTest, SetStartTypeChangesOnlyTheStartType) {
  CreateSleeper(u"Svc", SERVICE_DEMAND_START);
  struct TCase {
    bool Enabled, Automatic;
    DWORD Expected;
  } cases[] = {{true, true, SERVICE_AUTO_START}, {true, false, SERVICE_DEMAND_START},
               {false, true, SERVICE_DISABLED}, {false, false, SERVICE_DISABLED}};
  for (const TCase& c : cases) {
    EXPECT_TRUE(ServiceSetStartType(u"Svc", c.Enabled, c.Automatic));
    EXPECT_EQ(StartType(u"Svc"), c.Expected);
  }
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKeyReadOnly(ServiceKeyPath(u"Svc")));
  EXPECT_EQ(reg.ReadString(u"DisplayName"), u"Svc display");
  EXPECT_EQ(reg.ReadString(u"ImagePath"), u"/bin/sleep 60");
}

TEST_F(ServiceRoutineTest, ReadOnlyRegistryDeniesTheManagerAndChanges) {
  CreateSleeper(u"Svc", SERVICE_DEMAND_START);
  EXPECT_TRUE(IsSCManagerAccessible());
  ASSERT_EQ(Shell("chmod u-w '" + Prefix + "/registry.reg'"), 0);
  EXPECT_FALSE(IsSCManagerAccessible());
  EXPECT_FALSE(ServiceSetStartType(u"Svc", true, true));
  EXPECT_EQ(StartType(u"Svc"), SERVICE_DEMAND_START);
  EXPECT_EQ(ServiceGetStatus(u"Svc"), SERVICE_STOPPED);  // reading still works
}

}  // namespace
