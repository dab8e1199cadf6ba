// Service control manager, Win32-shaped. A service's settings are the registry key
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name> (DisplayName, ImagePath,
// Start, Type, ErrorControl).
//
// Every function sets the last error (GetLastError, sysinfo.h) when it fails; the text for
// a code is SystemErrorMessage (sysinfo.h).
#pragma once

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

struct TServiceHandle;
using SC_HANDLE = TServiceHandle*;

// Manager access rights. The manager opens with any right beyond SC_MANAGER_CONNECT |
// SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS only when the registry is
// writable (ERROR_ACCESS_DENIED otherwise).
#ifndef SERVICE_RUNNING
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Service access rights. A handle allows only the operations its rights name
// (ERROR_ACCESS_DENIED otherwise); rights that change state need a writable registry.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
#endif
#ifndef GENERIC_READ
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;  // start, stop, pause, user controls
constexpr DWORD GENERIC_ALL = 0x10000000;
#endif
constexpr DWORD DELETE_ACCESS = 0x00010000;  // Windows' DELETE, a macro there

#ifndef SERVICE_RUNNING

// Service types, start types, error control.
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
#endif

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

// The configuration as QueryServiceConfig returns it (strings owned, not a buffer).
struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType = 0;
  DWORD dwStartType = 0;
  DWORD dwErrorControl = 0;
  String lpBinaryPathName;
  String lpLoadOrderGroup;
  DWORD dwTagId = 0;
  String lpDependencies;
  String lpServiceStartName;
  String lpDisplayName;
};

// machineName and databaseName must be null or empty (local machine, active database);
// anything else fails with ERROR_INVALID_PARAMETER. On the older family (Win32Platform 1)
// there is no service manager: ERROR_CALL_NOT_IMPLEMENTED.
SC_HANDLE OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName,
                        DWORD desiredAccess);
// Null with ERROR_SERVICE_DOES_NOT_EXIST when the key is missing, ERROR_ACCESS_DENIED
// when the rights need a writable registry and it is not.
SC_HANDLE OpenServiceW(SC_HANDLE scManager, const char16_t* serviceName, DWORD desiredAccess);
BOOL CloseServiceHandle(SC_HANDLE handle);  // null or already closed: ERROR_INVALID_HANDLE

// Needs SERVICE_QUERY_STATUS.
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// Needs SERVICE_START. ERROR_SERVICE_ALREADY_RUNNING when it runs (or stops),
// ERROR_SERVICE_DISABLED for start type 4, the spawn's error when ImagePath cannot run.
// Arguments are ignored (the image path is the whole command line).
BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, const char16_t** args);
// Needs SERVICE_STOP for SERVICE_CONTROL_STOP (asks the service to end; the state becomes
// stop pending), SERVICE_INTERROGATE for SERVICE_CONTROL_INTERROGATE; other controls:
// ERROR_INVALID_SERVICE_CONTROL. A stopped service: ERROR_SERVICE_NOT_ACTIVE.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
// Needs SERVICE_QUERY_CONFIG.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config);
// Needs SERVICE_CHANGE_CONFIG. Every DWORD may be SERVICE_NO_CHANGE and every string
// null, meaning "keep". The tag, dependencies, account and password are accepted and ignored.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType,
                         DWORD errorControl, const char16_t* binaryPathName,
                         const char16_t* loadOrderGroup, DWORD* tagId,
                         const char16_t* dependencies, const char16_t* serviceStartName,
                         const char16_t* password, const char16_t* displayName);
// Needs SC_MANAGER_CREATE_SERVICE on the manager. ERROR_SERVICE_EXISTS when the key exists.
// An empty display name means the service name.
SC_HANDLE CreateServiceW(SC_HANDLE scManager, const char16_t* serviceName,
                        const char16_t* displayName, DWORD desiredAccess, DWORD serviceType,
                        DWORD startType, DWORD errorControl, const char16_t* binaryPathName,
                        const char16_t* loadOrderGroup = nullptr, DWORD* tagId = nullptr,
                        const char16_t* dependencies = nullptr,
                        const char16_t* serviceStartName = nullptr,
                        const char16_t* password = nullptr);
// Needs DELETE_ACCESS. Removes the key; a running process is left running (as Windows
// marks it for deletion).
BOOL DeleteService(SC_HANDLE service);

// Registry path of a service's key below HKEY_LOCAL_MACHINE.
String ServiceKeyPath(StringView serviceName);

}  // namespace platform
