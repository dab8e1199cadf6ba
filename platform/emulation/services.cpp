// The service control manager over the registry's Services key and pid files under
// <prefix>/run/services. A service exists while its key exists. A started service is
// ImagePath spawned detached, its pid in <prefix>/run/services/<name>.pid. It reads as
// SERVICE_RUNNING while that process lives, SERVICE_STOP_PENDING between a stop request
// and its exit, SERVICE_STOPPED otherwise. Stopping asks the process to end (SIGTERM).
#include "platform/services.h"

#include <mutex>
#include <set>

#include "platform/backend.h"
#include "platform/emulation/prefix.h"
#include "platform/process.h"
#include "platform/emulation/registry_file.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"

namespace platform {


struct TServiceHandle {
  bool IsManager = false;
  DWORD Access = 0;
  String Name;  // the service name as opened
};

namespace {

// Every handle given out and not yet closed, so that a stale or foreign pointer is refused.
std::mutex gHandlesLock;
std::set<SC_HANDLE> gHandles;

SC_HANDLE NewHandle(bool isManager, DWORD access, const String& name) {
  auto* h = new TServiceHandle{isManager, access, name};
  std::lock_guard<std::mutex> guard(gHandlesLock);
  gHandles.insert(h);
  return h;
}

bool ValidHandle(SC_HANDLE h, bool manager) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  return h && gHandles.count(h) && h->IsManager == manager;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Service names become file names: no delimiters, no "." or "..".
bool ValidServiceName(StringView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

DWORD MapGenericRights(DWORD access) {
  if (access & GENERIC_READ)
    access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS;
  if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG;
  if (access & GENERIC_EXECUTE)
    access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
  if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
  return access;
}

// Rights that change the machine's state need what an administrator has: a writable registry.
constexpr DWORD kServiceWriteRights =
    SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | DELETE_ACCESS;
constexpr DWORD kManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | GENERIC_READ;

bool HasRight(SC_HANDLE h, DWORD right) { return (h->Access & right) == right; }

std::string PidFile(const String& name) { return PrefixPathUtf8(u"run/services/" + name + u".pid"); }
std::string StoppingFile(const String& name) {
  return PrefixPathUtf8(u"run/services/" + name + u".stopping");
}
std::string ControlLockFile() { return PrefixPathUtf8(u"run/services/.lock"); }

// The state from the pid file; a dead process's files are cleared.
DWORD CurrentState(const String& name) {
  std::string pidFile = PidFile(name);
  DWORD pid = ReadPidFile(pidFile);
  if (pid && ProcessAlive(pid)) {
    const bool stopping = FileSystem::GetFileKind(StoppingFile(name)) != FileSystem::TFileKind::fkMissing;
    return stopping ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
  }
  if (pid) {
    FileSystem::RemoveFile(pidFile);
    FileSystem::RemoveFile(StoppingFile(name));
  }
  return SERVICE_STOPPED;
}

// The service's key, opened for reading; false when the service does not exist.
bool OpenServiceKey(TRegistry& reg, const String& name) {
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  return reg.OpenKeyReadOnly(ServiceKeyPath(name));
}

DWORD ReadDword(TRegistry& reg, StringView name, DWORD def) {
  if (reg.GetDataType(name) != rdInteger) return def;
  return static_cast<DWORD>(reg.ReadInteger(name));
}

String ReadText(TRegistry& reg, StringView name) {
  TRegDataType type = reg.GetDataType(name);
  return (type == rdString || type == rdExpandString) ? reg.ReadString(name) : String();
}

void FillStatus(const String& name, DWORD type, SERVICE_STATUS* status) {
  if (!status) return;
  *status = SERVICE_STATUS();
  status->dwServiceType = type;
  status->dwCurrentState = CurrentState(name);
  status->dwControlsAccepted = status->dwCurrentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machineName, const char16_t* databaseName, DWORD desiredAccess) {
  if (!IsNTFamily()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  if ((machineName && *machineName) || (databaseName && *databaseName && String(databaseName) != u"ServicesActive")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((desiredAccess & ~kManagerReadRights) && !RegistryWritable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  DWORD access = desiredAccess;
  if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
  return NewHandle(true, access, String());
}

SC_HANDLE OpenServiceW(SC_HANDLE scManager, const char16_t* serviceName, DWORD desiredAccess) {
  if (!ValidHandle(scManager, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  String name = serviceName ? String(serviceName) : String();
  if (!ValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  TRegistry reg(KEY_READ);
  if (!OpenServiceKey(reg, name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  DWORD access = MapGenericRights(desiredAccess);
  if ((access & kServiceWriteRights) && !RegistryWritable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(false, access, name);
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> guard(gHandlesLock);
  if (!handle || !gHandles.erase(handle)) return Fail(ERROR_INVALID_HANDLE);
  delete handle;
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!ValidHandle(service, false) || !status) return Fail(ERROR_INVALID_HANDLE);
  if (!HasRight(service, SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
  TRegistry reg(KEY_READ);
  if (!OpenServiceKey(reg, service->Name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  FillStatus(service->Name, ReadDword(reg, u"Type", SERVICE_WIN32_OWN_PROCESS), status);
  return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD /*numArgs*/, const char16_t** /*args*/) {
  if (!ValidHandle(service, false)) return Fail(ERROR_INVALID_HANDLE);
  if (!HasRight(service, SERVICE_START)) return Fail(ERROR_ACCESS_DENIED);
  TRegistry reg(KEY_READ);
  if (!OpenServiceKey(reg, service->Name)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (ReadDword(reg, u"Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED);
  String imagePath = ReadText(reg, u"ImagePath");
  if (Trim(imagePath).empty()) return Fail(ERROR_FILE_NOT_FOUND);

  if (int error = FileSystem::CreateDirectories(PrefixPathUtf8(u"run/services"))) return Fail(static_cast<DWORD>(error));
  FileSystem::TFileLock lock(ControlLockFile());  // one start or stop at a time, across processes
  if (!lock.Locked()) return Fail(static_cast<DWORD>(lock.Error()));
  if (CurrentState(service->Name) != SERVICE_STOPPED) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  DWORD pid = SpawnDetached(imagePath);
  if (!pid) return FALSE;  // SpawnDetached set the last error
  FileSystem::RemoveFile(StoppingFile(service->Name));
  if (int error = FileSystem::ReplaceFile(PidFile(service->Name), std::to_string(pid) + "\n")) {
    TerminateProcessById(pid);
    return Fail(static_cast<DWORD>(error));
  }
  return TRUE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!ValidHandle(service, false)) return Fail(ERROR_INVALID_HANDLE);
  TRegistry reg(KEY_READ);
  if (!OpenServiceKey(reg, service->Name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  DWORD type = ReadDword(reg, u"Type", SERVICE_WIN32_OWN_PROCESS);
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      if (!HasRight(service, SERVICE_INTERROGATE)) return Fail(ERROR_ACCESS_DENIED);
      FillStatus(service->Name, type, status);
      if (CurrentState(service->Name) == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
      return TRUE;
    case SERVICE_CONTROL_STOP: {
      if (!HasRight(service, SERVICE_STOP)) return Fail(ERROR_ACCESS_DENIED);
      FileSystem::TFileLock lock(ControlLockFile());
      if (!lock.Locked()) return Fail(static_cast<DWORD>(lock.Error()));
      DWORD state = CurrentState(service->Name);
      if (state == SERVICE_STOPPED) {
        FillStatus(service->Name, type, status);
        return Fail(ERROR_SERVICE_NOT_ACTIVE);
      }
      if (state == SERVICE_RUNNING) {
        FileSystem::ReplaceFile(StoppingFile(service->Name), "stop\n");
        TerminateProcessById(ReadPidFile(PidFile(service->Name)));
      }
      FillStatus(service->Name, type, status);
      return TRUE;
    }
    default:
      return Fail(ERROR_INVALID_SERVICE_CONTROL);
  }
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config) {
  if (!ValidHandle(service, false) || !config) return Fail(ERROR_INVALID_HANDLE);
  if (!HasRight(service, SERVICE_QUERY_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  TRegistry reg(KEY_READ);
  if (!OpenServiceKey(reg, service->Name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  *config = QUERY_SERVICE_CONFIGW();
  config->dwServiceType = ReadDword(reg, u"Type", SERVICE_WIN32_OWN_PROCESS);
  config->dwStartType = ReadDword(reg, u"Start", SERVICE_DEMAND_START);
  config->dwErrorControl = ReadDword(reg, u"ErrorControl", SERVICE_ERROR_NORMAL);
  config->lpBinaryPathName = ReadText(reg, u"ImagePath");
  config->lpLoadOrderGroup = ReadText(reg, u"Group");
  config->dwTagId = ReadDword(reg, u"Tag", 0);
  config->lpDependencies = ReadText(reg, u"DependOnService");
  config->lpServiceStartName = ReadText(reg, u"ObjectName");
  config->lpDisplayName = ReadText(reg, u"DisplayName");
  if (config->lpDisplayName.empty()) config->lpDisplayName = service->Name;
  return TRUE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const char16_t* binaryPathName, const char16_t* loadOrderGroup, DWORD* /*tagId*/,
                         const char16_t* /*dependencies*/, const char16_t* /*serviceStartName*/,
                         const char16_t* /*password*/, const char16_t* displayName) {
  if (!ValidHandle(service, false)) return Fail(ERROR_INVALID_HANDLE);
  if (!HasRight(service, SERVICE_CHANGE_CONFIG)) return Fail(ERROR_ACCESS_DENIED);
  if (startType != SERVICE_NO_CHANGE && startType > SERVICE_DISABLED) return Fail(ERROR_INVALID_PARAMETER);
  TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(ServiceKeyPath(service->Name), false)) {
    return Fail(reg.KeyExists(ServiceKeyPath(service->Name)) ? ERROR_ACCESS_DENIED
                                                             : ERROR_SERVICE_MARKED_FOR_DELETE);
  }
  try {
    if (serviceType != SERVICE_NO_CHANGE) reg.WriteInteger(u"Type", static_cast<int32_t>(serviceType));
    if (startType != SERVICE_NO_CHANGE) reg.WriteInteger(u"Start", static_cast<int32_t>(startType));
    if (errorControl != SERVICE_NO_CHANGE) reg.WriteInteger(u"ErrorControl", static_cast<int32_t>(errorControl));
    if (binaryPathName) reg.WriteString(u"ImagePath", binaryPathName);
    if (loadOrderGroup) reg.WriteString(u"Group", loadOrderGroup);
    if (displayName) reg.WriteString(u"DisplayName", displayName);
  } catch (const ERegistryException&) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return TRUE;
}

SC_HANDLE CreateServiceW(SC_HANDLE scManager, const char16_t* serviceName, const char16_t* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const char16_t* binaryPathName, const char16_t* loadOrderGroup, DWORD* /*tagId*/,
                        const char16_t* dependencies, const char16_t* serviceStartName,
                        const char16_t* /*password*/) {
  if (!ValidHandle(scManager, true)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!HasRight(scManager, SC_MANAGER_CREATE_SERVICE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  String name = serviceName ? String(serviceName) : String();
  if (!ValidServiceName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (startType > SERVICE_DISABLED || !binaryPathName || !*binaryPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (reg.KeyExists(ServiceKeyPath(name))) {
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  if (!reg.OpenKey(ServiceKeyPath(name), true)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  try {
    reg.WriteInteger(u"Type", static_cast<int32_t>(serviceType));
    reg.WriteInteger(u"Start", static_cast<int32_t>(startType));
    reg.WriteInteger(u"ErrorControl", static_cast<int32_t>(errorControl));
    reg.WriteString(u"ImagePath", binaryPathName);
    reg.WriteString(u"DisplayName", (displayName && *displayName) ? String(displayName) : name);
    if (loadOrderGroup && *loadOrderGroup) reg.WriteString(u"Group", loadOrderGroup);
    if (dependencies && *dependencies) reg.WriteString(u"DependOnService", dependencies);
    reg.WriteString(u"ObjectName", (serviceStartName && *serviceStartName) ? String(serviceStartName)
                                                                          : String(u"LocalSystem"));
  } catch (const ERegistryException&) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(false, MapGenericRights(desiredAccess), name);
}

BOOL DeleteService(SC_HANDLE service) {
  if (!ValidHandle(service, false)) return Fail(ERROR_INVALID_HANDLE);
  if (!HasRight(service, DELETE_ACCESS)) return Fail(ERROR_ACCESS_DENIED);
  TRegistry reg(KEY_ALL_ACCESS);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!reg.KeyExists(ServiceKeyPath(service->Name))) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (!reg.DeleteKey(u"\\" + ServiceKeyPath(service->Name))) return Fail(ERROR_ACCESS_DENIED);
  FileSystem::RemoveFile(PidFile(service->Name));
  FileSystem::RemoveFile(StoppingFile(service->Name));
  return TRUE;
}

}  // namespace platform
