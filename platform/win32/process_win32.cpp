// Win32 processes: CreateProcessW, the system's exit codes and waits, ShellExecuteExW.
//
// Exit codes are the system's 32-bit values as they are (a tool's "exit 255" reads 255).
// A child gets exactly the standard streams it is given (a list of handles to inherit, so
// no pipe of another thread leaks into it); quiet and detached children get the NUL
// device. TerminateProcessById closes the process's top-level windows (WM_CLOSE), and ends
// a process that has none.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/process.h"
#include "platform/sysinfo.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace {

using Win32::THandle;

BOOL Failed() {
  SetLastError(static_cast<DWORD>(Win32::LastError()));
  return FALSE;
}

// The NUL device, for a child that gets no standard streams.
::HANDLE OpenNul() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

// This process's environment with the settings applied: NAME=VALUE sets, NAME alone
// removes. Sorted without letter case, as the system keeps it.
std::vector<wchar_t> ChildEnvironment(const std::vector<String>& settings) {
  std::vector<String> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.push_back(Win32::S(p));
    ::FreeEnvironmentStringsW(block);
  }
  for (const String& setting : settings) {
    const size_t equals = setting.find(u'=', 1);
    const String name = setting.substr(0, equals) + u"=";
    std::erase_if(entries, [&](const String& old) { return old.size() >= name.size() && SameText(old.substr(0, name.size()), name); });
    if (equals != String::npos) entries.push_back(setting);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const String& a, const String& b) { return CompareText(a, b) < 0; });
  std::vector<wchar_t> block;
  for (const String& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct TStreams {
  ::HANDLE Input = nullptr, Output = nullptr, Error = nullptr;
};

// Starts the command line with exactly these standard streams (inheritable handles) and
// no other handle of ours.
bool Launch(const String& commandLine, const String& directory, DWORD flags, const TStreams& streams,
            const std::vector<wchar_t>* environment, ::PROCESS_INFORMATION& pi) {
  std::vector<::HANDLE> inherited;
  for (::HANDLE h : {streams.Input, streams.Output, streams.Error})
    if (h && h != INVALID_HANDLE_VALUE && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
      inherited.push_back(h);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed = !inherited.empty() && ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                            inherited.size() * sizeof(::HANDLE), nullptr, nullptr);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = streams.Input;
  si.StartupInfo.hStdOutput = streams.Output;
  si.StartupInfo.hStdError = streams.Error;
  if (listed) si.lpAttributeList = list;
  String line = commandLine;  // the call may write into it
  const BOOL ok = ::CreateProcessW(nullptr, Win32::W(line.data()), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                   flags | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                   environment ? const_cast<wchar_t*>(environment->data()) : nullptr,
                                   directory.empty() ? nullptr : Win32::W(directory), &si.StartupInfo, &pi);
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(list);
  ::SetLastError(error);
  return ok != FALSE;
}

// Our own standard streams as a child inherits them: duplicates that can be inherited.
struct TOwnStreams {
  THandle Input, Output, Error;
  TOwnStreams() {
    Input.Reset(Duplicate(STD_INPUT_HANDLE));
    Output.Reset(Duplicate(STD_OUTPUT_HANDLE));
    Error.Reset(Duplicate(STD_ERROR_HANDLE));
  }
  static ::HANDLE Duplicate(DWORD which) {
    ::HANDLE own = ::GetStdHandle(which);
    ::HANDLE copy = nullptr;
    if (!own || own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
      return nullptr;
    return copy;
  }
  TStreams Streams() const { return {Input.Get(), Output.Get(), Error.Get()}; }
};

// Starts a command line as CreateProcessW does below, with standard streams to match flags.
bool Start(const String& commandLine, const String& directory, DWORD flags, ::PROCESS_INFORMATION& pi) {
  if (flags & (CREATE_NO_WINDOW | DETACHED_PROCESS)) {
    THandle nul(OpenNul());
    return Launch(commandLine, directory, flags, {nul.Get(), nul.Get(), nul.Get()}, nullptr, pi);
  }
  TOwnStreams own;
  return Launch(commandLine, directory, flags, own.Streams(), nullptr, pi);
}

::BOOL CALLBACK CloseWindowOfProcess(::HWND hwnd, ::LPARAM lParam) {
  auto* target = reinterpret_cast<std::pair<DWORD, bool>*>(lParam);
  ::DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid == target->first && ::IsWindowVisible(hwnd) && !::GetWindow(hwnd, GW_OWNER)) {
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    target->second = true;
  }
  return TRUE;
}

}  // namespace

