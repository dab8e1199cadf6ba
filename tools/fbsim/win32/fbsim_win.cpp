// Stand-in for a Firebird (or InterBase) server and its guardian on Windows. The program's
// own file name picks the part and the names: fbserver.exe / ibserver.exe is the server,
// fbguard.exe / ibguard.exe the guardian; an "ib" name takes InterBase's window classes
// and service names.
//   -a    application: a top-level window of the part's class, ended by WM_CLOSE. While a
//         window of that class exists a second instance ends at once, as the real one does.
//   else  a service of its own process (the installation registers it with -s), until the
//         service manager stops it.
// The guardian keeps the server running (the server beside it with -a, or the server's
// service) and ends it when it is stopped itself.
#include <windows.h>

#include <cwctype>
#include <string>

namespace {

struct TNames {
  const wchar_t* ServerExe;
  const wchar_t* ServerClass;
  const wchar_t* GuardClass;
  const wchar_t* ServerService;
  const wchar_t* GuardService;
};

const TNames kFirebird{L"fbserver.exe", L"FB_Server", L"FB_Guard", L"FirebirdServerDefaultInstance",
                       L"FirebirdGuardianDefaultInstance"};
const TNames kInterBase{L"ibserver.exe", L"IB_Server", L"IB_Guard", L"InterBaseServer", L"InterBaseGuardian"};

const TNames* gNames = nullptr;
bool gGuardian = false;
std::wstring gBinDir;  // with its trailing delimiter

// Waits of the guardian: how often it looks at the server, how long a server may take to end.
constexpr DWORD kWatchInterval = 500;
constexpr DWORD kEndTimeout = 10000;

bool ReadOwnName() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return false;
  const std::wstring path(buffer, n);
  const size_t slash = path.find_last_of(L"\\/");
  gBinDir = path.substr(0, slash + 1);
  std::wstring name = path.substr(slash + 1);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  if (name == L"fbserver.exe" || name == L"fbguard.exe") gNames = &kFirebird;
  else if (name == L"ibserver.exe" || name == L"ibguard.exe") gNames = &kInterBase;
  else return false;
  gGuardian = name.find(L"guard") != std::wstring::npos;
  return true;
}

// ---- application ---------------------------------------------------------------------

PROCESS_INFORMATION gChild{};  // the guardian's server

void StartChild() {
  const std::wstring exe = gBinDir + gNames->ServerExe;
  std::wstring commandLine = L"\"" + exe + L"\" -a";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &gChild))
    gChild = PROCESS_INFORMATION{};
}

bool ChildRunning() { return gChild.hProcess && WaitForSingleObject(gChild.hProcess, 0) == WAIT_TIMEOUT; }

void ForgetChild() {
  if (gChild.hProcess) CloseHandle(gChild.hProcess);
  if (gChild.hThread) CloseHandle(gChild.hThread);
  gChild = PROCESS_INFORMATION{};
}

// Asks the server to close, and ends it when it has not within the limit.
void EndChild() {
  if (ChildRunning()) {
    if (HWND server = FindWindowW(gNames->ServerClass, nullptr)) PostMessageW(server, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(gChild.hProcess, kEndTimeout) == WAIT_TIMEOUT) {
      TerminateProcess(gChild.hProcess, 1);
      WaitForSingleObject(gChild.hProcess, kEndTimeout);
    }
  }
  ForgetChild();
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      // the guardian's job: a server that ended is started again
      if (!ChildRunning()) {
        ForgetChild();
        StartChild();
      }
      return 0;
    case WM_CLOSE:
      if (gGuardian) {
        KillTimer(hwnd, 1);
        EndChild();
      }
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

int RunApplication() {
  const wchar_t* windowClass = gGuardian ? gNames->GuardClass : gNames->ServerClass;
  if (FindWindowW(windowClass, nullptr)) return 255;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = windowClass;
  if (!RegisterClassW(&wc)) return 254;
  // hidden, as the real server sits in the notification area
  HWND hwnd = CreateWindowExW(0, windowClass, windowClass, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
  if (!hwnd) return 253;
  if (gGuardian) {
    StartChild();
    SetTimer(hwnd, 1, kWatchInterval, nullptr);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// ---- service -------------------------------------------------------------------------

SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
HANDLE gStopEvent = nullptr;

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : kEndTimeout;
  SetServiceStatus(gStatusHandle, &status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      SetEvent(gStopEvent);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The server's service state as the manager reports it; 0 when it cannot be read.
DWORD ServerServiceState(SC_HANDLE server) {
  SERVICE_STATUS status{};
  return server && QueryServiceStatus(server, &status) ? status.dwCurrentState : 0;
}

// The guardian's service: starts the server's service whenever it is stopped, and stops it
// (waiting up to the limit) when the guardian is stopped.
void GuardServerService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE server = manager ? OpenServiceW(manager, gNames->ServerService,
                                            SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS)
                             : nullptr;
  do {
    if (ServerServiceState(server) == SERVICE_STOPPED) StartServiceW(server, 0, nullptr);
  } while (WaitForSingleObject(gStopEvent, kWatchInterval) == WAIT_TIMEOUT);
  if (ServerServiceState(server) == SERVICE_RUNNING) {
    SERVICE_STATUS status{};
    ControlService(server, SERVICE_CONTROL_STOP, &status);
    for (DWORD waited = 0; waited < kEndTimeout && ServerServiceState(server) != SERVICE_STOPPED; waited += 100)
      Sleep(100);
  }
  if (server) CloseServiceHandle(server);
  if (manager) CloseServiceHandle(manager);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  const wchar_t* name = gGuardian ? gNames->GuardService : gNames->ServerService;
  gStatusHandle = RegisterServiceCtrlHandlerExW(name, ControlHandler, nullptr);
  if (!gStatusHandle) return;
  Report(SERVICE_RUNNING);
  if (gGuardian) GuardServerService();
  else WaitForSingleObject(gStopEvent, INFINITE);
  Report(SERVICE_STOPPED);
}

int RunService() {
  gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::wstring name = gGuardian ? gNames->GuardService : gNames->ServerService;
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
  // fails when the service manager did not start this process
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (!ReadOwnName()) return 2;
  for (int i = 1; i < argc; ++i)
    if (std::wstring(argv[i]) == L"-a") return RunApplication();
  return RunService();
}
