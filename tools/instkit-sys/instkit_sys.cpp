// instkit-sys: a command-line view of the emulated machine in $INSTKIT_PREFIX, with the
// command forms of the Windows reg and sc tools, plus the top-level windows.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulation/registry_file.h"
#include "platform/emulation/host_windows.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "rtl/sysutils.h"

using namespace platform;

namespace {

// A failure the user sees on standard error; the program exits with 1.
struct TUsageError {
  std::string Message;
};

[[noreturn]] void Fail(const std::string& message) { throw TUsageError{message}; }

std::string Utf8(StringView s) { return StringToUtf8(s); }
// Outside text in a message: quoted, escaped and cut short, an empty value as "".
std::string Q(StringView s) { return StringToUtf8(QuoteForMessage(s)); }

const char* kUsage =
    "usage: instkit-sys reg query KEY [/v NAME | /ve]\n"
    "       instkit-sys reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]\n"
    "       instkit-sys reg delete KEY [/v NAME | /ve] [/f]\n"
    "       instkit-sys sc create NAME binPath= CMDLINE [start= auto|demand|disabled] [DisplayName= TEXT]\n"
    "       instkit-sys sc config NAME [start= ...] [binPath= CMDLINE] [DisplayName= TEXT]\n"
    "       instkit-sys sc query|start|stop|delete NAME\n"
    "       instkit-sys window list\n"
    "       instkit-sys window close CLASS\n"
    "KEY starts with HKLM, HKCU, HKCR, HKU, HKCC or the full root name. The machine lives in\n"
    "$INSTKIT_PREFIX (default $HOME/.instkit).\n";

// ---- reg ----

struct TRegArgs {
  String Key;
  std::optional<String> ValueName;  // /v NAME, or "" for /ve
  String Type = u"REG_SZ";
  std::optional<String> Data;
  bool Force = false;
};

TRegArgs ParseRegArgs(const std::vector<String>& args) {
  if (args.size() < 3) Fail("missing KEY");
  TRegArgs r;
  r.Key = args[2];
  for (size_t i = 3; i < args.size(); ++i) {
    const String& a = args[i];
    auto next = [&]() -> String {
      if (i + 1 >= args.size()) Fail("missing argument after " + Q(a));
      return args[++i];
    };
    if (SameText(a, u"/v"))
      r.ValueName = next();
    else if (SameText(a, u"/ve"))
      r.ValueName = String();
    else if (SameText(a, u"/t"))
      r.Type = UpperCase(next());
    else if (SameText(a, u"/d"))
      r.Data = next();
    else if (SameText(a, u"/f"))
      r.Force = true;
    else
      Fail("unknown option " + Q(a));
  }
  return r;
}

// Opens the key of a command; false when it does not exist (and create is false).
bool OpenRegKey(TRegistry& reg, const String& key, bool forWriting, bool create) {
  HKEY root;
  String path;
  if (!SplitRootKey(key, root, path)) Fail("invalid key name " + Q(key) + " (it must start with HKLM, HKCU, ...)");
  reg.SetRootKey(root);
  reg.SetAccess(forWriting ? KEY_ALL_ACCESS : KEY_READ);
  if (reg.OpenKey(u"\\" + path, create)) return true;
  if (forWriting && !RegistryWritable())
    Fail("access is denied: the registry file " + Utf8(RegistryFileName()) + " is not writable");
  return false;
}

String FullKeyName(const TRegistry& reg) {
  String name = RootKeyName(reg.RootKey());
  if (!reg.CurrentPath().empty()) name += u"\\" + reg.CurrentPath();
  return name;
}

void PrintValue(TRegistry& reg, const String& name) {
  String shown = name.empty() ? String(u"(Default)") : name;
  switch (reg.GetDataType(name)) {
    case rdInteger:
      std::cout << Utf8(shown) << "  REG_DWORD  0x" << Utf8(LowerCase(IntToHex(static_cast<uint32_t>(reg.ReadInteger(name)), 1)))
                << "\n";
      break;
    case rdExpandString:
      std::cout << Utf8(shown) << "  REG_EXPAND_SZ  " << Utf8(reg.ReadString(name)) << "\n";
      break;
    case rdString:
      std::cout << Utf8(shown) << "  REG_SZ  " << Utf8(reg.ReadString(name)) << "\n";
      break;
    default:
      std::cout << Utf8(shown) << "  REG_BINARY\n";
  }
}

int RegQuery(const std::vector<String>& args) {
  TRegArgs r = ParseRegArgs(args);
  TRegistry reg(KEY_READ);
  if (!OpenRegKey(reg, r.Key, false, false)) Fail("the key " + Q(r.Key) + " does not exist");
  std::cout << Utf8(FullKeyName(reg)) << "\n";
  if (r.ValueName) {
    if (!reg.ValueExists(*r.ValueName)) Fail("the value " + Q(*r.ValueName) + " does not exist in " + Q(r.Key));
    for (const String& name : reg.GetValueNames())
      if (SameText(name, *r.ValueName)) PrintValue(reg, name);  // with its stored spelling
    return 0;
  }
  for (const String& name : reg.GetValueNames()) PrintValue(reg, name);
  for (const String& sub : reg.GetKeyNames()) std::cout << Utf8(FullKeyName(reg)) << "\\" << Utf8(sub) << "\n";
  return 0;
}

int RegAdd(const std::vector<String>& args) {
  TRegArgs r = ParseRegArgs(args);
  if (!r.ValueName && r.Data) Fail("/d needs /v NAME or /ve");
  int32_t dword = 0;
  if (r.ValueName && r.Type == u"REG_DWORD") {
    String text = Trim(r.Data.value_or(u"0"));
    int64_t value = 0;
    bool ok = StartsText(u"0x", text) ? TryStrToInt64(u"$" + text.substr(2), value) : TryStrToInt64(text, value);
    if (!ok || value < INT32_MIN || value > UINT32_MAX) Fail("invalid REG_DWORD data: " + Q(text));
    dword = static_cast<int32_t>(static_cast<uint32_t>(value));
  } else if (r.Type != u"REG_SZ" && r.Type != u"REG_EXPAND_SZ") {
    Fail("unsupported type " + Q(r.Type) + " (REG_SZ, REG_EXPAND_SZ or REG_DWORD)");
  }
  TRegistry reg(KEY_ALL_ACCESS);
  if (!OpenRegKey(reg, r.Key, true, true)) Fail("cannot create the key " + Q(r.Key));
  if (r.ValueName) {
    if (reg.ValueExists(*r.ValueName) && !r.Force)
      Fail("the value " + Q(*r.ValueName) + " exists; add /f to overwrite it");
    if (r.Type == u"REG_DWORD")
      reg.WriteInteger(*r.ValueName, dword);
    else if (r.Type == u"REG_EXPAND_SZ")
      reg.WriteExpandString(*r.ValueName, r.Data.value_or(String()));
    else
      reg.WriteString(*r.ValueName, r.Data.value_or(String()));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

int RegDelete(const std::vector<String>& args) {
  TRegArgs r = ParseRegArgs(args);
  TRegistry reg(KEY_ALL_ACCESS);
  if (!OpenRegKey(reg, r.Key, true, false)) Fail("the key " + Q(r.Key) + " does not exist");
  if (r.ValueName) {
    if (!reg.DeleteValue(*r.ValueName)) Fail("the value " + Q(*r.ValueName) + " does not exist in " + Q(r.Key));
  } else {
    String path = reg.CurrentPath();
    reg.CloseKey();
    if (path.empty() || !reg.DeleteKey(u"\\" + path)) Fail("cannot delete the key " + Q(r.Key));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// ---- sc ----

struct TScOptions {
  std::optional<String> BinPath, Start, DisplayName;
};

// sc's "option= value" pairs; "option=value" in one word is accepted too.
TScOptions ParseScOptions(const std::vector<String>& args, size_t from) {
  TScOptions o;
  for (size_t i = from; i < args.size(); ++i) {
    String a = args[i];
    size_t eq = a.find(u'=');
    if (eq == String::npos) Fail("expected option= value, got " + Q(a));
    String option = a.substr(0, eq);
    String value = a.substr(eq + 1);
    if (value.empty()) {
      if (i + 1 >= args.size()) Fail("missing value after " + Q(a));
      value = args[++i];
    }
    if (SameText(option, u"binPath"))
      o.BinPath = value;
    else if (SameText(option, u"start"))
      o.Start = value;
    else if (SameText(option, u"DisplayName"))
      o.DisplayName = value;
    else
      Fail("unknown option " + Q(option) + "=");
  }
  return o;
}

DWORD StartTypeOf(const String& text) {
  if (SameText(text, u"boot")) return SERVICE_BOOT_START;
  if (SameText(text, u"system")) return SERVICE_SYSTEM_START;
  if (SameText(text, u"auto")) return SERVICE_AUTO_START;
  if (SameText(text, u"demand")) return SERVICE_DEMAND_START;
  if (SameText(text, u"disabled")) return SERVICE_DISABLED;
  Fail("invalid start= value " + Q(text) + " (boot, system, auto, demand or disabled)");
}

const char* StartTypeName(DWORD t) {
  switch (t) {
    case SERVICE_BOOT_START: return "BOOT_START";
    case SERVICE_SYSTEM_START: return "SYSTEM_START";
    case SERVICE_AUTO_START: return "AUTO_START";
    case SERVICE_DEMAND_START: return "DEMAND_START";
    case SERVICE_DISABLED: return "DISABLED";
    default: return "UNKNOWN";
  }
}

const char* StateName(DWORD s) {
  switch (s) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

[[noreturn]] void FailSc(const char* operation) {
  DWORD code = GetLastError();
  Fail(std::string("[SC] ") + operation + " FAILED " + std::to_string(code) + ": " + Utf8(SystemErrorMessage(code)));
}

// Owns the manager and service handles of one command.
struct TScHandles {
  SC_HANDLE Manager = nullptr;
  SC_HANDLE Service = nullptr;
  ~TScHandles() {
    if (Service) CloseServiceHandle(Service);
    if (Manager) CloseServiceHandle(Manager);
  }
};

void OpenSc(TScHandles& h, const String& name, DWORD managerAccess, DWORD serviceAccess) {
  h.Manager = OpenSCManagerW(nullptr, nullptr, managerAccess);
  if (!h.Manager) FailSc("OpenSCManager");
  h.Service = OpenServiceW(h.Manager, name.c_str(), serviceAccess);
  if (!h.Service) FailSc("OpenService");
}

void PrintState(SC_HANDLE service) {
  SERVICE_STATUS status;
  if (!QueryServiceStatus(service, &status)) FailSc("QueryServiceStatus");
  std::cout << "STATE: " << status.dwCurrentState << "  " << StateName(status.dwCurrentState) << "\n";
}

int ScCommand(const std::vector<String>& args) {
  if (args.size() < 3) Fail("missing service NAME");
  const String& verb = args[1];
  const String& name = args[2];
  if (SameText(verb, u"create")) {
    TScOptions o = ParseScOptions(args, 3);
    if (!o.BinPath) Fail("sc create needs binPath= CMDLINE");
    TScHandles h;
    h.Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h.Manager) FailSc("OpenSCManager");
    String display = o.DisplayName.value_or(name);
    h.Service = CreateServiceW(h.Manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              o.Start ? StartTypeOf(*o.Start) : SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              o.BinPath->c_str());
    if (!h.Service) FailSc("CreateService");
    std::cout << "[SC] CreateService SUCCESS\n";
    return 0;
  }
  if (SameText(verb, u"config")) {
    TScOptions o = ParseScOptions(args, 3);
    TScHandles h;
    OpenSc(h, name, SC_MANAGER_CONNECT, SERVICE_CHANGE_CONFIG | SERVICE_QUERY_CONFIG);
    if (!ChangeServiceConfigW(h.Service, SERVICE_NO_CHANGE, o.Start ? StartTypeOf(*o.Start) : SERVICE_NO_CHANGE,
                             SERVICE_NO_CHANGE, o.BinPath ? o.BinPath->c_str() : nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, o.DisplayName ? o.DisplayName->c_str() : nullptr))
      FailSc("ChangeServiceConfig");
    std::cout << "[SC] ChangeServiceConfig SUCCESS\n";
    return 0;
  }
  if (args.size() > 3) Fail("too many arguments");
  if (SameText(verb, u"query")) {
    TScHandles h;
    OpenSc(h, name, SC_MANAGER_CONNECT, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    QUERY_SERVICE_CONFIGW config;
    if (!QueryServiceConfigW(h.Service, &config)) FailSc("QueryServiceConfig");
    std::cout << "SERVICE_NAME: " << Utf8(name) << "\n"
              << "DISPLAY_NAME: " << Utf8(config.lpDisplayName) << "\n";
    PrintState(h.Service);
    std::cout << "START_TYPE: " << config.dwStartType << "  " << StartTypeName(config.dwStartType) << "\n"
              << "BINARY_PATH_NAME: " << Utf8(config.lpBinaryPathName) << "\n";
    return 0;
  }
  if (SameText(verb, u"start")) {
    TScHandles h;
    OpenSc(h, name, SC_MANAGER_CONNECT, SERVICE_START | SERVICE_QUERY_STATUS);
    if (!StartServiceW(h.Service, 0, nullptr)) FailSc("StartService");
    PrintState(h.Service);
    return 0;
  }
  if (SameText(verb, u"stop")) {
    TScHandles h;
    OpenSc(h, name, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status;
    if (!ControlService(h.Service, SERVICE_CONTROL_STOP, &status)) FailSc("ControlService");
    // Scripts go on once the process has gone (within ten seconds).
    DWORD start = GetTickCount();
    while (QueryServiceStatus(h.Service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount() - start < 10000)
      Sleep(50);
    PrintState(h.Service);
    return 0;
  }
  if (SameText(verb, u"delete")) {
    TScHandles h;
    OpenSc(h, name, SC_MANAGER_ALL_ACCESS, DELETE_ACCESS);
    if (!DeleteService(h.Service)) FailSc("DeleteService");
    std::cout << "[SC] DeleteService SUCCESS\n";
    return 0;
  }
  Fail("unknown sc command " + Q(verb));
}

// ---- window ----

int WindowCommand(const std::vector<String>& args) {
  if (args.size() < 2) Fail("missing window command");
  if (SameText(args[1], u"list") && args.size() == 2) {
    for (const TTopLevelWindow& w : ListTopLevelWindows())
      std::cout << Utf8(w.ClassName) << "  " << w.ProcessId << "  " << (w.Alive ? "alive" : "gone") << "\n";
    return 0;
  }
  if (SameText(args[1], u"close") && args.size() == 3) {
    HWND hwnd = FindWindowW(args[2].c_str());
    if (!hwnd) Fail("no window of class " + Q(args[2]));
    if (!PostMessageW(hwnd, WM_CLOSE, 0, 0)) Fail("cannot close the window of class " + Q(args[2]));
    return 0;
  }
  Fail("usage: window list | window close CLASS");
}

int Run(const std::vector<String>& args) {
  if (args.empty()) Fail("missing command");
  const String& area = args[0];
  if (SameText(area, u"reg")) {
    if (args.size() < 2) Fail("missing reg command");
    if (SameText(args[1], u"query")) return RegQuery(args);
    if (SameText(args[1], u"add")) return RegAdd(args);
    if (SameText(args[1], u"delete")) return RegDelete(args);
    Fail("unknown reg command " + Q(args[1]));
  }
  if (SameText(area, u"sc")) {
    if (args.size() < 2) Fail("missing sc command");
    return ScCommand(args);
  }
  if (SameText(area, u"window")) return WindowCommand(args);
  Fail("unknown command " + Q(area));
}

}  // namespace

int main(int argc, char** argv) {
  PlatformInit();
  std::vector<String> args;
  for (int i = 1; i < argc; ++i) args.push_back(Utf8ToString(argv[i]));
  if (!args.empty() && (args[0] == u"-h" || args[0] == u"--help" || args[0] == u"/?")) {
    std::cout << kUsage;
    return 0;
  }
  try {
    return Run(args);
  } catch (const TUsageError& e) {
    std::cerr << "instkit-sys: " << e.Message << "\n";
    if (args.empty() || e.Message.starts_with("missing") || e.Message.starts_with("unknown")) std::cerr << kUsage;
  } catch (const Exception& e) {
    std::cerr << "instkit-sys: " << Utf8(e.Message()) << "\n";
  }
  return 1;
}
