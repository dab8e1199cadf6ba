// Service control routines: status, start and stop with bounded polls, start type.
#include "server_control/uService.h"

#include "platform/services.h"
#include "platform/sysinfo.h"

using namespace platform;

namespace {

// Manager and service handles, both closed on every path.
class TServiceOpener {
 public:
  TServiceOpener(const String& name, DWORD managerAccess, DWORD serviceAccess) {
    FManager = OpenSCManagerW(nullptr, nullptr, managerAccess);
    if (FManager) FService = OpenServiceW(FManager, name.c_str(), serviceAccess);
  }
  ~TServiceOpener() {
    if (FService) CloseServiceHandle(FService);
    if (FManager) CloseServiceHandle(FManager);
  }
  TServiceOpener(const TServiceOpener&) = delete;
  TServiceOpener& operator=(const TServiceOpener&) = delete;

  bool Opened() const { return FService != nullptr; }
  SC_HANDLE Service() const { return FService; }

 private:
  SC_HANDLE FManager = nullptr;
  SC_HANDLE FService = nullptr;
};

// Polls the state until it reaches the wanted one or the polls run out.
DWORD PollServiceState(const String& name, DWORD wanted) {
  const TServerControlTimings& t = ServerControlTimings();
  DWORD state = SERVICE_STATE_UNKNOWN;
  for (int i = 0; i < t.ServicePollCount; ++i) {
    Sleep(t.ServicePollInterval);
    state = ServiceGetStatus(name);
    if (state == wanted) break;
  }
  return state;
}

}  // namespace

TServerControlTimings& ServerControlTimings() {
  static TServerControlTimings timings;
  return timings;
}

bool IsSCManagerAccessible() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  CloseServiceHandle(manager);
  return true;
}

DWORD ServiceGetStatus(const String& serviceName) {
  TServiceOpener svc(serviceName, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
  if (!svc.Opened()) return SERVICE_STATE_UNKNOWN;
  SERVICE_STATUS status;
  if (!QueryServiceStatus(svc.Service(), &status)) return SERVICE_STATE_UNKNOWN;
  return status.dwCurrentState;
}

DWORD ServiceStart(const String& serviceName) {
  DWORD state = ServiceGetStatus(serviceName);
  if (state != SERVICE_STOPPED) return state;
  {
    TServiceOpener svc(serviceName, SC_MANAGER_CONNECT, SERVICE_START);
    if (!svc.Opened()) return SERVICE_STOPPED;
    if (!StartServiceW(svc.Service(), 0, nullptr)) return SERVICE_STATE_UNKNOWN;
  }
  return PollServiceState(serviceName, SERVICE_RUNNING);
}

DWORD ServiceStop(const String& serviceName) {
  DWORD state = ServiceGetStatus(serviceName);
  if (state != SERVICE_RUNNING) return state;
  {
    TServiceOpener svc(serviceName, SC_MANAGER_ALL_ACCESS, GENERIC_EXECUTE);
    if (!svc.Opened()) return SERVICE_RUNNING;
    SERVICE_STATUS status;
    if (!ControlService(svc.Service(), SERVICE_CONTROL_STOP, &status)) return SERVICE_STATE_UNKNOWN;
  }
  return PollServiceState(serviceName, SERVICE_STOPPED);
}

void ServiceGetConfig(const String& serviceName, String& displayName, bool& enabled,
                      bool& automatic, bool& running) {
  displayName.clear();
  enabled = false;
  automatic = false;
  TServiceOpener svc(serviceName, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  if (!svc.Opened()) return;

  QUERY_SERVICE_CONFIGW config;
  if (!QueryServiceConfigW(svc.Service(), &config)) RaiseLastOSError();
  displayName = config.lpDisplayName;
  switch (config.dwStartType) {
    case SERVICE_AUTO_START:
      enabled = true;
      automatic = true;
      break;
    case SERVICE_DEMAND_START:
      enabled = true;
      break;
    default:  // boot, system, disabled
      break;
  }

  SERVICE_STATUS status;
  if (!QueryServiceStatus(svc.Service(), &status)) RaiseLastOSError();
  running = status.dwCurrentState == SERVICE_RUNNING;
}

bool ServiceSetStartType(const String& serviceName, bool enabled, bool automatic) {
  TServiceOpener svc(serviceName, SC_MANAGER_ALL_ACCESS, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG);
  if (!svc.Opened()) return false;
  QUERY_SERVICE_CONFIGW config;
  if (!QueryServiceConfigW(svc.Service(), &config)) return false;
  DWORD startType = !enabled ? SERVICE_DISABLED : automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  return ChangeServiceConfigW(svc.Service(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             config.lpDisplayName.c_str()) != FALSE;
}