BOOL CreateProcessW(const char16_t* applicationName, const char16_t* commandLine, BOOL /*inheritHandles*/,
                    DWORD creationFlags, const char16_t* currentDirectory, const STARTUPINFOW* /*startupInfo*/,
                    PROCESS_INFORMATION* processInformation) {
  String line = commandLine ? String(commandLine) : String();
  if (applicationName && *applicationName)
    line = QuoteCommandLineArg(applicationName) + (line.empty() ? String() : u" " + line);
  ::PROCESS_INFORMATION pi{};
  if (!Start(line, currentDirectory ? String(currentDirectory) : String(), creationFlags, pi)) return Failed();
  if (processInformation) {
    processInformation->hProcess = pi.hProcess;
    processInformation->hThread = pi.hThread;
    processInformation->dwProcessId = pi.dwProcessId;
    processInformation->dwThreadId = pi.dwThreadId;
  } else {
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  ::DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return Failed();
  if (exitCode) *exitCode = code;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE process, DWORD milliseconds) {
  const DWORD r = ::WaitForSingleObject(process, milliseconds);
  if (r == WAIT_FAILED) Failed();
  return r;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  return ::TerminateProcess(process, exitCode) ? TRUE : Failed();
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ::CloseHandle(handle) ? TRUE : Failed();
}

DWORD SpawnDetached(StringView commandLine, StringView currentDirectory) {
  ::PROCESS_INFORMATION pi{};
  if (!Start(String(commandLine), String(currentDirectory), DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, pi)) {
    Failed();
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

intptr_t ShellExecuteW(HWND owner, const char16_t* operation, const char16_t* file, const char16_t* parameters,
                       const char16_t* directory, int showCmd) {
  if (operation && *operation && String(operation) != u"open") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SE_ERR_NOASSOC;
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = reinterpret_cast<::HWND>(owner);
  info.lpVerb = L"open";
  info.lpFile = Win32::W(file ? file : u"");
  info.lpParameters = parameters && *parameters ? Win32::W(parameters) : nullptr;
  info.lpDirectory = directory && *directory ? Win32::W(directory) : nullptr;
  info.nShow = showCmd;
  if (::ShellExecuteExW(&info)) return reinterpret_cast<intptr_t>(info.hInstApp) > 32 ? reinterpret_cast<intptr_t>(info.hInstApp) : 42;
  const DWORD error = ::GetLastError();
  SetLastError(error ? error : ERROR_GEN_FAILURE);
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    default: return SE_ERR_NOASSOC;
  }
}

bool ProcessAlive(DWORD pid) {
  if (pid == 0) return false;
  THandle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h.Valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's, alive
  return ::WaitForSingleObject(h.Get(), 0) == WAIT_TIMEOUT;
}

bool TerminateProcessById(DWORD pid) {
  if (!ProcessAlive(pid)) return false;
  std::pair<DWORD, bool> target{pid, false};
  ::EnumWindows(CloseWindowOfProcess, reinterpret_cast<::LPARAM>(&target));
  if (target.second) return true;
  THandle h(::OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  return h.Valid() && ::TerminateProcess(h.Get(), 1);
}

// ---- Piped processes ----

struct TPipedProcess::TState {
  THandle Process;
  THandle Input;   // our end of the child's standard input
  THandle Output;  // our end of the child's merged output
  DWORD Pid = 0;
};

TPipedProcess::TPipedProcess() : FState(std::make_unique<TState>()) {}

TPipedProcess::~TPipedProcess() {
  CloseInput();
  if (FState->Process.Valid() && ::WaitForSingleObject(FState->Process.Get(), 0) == WAIT_TIMEOUT) {
    Kill();
    Wait();
  }
}

bool TPipedProcess::Start(const std::vector<String>& args, const std::vector<String>& environment,
                          StringView currentDirectory) {
  if (FState->Process.Valid() || args.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The system passes a command line only: each argument quoted so it comes back whole.
  String line;
  for (const String& a : args) line += (line.empty() ? String() : u" ") + QuoteCommandLineArg(a);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ::HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!::CreatePipe(&inputRead, &inputWrite, &inherit, 0)) return Failed();
  THandle childInput(inputRead), ownInput(inputWrite);
  if (!::CreatePipe(&outputRead, &outputWrite, &inherit, 0)) return Failed();
  THandle ownOutput(outputRead), childOutput(outputWrite);
  // Our ends stay ours.
  ::SetHandleInformation(ownInput.Get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(ownOutput.Get(), HANDLE_FLAG_INHERIT, 0);
  const std::vector<wchar_t> block = ChildEnvironment(environment);
  ::PROCESS_INFORMATION pi{};
  if (!Launch(line, String(currentDirectory), CREATE_NO_WINDOW, {childInput.Get(), childOutput.Get(), childOutput.Get()},
              &block, pi))
    return Failed();
  ::CloseHandle(pi.hThread);
  FState->Process.Reset(pi.hProcess);
  FState->Pid = pi.dwProcessId;
  FState->Input.Reset(ownInput.Release());
  FState->Output.Reset(ownOutput.Release());
  return true;
}

bool TPipedProcess::WriteInput(std::string_view data) {
  while (!data.empty()) {
    if (!FState->Input.Valid()) return false;
    ::DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 20));
    if (!::WriteFile(FState->Input.Get(), data.data(), chunk, &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

void TPipedProcess::CloseInput() { FState->Input.Reset(); }

ptrdiff_t TPipedProcess::ReadOutput(char* buffer, size_t size) {
  if (!FState->Output.Valid()) return 0;
  ::DWORD n = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
  if (!::ReadFile(FState->Output.Get(), buffer, chunk, &n, nullptr))
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<ptrdiff_t>(n);
}

DWORD TPipedProcess::Wait() {
  if (!FState->Process.Valid()) return static_cast<DWORD>(-1);
  ::WaitForSingleObject(FState->Process.Get(), INFINITE);
  ::DWORD code = static_cast<::DWORD>(-1);
  ::GetExitCodeProcess(FState->Process.Get(), &code);
  return code;
}

void TPipedProcess::Kill() {
  if (FState->Process.Valid()) ::TerminateProcess(FState->Process.Get(), 1);
}

DWORD TPipedProcess::ProcessId() const { return FState->Pid; }

}  // namespace platform
