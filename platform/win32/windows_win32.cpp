// Windows and messages through the system's queues: every thread's own queue, the
// installer's controls as real windows, other processes' top-level windows found by class.
// A worker's synchronous call waits in a list of this process; the message posted to the
// main thread only wakes it, so a message loop that is not ours (the installer's) loses no
// call: the next CheckSynchronize or DispatchMessageW on the main thread runs it.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "rtl/win32/win32_util.h"

namespace platform {

namespace {

// Wakes the main thread for a worker's synchronous call (the list below holds the call).
constexpr UINT WM_INSTKIT_SYNCHRONIZE = WM_APP + 0x3FE;

::HWND Sys(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }
HWND Own(::HWND hwnd) { return reinterpret_cast<HWND>(hwnd); }

MSG FromSystem(const ::MSG& m) {
  MSG r;
  r.hwnd = Own(m.hwnd);
  r.message = m.message;
  r.wParam = m.wParam;
  r.lParam = m.lParam;
  r.time = m.time;
  r.pt.x = m.pt.x;
  r.pt.y = m.pt.y;
  return r;
}

::MSG ToSystem(const MSG& m) {
  ::MSG r{};
  r.hwnd = Sys(m.hwnd);
  r.message = m.message;
  r.wParam = m.wParam;
  r.lParam = m.lParam;
  r.time = m.time;
  r.pt.x = m.pt.x;
  r.pt.y = m.pt.y;
  return r;
}

std::atomic<DWORD> gMainThread{0};

const bool gMainThreadRecorded = [] {
  DWORD none = 0;
  gMainThread.compare_exchange_strong(none, ::GetCurrentThreadId());
  return true;
}();

// ---- Synchronous calls ----

struct TSyncCall {
  const std::function<void()>* Method;
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  std::exception_ptr Error;
};

std::mutex gSyncLock;
std::deque<TSyncCall*> gPendingSync;

// Takes the waiting calls and their wake-up messages together (a worker adds both under
// the same lock), so no wake-up outlives its call; on the main thread only.
std::deque<TSyncCall*> TakePendingSyncCalls() {
  std::lock_guard<std::mutex> guard(gSyncLock);
  ::MSG m;
  while (::PeekMessageW(&m, reinterpret_cast<::HWND>(-1), WM_INSTKIT_SYNCHRONIZE, WM_INSTKIT_SYNCHRONIZE, PM_REMOVE)) {
  }
  std::deque<TSyncCall*> calls;
  calls.swap(gPendingSync);
  return calls;
}

bool RunPendingSyncCalls() {
  const std::deque<TSyncCall*> calls = TakePendingSyncCalls();
  for (TSyncCall* call : calls) {
    std::exception_ptr error;
    try {
      (*call->Method)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(call->Lock);
      call->Error = error;
      call->Finished = true;
    }
    call->Done.notify_all();
  }
  return !calls.empty();
}

// ---- Waits ----

// An event per thread that waits for messages or for its condition, set by WakeMessageWait.
std::mutex gWakeLock;
std::map<DWORD, ::HANDLE> gWakeEvents;

::HANDLE WakeEventOf(DWORD threadId) {
  std::lock_guard<std::mutex> guard(gWakeLock);
  ::HANDLE& event = gWakeEvents[threadId];
  if (!event) event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

bool MessageWaits() {
  ::MSG m;
  return ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

}  // namespace

void SetMainThread() { gMainThread = ::GetCurrentThreadId(); }
DWORD MainThreadId() { return gMainThread; }
bool IsMainThread() { return gMainThread == ::GetCurrentThreadId(); }

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (::PostMessageW(Sys(hwnd), msg, wParam, lParam)) return TRUE;
  SetLastError(hwnd ? ERROR_INVALID_WINDOW_HANDLE : static_cast<DWORD>(Win32::LastError()));
  return FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::PostThreadMessageW(threadId, msg, wParam, lParam)) return TRUE;
  SetLastError(static_cast<DWORD>(Win32::LastError()));
  return FALSE;
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd || !::IsWindow(Sys(hwnd))) return 0;
  return ::SendMessageW(Sys(hwnd), msg, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  ::MSG m;
  if (!::PeekMessageW(&m, Sys(hwnd), filterMin, filterMax, removeMsg)) return FALSE;
  if (msg) *msg = FromSystem(m);
  return TRUE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  ::MSG m;
  const BOOL r = ::GetMessageW(&m, Sys(hwnd), filterMin, filterMax);
  if (r == -1) {
    SetLastError(static_cast<DWORD>(Win32::LastError()));
    return FALSE;
  }
  if (msg) *msg = FromSystem(m);
  return r;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  const ::MSG m = ToSystem(*msg);
  return ::TranslateMessage(&m);
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->hwnd == nullptr) {
    if (msg->message == WM_INSTKIT_SYNCHRONIZE && IsMainThread()) RunPendingSyncCalls();
    return 0;
  }
  const ::MSG m = ToSystem(*msg);
  return ::DispatchMessageW(&m);
}

