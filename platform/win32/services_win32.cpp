// The service control manager through the system's calls; handles are the system's.
#include <windows.h>

#include <vector>

#include "platform/services.h"
#include "platform/sysinfo.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace {

::SC_HANDLE Sys(SC_HANDLE handle) { return reinterpret_cast<::SC_HANDLE>(handle); }
SC_HANDLE Own(::SC_HANDLE handle) { return reinterpret_cast<SC_HANDLE>(handle); }
const wchar_t* W(const char16_t* s) { return reinterpret_cast<const wchar_t*>(s); }
String S(const wchar_t* s) { return Win32::S(s); }

// The system's last error, as this layer's; answers FALSE for the caller to pass on.
BOOL Failed() {
  SetLastError(static_cast<DWORD>(Win32::LastError()));
  return FALSE;
}

SC_HANDLE FailedHandle() {
  Failed();
  return nullptr;
}

void CopyStatus(const ::SERVICE_STATUS& from, SERVICE_STATUS* to) {
  if (!to) return;
  to->dwServiceType = from.dwServiceType;
  to->dwCurrentState = from.dwCurrentState;
  to->dwControlsAccepted = from.dwControlsAccepted;
  to->dwWin32ExitCode = from.dwWin32ExitCode;
  to->dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->dwCheckPoint = from.dwCheckPoint;
  to->dwWaitHint = from.dwWaitHint;
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName, DWORD desiredAccess) {
  if ((machineName && *machineName) || (databaseName && *databaseName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ::SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, desiredAccess);
  return h ? Own(h) : FailedHandle();
}

SC_HANDLE OpenServiceW(SC_HANDLE scManager, const char16_t* serviceName, DWORD desiredAccess) {
  ::SC_HANDLE h = ::OpenServiceW(Sys(scManager), W(serviceName ? serviceName : u""), desiredAccess);
  return h ? Own(h) : FailedHandle();
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::CloseServiceHandle(Sys(handle)) ? TRUE : Failed();
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  ::SERVICE_STATUS s{};
  if (!::QueryServiceStatus(Sys(service), &s)) return Failed();
  CopyStatus(s, status);
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD /*numArgs*/, const char16_t** /*args*/) {
  return ::StartServiceW(Sys(service), 0, nullptr) ? TRUE : Failed();
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) {
    SetLastError(ERROR_INVALID_SERVICE_CONTROL);
    return FALSE;
  }
  ::SERVICE_STATUS s{};
  const BOOL ok = ::ControlService(Sys(service), control, &s);
  // The status is filled also when the control failed for the service's state.
  CopyStatus(s, status);
  return ok ? TRUE : Failed();
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config) {
  ::DWORD needed = 0;
  ::QueryServiceConfigW(Sys(service), nullptr, 0, &needed);
  if (needed == 0) return Failed();
  std::vector<unsigned char> buffer(needed);
  auto* c = reinterpret_cast<::QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(Sys(service), c, needed, &needed)) return Failed();
  if (config) {
    config->dwServiceType = c->dwServiceType;
    config->dwStartType = c->dwStartType;
    config->dwErrorControl = c->dwErrorControl;
    config->lpBinaryPathName = S(c->lpBinaryPathName);
    config->lpLoadOrderGroup = S(c->lpLoadOrderGroup);
    config->dwTagId = c->dwTagId;
    config->lpDependencies = S(c->lpDependencies);
    config->lpServiceStartName = S(c->lpServiceStartName);
    config->lpDisplayName = S(c->lpDisplayName);
  }
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          const char16_t* binaryPathName, const char16_t* loadOrderGroup, DWORD* tagId,
                          const char16_t* dependencies, const char16_t* serviceStartName, const char16_t* password,
                          const char16_t* displayName) {
  ::DWORD tag = tagId ? *tagId : 0;
  const BOOL ok = ::ChangeServiceConfigW(Sys(service), serviceType, startType, errorControl, W(binaryPathName),
                                         W(loadOrderGroup), tagId ? &tag : nullptr, W(dependencies),
                                         W(serviceStartName), W(password), W(displayName));
  if (tagId) *tagId = tag;
  return ok ? TRUE : Failed();
}

SC_HANDLE CreateServiceW(SC_HANDLE scManager, const char16_t* serviceName, const char16_t* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const char16_t* binaryPathName, const char16_t* loadOrderGroup, DWORD* tagId,
                         const char16_t* dependencies, const char16_t* serviceStartName, const char16_t* password) {
  const char16_t* shown = displayName && *displayName ? displayName : serviceName;
  ::DWORD tag = tagId ? *tagId : 0;
  ::SC_HANDLE h = ::CreateServiceW(Sys(scManager), W(serviceName), W(shown), desiredAccess, serviceType, startType,
                                   errorControl, W(binaryPathName), W(loadOrderGroup), tagId ? &tag : nullptr,
                                   W(dependencies), W(serviceStartName), W(password));
  if (tagId) *tagId = tag;
  return h ? Own(h) : FailedHandle();
}

BOOL DeleteService(SC_HANDLE service) { return ::DeleteService(Sys(service)) ? TRUE : Failed(); }

}  // namespace platform
