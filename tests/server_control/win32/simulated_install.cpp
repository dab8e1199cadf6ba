// A simulated installation in the system's registry, service manager and file system, and
// its complete removal.
#include "tests/server_control/win32/simulated_install.h"

#include <filesystem>
#include <stdexcept>

#include "platform/files.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "rtl/sysutils.h"
#include "tests/server_control/win32/system_calls.h"
#include "tests/support/test_support.h"

namespace p = platform;

namespace {

const char16_t* const kFirebirdKey = u"\\Software\\Firebird Project\\Firebird Server\\Instances";
const char16_t* const kInterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";
const char16_t* const kRunKey = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Top keys an installation creates; removed again when they were not there before.
const char16_t* const kOwnTopKeys[] = {u"\\Software\\Firebird Project", u"\\Software\\Borland"};

// Every part of the folder name of a simulated installation; a service whose program lies
// below such a folder is a leftover of one and may go.
const char kTag[] = "instkit-fbsim";

struct TNamesOfKind {
  const char16_t* ServerExe;
  const char16_t* GuardExe;
  const char16_t* ServerService;
  const char16_t* GuardService;
  const char16_t* ServerDisplay;
  const char16_t* GuardDisplay;
  const char16_t* WindowClasses[2];
};

const TNamesOfKind kFirebirdNames{u"fbserver.exe", u"fbguard.exe",
                                  u"FirebirdServerDefaultInstance", u"FirebirdGuardianDefaultInstance",
                                  u"Firebird Server - DefaultInstance", u"Firebird Guardian - DefaultInstance",
                                  {u"FB_Guard", u"FB_Server"}};
const TNamesOfKind kInterBaseNames{u"ibserver.exe", u"ibguard.exe", u"InterBaseServer", u"InterBaseGuardian",
                                   u"InterBase Server", u"InterBase Guardian", {u"IB_Guard", u"IB_Server"}};

// One registry value as it was before the installation.
struct TSavedValue {
  String Key;
  String Name;
  bool Existed = false;
  String Value;
};

// Opens the key for writing (created when asked); false when it cannot.
bool OpenWritable(p::TRegistry& reg, const String& key, bool create) {
  reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
  return reg.OpenKey(key, create);
}

TSavedValue SaveAndDelete(const String& key, const String& name) {
  TSavedValue saved{key, name, false, String()};
  p::TRegistry reg;
  if (OpenWritable(reg, key, false) && reg.ValueExists(name)) {
    saved.Existed = true;
    saved.Value = reg.ReadString(name);
    reg.DeleteValue(name);
  }
  return saved;
}

void Restore(const TSavedValue& saved) {
  p::TRegistry reg;
  if (!OpenWritable(reg, saved.Key, saved.Existed)) return;
  if (saved.Existed) reg.WriteString(saved.Name, saved.Value);
  else if (reg.ValueExists(saved.Name)) reg.DeleteValue(saved.Name);
}

bool KeyExists(const String& key) {
  p::TRegistry reg(p::KEY_READ);
  reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
  return reg.KeyExists(key);
}

// A service's state, 0 when it does not exist or cannot be read.
p::DWORD ServiceState(const String& name) {
  p::DWORD state = 0;
  if (p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_CONNECT)) {
    if (p::SC_HANDLE service = p::OpenServiceW(manager, name.c_str(), p::SERVICE_QUERY_STATUS)) {
      p::SERVICE_STATUS status;
      if (p::QueryServiceStatus(service, &status)) state = status.dwCurrentState;
      p::CloseServiceHandle(service);
    }
    p::CloseServiceHandle(manager);
  }
  return state;
}

// The program path of a service; nothing when it does not exist.
bool ServiceImage(const String& name, String& image) {
  bool found = false;
  if (p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_CONNECT)) {
    if (p::SC_HANDLE service = p::OpenServiceW(manager, name.c_str(), p::SERVICE_QUERY_CONFIG)) {
      p::QUERY_SERVICE_CONFIGW config;
      if (p::QueryServiceConfigW(service, &config)) {
        image = config.lpBinaryPathName;
        found = true;
      }
      p::CloseServiceHandle(service);
    }
    p::CloseServiceHandle(manager);
  }
  return found;
}