// The system counts no queue: the posted messages are taken out, counted and posted again
// in their order (for tests and diagnostics).
size_t PendingMessageCount() {
  std::vector<::MSG> taken;
  ::MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_POSTMESSAGE)) taken.push_back(m);
  for (const ::MSG& t : taken) {
    if (t.message == WM_QUIT)
      ::PostQuitMessage(static_cast<int>(t.wParam));
    else if (t.hwnd)
      ::PostMessageW(t.hwnd, t.message, t.wParam, t.lParam);
    else
      ::PostThreadMessageW(::GetCurrentThreadId(), t.message, t.wParam, t.lParam);
  }
  return taken.size();
}

bool WaitForMessageOr(DWORD milliseconds, const std::function<bool()>& ready) {
  ::HANDLE wake = WakeEventOf(::GetCurrentThreadId());
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    if (ready()) return MessageWaits();
    DWORD remaining = INFINITE;
    if (milliseconds != INFINITE) {
      const ULONGLONG now = ::GetTickCount64();
      remaining = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    const DWORD r = ::MsgWaitForMultipleObjectsEx(1, &wake, remaining, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0 + 1) return true;
    if (r != WAIT_OBJECT_0) return MessageWaits();  // the time is up
  }
}

void WakeMessageWait(DWORD threadId) { ::SetEvent(WakeEventOf(threadId)); }

void Synchronize(const std::function<void()>& method) {
  (void)gMainThreadRecorded;
  const DWORD mainThread = gMainThread;
  if (mainThread == 0 || mainThread == ::GetCurrentThreadId()) {
    method();
    return;
  }
  TSyncCall call;
  call.Method = &method;
  {
    std::lock_guard<std::mutex> guard(gSyncLock);
    gPendingSync.push_back(&call);
    // A thread gets its queue with its first window call; until then the wake-up event
    // alone reaches it.
    ::PostThreadMessageW(mainThread, WM_INSTKIT_SYNCHRONIZE, 0, 0);
  }
  WakeMessageWait(mainThread);
  {
    std::unique_lock<std::mutex> lock(call.Lock);
    call.Done.wait(lock, [&call] { return call.Finished; });
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize() { return IsMainThread() && RunPendingSyncCalls(); }

// ---- Windows ----

BOOL DestroyWindow(HWND hwnd) {
  if (::DestroyWindow(Sys(hwnd))) return TRUE;
  SetLastError(static_cast<DWORD>(Win32::LastError()));
  return FALSE;
}

BOOL IsWindow(HWND hwnd) { return hwnd && ::IsWindow(Sys(hwnd)) ? TRUE : FALSE; }

String GetClassNameW(HWND hwnd) {
  wchar_t name[257];
  const int n = hwnd ? ::GetClassNameW(Sys(hwnd), name, 257) : 0;
  return n > 0 ? Win32::S(name, static_cast<size_t>(n)) : String();
}

// By the messages, so that another process's control answers too.
String GetWindowTextW(HWND hwnd) {
  if (!IsWindow(hwnd)) return String();
  const LRESULT length = ::SendMessageW(Sys(hwnd), WM_GETTEXTLENGTH, 0, 0);
  if (length <= 0) return String();
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  const LRESULT n = ::SendMessageW(Sys(hwnd), WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  return Win32::S(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

BOOL SetWindowTextW(HWND hwnd, StringView text) {
  const String t(text);
  if (IsWindow(hwnd) && ::SetWindowTextW(Sys(hwnd), Win32::W(t))) return TRUE;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmdShow) { return IsWindow(hwnd) && ::ShowWindow(Sys(hwnd), cmdShow) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) { return IsWindow(hwnd) && ::IsWindowVisible(Sys(hwnd)) ? TRUE : FALSE; }

HWND FindWindowW(const char16_t* className, const char16_t* /*windowName*/) {
  if (!className) return nullptr;
  return Own(::FindWindowW(Win32::W(className), nullptr));
}

int MessageBoxW(HWND owner, StringView text, StringView caption, UINT type) {
  const String t(text), c(caption);
  return ::MessageBoxW(Sys(owner), Win32::W(t), Win32::W(c), type);
}

// A service's (or a locked) window station shows nothing.
bool DesktopAvailable(StringView /*displayName*/) {
  USEROBJECTFLAGS flags{};
  ::HWINSTA station = ::GetProcessWindowStation();
  if (!station || !::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace platform