// Stops a running service and waits up to ten seconds for it.
void StopService(const String& name) {
  if (ServiceState(name) == 0 || ServiceState(name) == p::SERVICE_STOPPED) return;
  if (p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_CONNECT)) {
    if (p::SC_HANDLE service = p::OpenServiceW(manager, name.c_str(), p::SERVICE_STOP)) {
      p::SERVICE_STATUS status;
      p::ControlService(service, p::SERVICE_CONTROL_STOP, &status);
      p::CloseServiceHandle(service);
    }
    p::CloseServiceHandle(manager);
  }
  PollUntil([&] { return ServiceState(name) == p::SERVICE_STOPPED; }, std::chrono::seconds(10),
            std::chrono::milliseconds(100));
}

void DeleteServiceNamed(const String& name) {
  StopService(name);
  if (p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_ALL_ACCESS)) {
    if (p::SC_HANDLE service = p::OpenServiceW(manager, name.c_str(), p::DELETE_ACCESS)) {
      p::DeleteService(service);
      p::CloseServiceHandle(service);
    }
    p::CloseServiceHandle(manager);
  }
}

void CreateServiceNamed(const String& name, const String& display, const String& program, p::DWORD startType) {
  p::SC_HANDLE manager = p::OpenSCManagerW(nullptr, nullptr, p::SC_MANAGER_ALL_ACCESS);
  if (!manager) throw std::runtime_error("the service manager does not open with full access");
  const String image = u"\"" + program + u"\" -s";
  p::SC_HANDLE service =
      p::CreateServiceW(manager, name.c_str(), display.c_str(), p::SERVICE_ALL_ACCESS, p::SERVICE_WIN32_OWN_PROCESS,
                        startType, p::SERVICE_ERROR_NORMAL, image.c_str());
  const p::DWORD error = p::GetLastError();
  p::CloseServiceHandle(manager);
  if (!service) throw std::runtime_error("cannot create the service " + StringToUtf8(name) + ": " + std::to_string(error));
  p::CloseServiceHandle(service);
}

bool Contains(const String& text, const String& part) { return UpperCase(text).find(UpperCase(part)) != String::npos; }

void WriteText(const String& path, const std::string& bytes) { WriteFileBytes(StringToUtf8(path), bytes); }

}  // namespace

struct TSimulatedInstall::TState {
  TTempFolder Folder{kTag};
  std::vector<TSavedValue> Saved;
  std::vector<String> TopKeysCreated;
};

TSimulatedInstall::TSimulatedInstall(const TSimulatedInstallOptions& options)
    : FState(std::make_unique<TState>()) {
  FDir = Utf8ToString(FState->Folder.Dir());
  FRoot = FDir + u"\\" + Utf8ToString(options.FolderName);

  // Services of these names that are not a simulated installation's are a real server's.
  for (const TNamesOfKind* names : {&kFirebirdNames, &kInterBaseNames}) {
    for (const char16_t* service : {names->GuardService, names->ServerService}) {
      String image;
      if (!ServiceImage(service, image)) continue;
      if (!Contains(image, Utf8ToString(kTag)))
        throw std::runtime_error("the service " + StringToUtf8(service) + " of another installation exists: " +
                                 StringToUtf8(image));
      DeleteServiceNamed(service);
    }
  }

  // From here on a failure takes back what was done so far.
  try {
    Build(options);
  } catch (...) {
    Remove();
    throw;
  }
}

void TSimulatedInstall::Build(const TSimulatedInstallOptions& options) {
  // The registry as the code under test finds it; the old values come back at the end.
  for (const char16_t* key : kOwnTopKeys)
    if (!KeyExists(key)) FState->TopKeysCreated.push_back(key);
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {kFirebirdKey, u"DefaultInstance"}, {kInterBaseKey, u"RootDirectory"},
      {kInterBaseKey, u"GuardianOptions"}, {kRunKey, u"Firebird"}};
  for (const auto& [key, name] : values) FState->Saved.push_back(SaveAndDelete(key, name));

  // The folders and files.
  const TNamesOfKind& names = options.Kind == 1 ? kInterBaseNames : kFirebirdNames;
  if (!ForceDirectories(FRoot + u"\\bin")) throw std::runtime_error("cannot create " + StringToUtf8(FRoot));
  const String fake = ExtractFilePath(p::OwnModuleFileName()) + u"fbsim_win.exe";
  auto install = [&](const char16_t* exe) {
    if (!p::CopyFileW(fake.c_str(), Bin(exe).c_str(), FALSE))
      throw std::runtime_error("cannot copy " + StringToUtf8(fake) + " to " + StringToUtf8(Bin(exe)));
  };
  if (options.Kind != 0) {
    install(names.ServerExe);
    if (options.Guardian) install(names.GuardExe);
  }
  WriteText(FRoot + u"\\firebird.conf", "# simulated installation\r\nRemoteServicePort = 3050\r\n");
  if (!options.AliasConf.empty()) WriteText(AliasConf(), options.AliasConf);

  // The root in the key of its kind, and the services.
  if (options.Registered) {
    const bool interBase = options.Kind == 1;
    p::TRegistry reg;
    if (!OpenWritable(reg, interBase ? kInterBaseKey : kFirebirdKey, true))
      throw std::runtime_error("cannot create the installation's registry key");
    reg.WriteString(interBase ? u"RootDirectory" : u"DefaultInstance", RegisteredRoot());
  }
  if (options.Services) {
    CreateServiceNamed(names.ServerService, names.ServerDisplay, Bin(names.ServerExe), p::SERVICE_DEMAND_START);
    CreateServiceNamed(names.GuardService, names.GuardDisplay, Bin(names.GuardExe), p::SERVICE_AUTO_START);
  }
}

String TSimulatedInstall::RegisteredRoot() const { return FRoot + u"\\"; }

void TSimulatedInstall::EndEverything() {
  for (const TNamesOfKind* names : {&kFirebirdNames, &kInterBaseNames}) {
    StopService(names->GuardService);
    StopService(names->ServerService);
    // a window closed asks its program to end as the code under test does
    for (const char16_t* windowClass : names->WindowClasses)
      if (p::HWND window = p::FindWindowW(windowClass)) p::PostMessageW(window, p::WM_CLOSE, 0, 0);
  }
  PollUntil([&] { return CountProcessesBelow(FRoot) == 0; }, std::chrono::seconds(5), std::chrono::milliseconds(100));
  EndProcessesBelow(FRoot);
}

TSimulatedInstall::~TSimulatedInstall() { Remove(); }

void TSimulatedInstall::Remove() {
  try {
    EndEverything();
    for (const TNamesOfKind* names : {&kFirebirdNames, &kInterBaseNames}) {
      for (const char16_t* service : {names->GuardService, names->ServerService}) {
        String image;
        if (ServiceImage(service, image) && Contains(image, FRoot)) DeleteServiceNamed(service);
      }
    }
    for (const TSavedValue& saved : FState->Saved) Restore(saved);
    p::TRegistry reg;
    reg.SetRootKey(p::HKEY_LOCAL_MACHINE);
    for (const String& key : FState->TopKeysCreated) reg.DeleteKey(key);
  } catch (...) {
    // the folder still goes
  }
  // a program just ended may hold its file a moment longer
  namespace fs = std::filesystem;
  const fs::path dir(std::wstring(FDir.begin(), FDir.end()));
  PollUntil([&] {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return !fs::exists(dir, ec);
  }, std::chrono::seconds(5), std::chrono::milliseconds(100));
}

std::unique_ptr<TSimulatedInstall> MakeSimulatedInstall(const TSimulatedInstallOptions& options) {
  return std::make_unique<TSimulatedInstall>(options);
}
