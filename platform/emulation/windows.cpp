// Windows and messages as the emulation has them: per-thread queues, synchronous calls into
// the main thread, the built-in controls, other processes' top-level windows (pid files)
// and message boxes.
#include "platform/windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/backend.h"
#include "platform/emulation/host_windows.h"
#include "platform/emulation/prefix.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"

namespace platform {


namespace {

// ---- Queues ----

// Carries a worker's synchronous call; lParam points at a TSyncCall.
constexpr UINT WM_INSTKIT_SYNCHRONIZE = 0x03FE;

struct TQueue {
  std::mutex Lock;
  std::condition_variable Arrived;
  std::deque<MSG> Messages;
};

std::mutex gQueuesLock;
std::map<DWORD, std::shared_ptr<TQueue>> gQueues;
std::atomic<DWORD> gMainThread{0};

std::shared_ptr<TQueue> QueueOf(DWORD threadId) {
  std::lock_guard<std::mutex> guard(gQueuesLock);
  auto& queue = gQueues[threadId];
  if (!queue) queue = std::make_shared<TQueue>();
  return queue;
}

void Enqueue(DWORD threadId, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto queue = QueueOf(threadId);
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  {
    std::lock_guard<std::mutex> guard(queue->Lock);
    queue->Messages.push_back(m);
  }
  queue->Arrived.notify_all();
}

// The thread that runs the static initialisers is the main thread unless named otherwise.
const bool gMainThreadRecorded = [] {
  DWORD none = 0;
  gMainThread.compare_exchange_strong(none, GetCurrentThreadId());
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
std::set<TSyncCall*> gPendingSync;  // guards against a copied MSG being dispatched twice

void RunSyncCall(LPARAM lParam) {
  auto* call = reinterpret_cast<TSyncCall*>(lParam);
  {
    std::lock_guard<std::mutex> guard(gSyncLock);
    if (!gPendingSync.erase(call)) return;
  }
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

// ---- Windows of this process ----

enum TWindowKind { wkStatic, wkEdit, wkProgress };

struct TWindow {
  HWND Handle = nullptr;
  String ClassName;
  TWindowKind Kind = wkStatic;
  DWORD OwnerThread = 0;
  std::mutex Lock;
  bool Visible = true;
  String Text;
  int32_t SelStart = 0, SelEnd = 0;          // EDIT
  int32_t Min = 0, Max = 100, Pos = 0, Step = 10;  // progress bar
  TWindowListener Listener;
};

// Handles are 32-bit numbers, as the exports carry them: small ones for this process's
// windows, the high bit set for other processes'.
constexpr uint32_t kForeignBit = 0x80000000;
std::mutex gWindowsLock;
std::map<HWND, std::shared_ptr<TWindow>> gWindows;
uint32_t gNextHandle = 0x100;
std::vector<String> gForeignClasses;  // handle = kForeignBit | (index + 1)

std::shared_ptr<TWindow> FindOwnWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(gWindowsLock);
  auto it = gWindows.find(hwnd);
  return it == gWindows.end() ? nullptr : it->second;
}

LRESULT MakeLong(int32_t low, int32_t high) {
  return static_cast<LRESULT>((static_cast<uint32_t>(low) & 0xFFFF) | ((static_cast<uint32_t>(high) & 0xFFFF) << 16));
}

// -- EDIT: lines end with CR LF --

std::vector<int32_t> LineStarts(const String& text) {
  std::vector<int32_t> starts{0};
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u'\r' && text[i + 1] == u'\n') starts.push_back(static_cast<int32_t>(i + 2));
  return starts;
}

int32_t LineOfChar(const std::vector<int32_t>& starts, int32_t index) {
  auto it = std::upper_bound(starts.begin(), starts.end(), index);
  return static_cast<int32_t>(it - starts.begin()) - 1;
}

// Length of a line without its break.
int32_t LineLength(const String& text, const std::vector<int32_t>& starts, int32_t line) {
  int32_t end = line + 1 < static_cast<int32_t>(starts.size()) ? starts[line + 1] - 2 : static_cast<int32_t>(text.size());
  return end - starts[line];
}

LRESULT EditProc(TWindow& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  const int32_t length = static_cast<int32_t>(w.Text.size());
  switch (msg) {
    case EM_GETLINECOUNT:
      return static_cast<LRESULT>(LineStarts(w.Text).size());
    case EM_LINEINDEX: {
      auto starts = LineStarts(w.Text);
      int32_t line = static_cast<int32_t>(wParam);
      if (line == -1) line = LineOfChar(starts, w.SelEnd);
      if (line < 0 || line >= static_cast<int32_t>(starts.size())) return -1;
      return starts[line];
    }
    case EM_LINEFROMCHAR: {
      auto starts = LineStarts(w.Text);
      int32_t index = static_cast<int32_t>(wParam);
      if (index == -1) index = w.SelStart;
      return LineOfChar(starts, std::min(index, length));
    }
    case EM_LINELENGTH: {
      auto starts = LineStarts(w.Text);
      int32_t index = static_cast<int32_t>(wParam);
      if (index == -1) {
        // The unselected characters on the lines the selection touches.
        int32_t first = LineOfChar(starts, w.SelStart);
        int32_t last = LineOfChar(starts, w.SelEnd);
        if (w.SelStart == w.SelEnd) return LineLength(w.Text, starts, first);
        return (w.SelStart - starts[first]) + (starts[last] + LineLength(w.Text, starts, last) - w.SelEnd);
      }
      if (index < 0 || index > length) return 0;
      return LineLength(w.Text, starts, LineOfChar(starts, index));
    }
    case EM_GETSEL:
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(w.SelStart);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(w.SelEnd);
      return MakeLong(w.SelStart, w.SelEnd);
    case EM_SETSEL: {
      int32_t start = static_cast<int32_t>(wParam);
      int32_t end = static_cast<int32_t>(lParam);
      if (start == -1) {
        w.SelStart = w.SelEnd;  // deselect, the caret stays
        return 0;
      }
      if (end < 0 || end > length) end = length;
      start = std::clamp(start, 0, length);
      if (start > end) std::swap(start, end);
      w.SelStart = start;
      w.SelEnd = end;
      return 0;
    }
    case EM_REPLACESEL: {
      const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
      String insert = text ? String(text) : String();
      w.Text.replace(static_cast<size_t>(w.SelStart), static_cast<size_t>(w.SelEnd - w.SelStart), insert);
      w.SelStart += static_cast<int32_t>(insert.size());
      w.SelEnd = w.SelStart;
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT ProgressProc(TWindow& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto clampPos = [&w](int32_t pos) { return std::clamp(pos, std::min(w.Min, w.Max), std::max(w.Min, w.Max)); };
  int32_t previous = w.Pos;
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT old = MakeLong(w.Min, w.Max);
      if (msg == PBM_SETRANGE) {
        w.Min = static_cast<int32_t>(lParam & 0xFFFF);
        w.Max = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
      } else {
        w.Min = static_cast<int32_t>(wParam);
        w.Max = static_cast<int32_t>(lParam);
      }
      w.Pos = clampPos(w.Pos);
      return old;
    }
    case PBM_SETPOS:
      w.Pos = clampPos(static_cast<int32_t>(wParam));
      return previous;
    case PBM_DELTAPOS:
      w.Pos = clampPos(w.Pos + static_cast<int32_t>(wParam));
      return previous;
    case PBM_SETSTEP: {
      int32_t old = w.Step;
      w.Step = static_cast<int32_t>(wParam);
      return old;
    }
    case PBM_STEPIT:
      w.Pos += w.Step;
      if (w.Pos > w.Max) w.Pos = w.Min;  // starts over, as the control does
      w.Pos = clampPos(w.Pos);
      return previous;
    case PBM_GETRANGE:
      if (lParam) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = w.Min;
        range->iHigh = w.Max;
      }
      return wParam ? w.Min : w.Max;
    case PBM_GETPOS:
      return w.Pos;
    default:
      return 0;
  }
}

LRESULT WindowProc(TWindow& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT: {
      const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
      w.Text = text ? String(text) : String();
      w.SelStart = w.SelEnd = 0;
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char16_t*>(lParam);
      if (!buffer || wParam == 0) return 0;
      size_t count = std::min(w.Text.size(), static_cast<size_t>(wParam) - 1);
      w.Text.copy(buffer, count);
      buffer[count] = u'\0';
      return static_cast<LRESULT>(count);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w.Text.size());
    default:
      break;
  }
  if (w.Kind == wkEdit) return EditProc(w, msg, wParam, lParam);
  if (w.Kind == wkProgress) return ProgressProc(w, msg, wParam, lParam);
  return 0;
}

bool ChangesState(TWindowKind kind, UINT msg) {
  switch (msg) {
    case WM_SETTEXT:
    case WM_SHOWWINDOW:
      return true;
    case EM_SETSEL:
    case EM_REPLACESEL:
      return kind == wkEdit;
    case PBM_SETRANGE:
    case PBM_SETRANGE32:
    case PBM_SETPOS:
    case PBM_DELTAPOS:
    case PBM_STEPIT:
      return kind == wkProgress;
    default:
      return false;
  }
}

void Notify(TWindow& w, UINT msg) {
  TWindowListener listener;
  {
    std::lock_guard<std::mutex> guard(w.Lock);
    listener = w.Listener;
  }
  if (listener) listener(w.Handle, msg);
}

// ---- Windows of other processes ----

bool ValidClassName(StringView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c == u'/' || c == 0) return false;
  return true;
}

std::string WindowPidFile(StringView className) {
  return PrefixPathUtf8(u"run/windows/" + String(className) + u".pid");
}

DWORD ReadWindowPid(StringView className) { return ReadPidFile(WindowPidFile(className)); }

bool ForeignClass(HWND hwnd, String& className) {
  const uint32_t id = HwndToExport(hwnd);
  if (!(id & kForeignBit)) return false;
  std::lock_guard<std::mutex> guard(gWindowsLock);
  size_t index = (id & ~kForeignBit) - 1;
  if (index >= gForeignClasses.size()) return false;
  className = gForeignClasses[index];
  return true;
}

// The pid of a live foreign window, or 0.
DWORD ForeignPid(HWND hwnd) {
  String className;
  if (!ForeignClass(hwnd, className)) return 0;
  DWORD pid = ReadWindowPid(className);
  return pid && ProcessAlive(pid) ? pid : 0;
}

// ---- Message boxes ----

std::mutex gBoxLock;
TMessageBoxHandler gBoxHandler;

struct TButton {
  char Key;
  const char* Label;
  int Result;
};

std::vector<TButton> ButtonsOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{'o', "OK", IDOK}, {'c', "Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{'a', "Abort", IDABORT}, {'r', "Retry", IDRETRY}, {'i', "Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{'y', "Yes", IDYES}, {'n', "No", IDNO}, {'c', "Cancel", IDCANCEL}};
    case MB_YESNO: return {{'y', "Yes", IDYES}, {'n', "No", IDNO}};
    case MB_RETRYCANCEL: return {{'r', "Retry", IDRETRY}, {'c', "Cancel", IDCANCEL}};
    default: return {{'o', "OK", IDOK}};
  }
}

// The answer of a question nobody can see: the button that does nothing.
int NegativeAnswer(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL: return IDCANCEL;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDOK;
  }
}

std::string ConsoleText(StringView text) {
  return StringToUtf8(StringReplace(text, u"\r\n", u"\n"));
}

int DefaultMessageBox(StringView text, StringView caption, UINT type) {
  std::cerr << (caption.empty() ? std::string() : ConsoleText(caption) + ": ") << ConsoleText(text) << std::endl;
  std::vector<TButton> buttons = ButtonsOf(type);
  if (buttons.size() == 1) return IDOK;
  if (!backend::StdinIsTerminal()) return NegativeAnswer(type);
  for (;;) {
    std::string prompt;
    for (const TButton& b : buttons) prompt += std::string(prompt.empty() ? "" : "/") + b.Label + " (" + b.Key + ")";
    std::cerr << prompt << "? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return NegativeAnswer(type);
    if (answer.empty()) continue;
    char key = static_cast<char>(std::tolower(static_cast<unsigned char>(answer[0])));
    for (const TButton& b : buttons)
      if (b.Key == key) return b.Result;
  }
}

}  // namespace

// ---- Queues ----

void SetMainThread() { gMainThread = GetCurrentThreadId(); }
DWORD MainThreadId() { return gMainThread; }
bool IsMainThread() { return gMainThread == GetCurrentThreadId(); }

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) {
    Enqueue(GetCurrentThreadId(), 0, msg, wParam, lParam);
    return TRUE;
  }
  if (auto w = FindOwnWindow(hwnd)) {
    Enqueue(w->OwnerThread, hwnd, msg, wParam, lParam);
    return TRUE;
  }
  if (DWORD pid = ForeignPid(hwnd)) {
    if (msg == WM_CLOSE) TerminateProcessById(pid);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Enqueue(threadId, 0, msg, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Enqueue(GetCurrentThreadId(), 0, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (auto w = FindOwnWindow(hwnd)) {
    LRESULT result;
    {
      std::lock_guard<std::mutex> guard(w->Lock);
      result = WindowProc(*w, msg, wParam, lParam);
    }
    if (ChangesState(w->Kind, msg)) Notify(*w, msg);
    return result;
  }
  if (DWORD pid = ForeignPid(hwnd))
    if (msg == WM_CLOSE) TerminateProcessById(pid);
  return 0;
}

namespace {

bool Matches(const MSG& m, HWND hwnd, UINT filterMin, UINT filterMax) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return m.message >= filterMin && m.message <= filterMax;
}

}  // namespace

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  auto queue = QueueOf(GetCurrentThreadId());
  std::lock_guard<std::mutex> guard(queue->Lock);
  for (auto it = queue->Messages.begin(); it != queue->Messages.end(); ++it) {
    if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
    if (msg) *msg = *it;
    if (removeMsg & PM_REMOVE) queue->Messages.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  auto queue = QueueOf(GetCurrentThreadId());
  std::unique_lock<std::mutex> lock(queue->Lock);
  for (;;) {
    for (auto it = queue->Messages.begin(); it != queue->Messages.end(); ++it) {
      if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
      MSG m = *it;
      queue->Messages.erase(it);
      if (msg) *msg = m;
      return m.message == WM_QUIT ? FALSE : TRUE;
    }
    queue->Arrived.wait(lock);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->hwnd == 0) {
    if (msg->message == WM_INSTKIT_SYNCHRONIZE) RunSyncCall(msg->lParam);
    return 0;
  }
  if (FindOwnWindow(msg->hwnd)) return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  return 0;
}

size_t PendingMessageCount() {
  auto queue = QueueOf(GetCurrentThreadId());
  std::lock_guard<std::mutex> guard(queue->Lock);
  return queue->Messages.size();
}

bool WaitForMessageOr(DWORD milliseconds, const std::function<bool()>& ready) {
  auto queue = QueueOf(GetCurrentThreadId());
  std::unique_lock<std::mutex> lock(queue->Lock);
  auto done = [&] { return !queue->Messages.empty() || ready(); };
  if (milliseconds == INFINITE)
    queue->Arrived.wait(lock, done);
  else
    queue->Arrived.wait_for(lock, std::chrono::milliseconds(milliseconds), done);
  return !queue->Messages.empty();
}

void WakeMessageWait(DWORD threadId) {
  auto queue = QueueOf(threadId);
  { std::lock_guard<std::mutex> guard(queue->Lock); }  // a waiter between its check and its sleep sees it
  queue->Arrived.notify_all();
}

// ---- Synchronous calls ----

void Synchronize(const std::function<void()>& method) {
  (void)gMainThreadRecorded;
  DWORD mainThread = gMainThread;
  if (mainThread == 0 || mainThread == GetCurrentThreadId()) {
    method();
    return;
  }
  TSyncCall call;
  call.Method = &method;
  {
    std::lock_guard<std::mutex> guard(gSyncLock);
    gPendingSync.insert(&call);
  }
  Enqueue(mainThread, 0, WM_INSTKIT_SYNCHRONIZE, 0, reinterpret_cast<LPARAM>(&call));
  {
    std::unique_lock<std::mutex> lock(call.Lock);
    call.Done.wait(lock, [&call] { return call.Finished; });
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize() {
  if (!IsMainThread()) return false;
  auto queue = QueueOf(GetCurrentThreadId());
  std::vector<LPARAM> calls;
  {
    std::lock_guard<std::mutex> guard(queue->Lock);
    for (auto it = queue->Messages.begin(); it != queue->Messages.end();) {
      if (it->hwnd == 0 && it->message == WM_INSTKIT_SYNCHRONIZE) {
        calls.push_back(it->lParam);
        it = queue->Messages.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (LPARAM call : calls) RunSyncCall(call);
  return !calls.empty();
}

// ---- Windows of this process ----

HWND CreateControl(StringView className, StringView windowText) {
  auto w = std::make_shared<TWindow>();
  if (SameText(className, u"STATIC"))
    w->Kind = wkStatic;
  else if (SameText(className, u"EDIT"))
    w->Kind = wkEdit;
  else if (SameText(className, u"msctls_progress32"))
    w->Kind = wkProgress;
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  w->ClassName = String(className);
  w->Text = String(windowText);
  w->OwnerThread = GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(gWindowsLock);
  w->Handle = HwndFromExport(gNextHandle++);
  if (gNextHandle >= kForeignBit) gNextHandle = 0x100;  // not reached in practice
  gWindows[w->Handle] = w;
  return w->Handle;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<TWindow> w;
  {
    std::lock_guard<std::mutex> guard(gWindowsLock);
    auto it = gWindows.find(hwnd);
    if (it == gWindows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    w = it->second;
    gWindows.erase(it);
  }
  Notify(*w, WM_DESTROY);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindOwnWindow(hwnd) || ForeignPid(hwnd) ? TRUE : FALSE; }

String GetClassNameW(HWND hwnd) {
  if (auto w = FindOwnWindow(hwnd)) return w->ClassName;
  String className;
  if (ForeignClass(hwnd, className)) return className;
  return String();
}

String GetWindowTextW(HWND hwnd) {
  auto w = FindOwnWindow(hwnd);
  if (!w) return String();
  std::lock_guard<std::mutex> guard(w->Lock);
  return w->Text;
}

BOOL SetWindowTextW(HWND hwnd, StringView text) {
  if (!FindOwnWindow(hwnd)) return FALSE;
  String copy(text);
  return static_cast<BOOL>(SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())));
}

BOOL ShowWindow(HWND hwnd, int cmdShow) {
  auto w = FindOwnWindow(hwnd);
  if (!w) return FALSE;
  bool before;
  {
    std::lock_guard<std::mutex> guard(w->Lock);
    before = w->Visible;
    w->Visible = cmdShow != SW_HIDE;
  }
  Notify(*w, WM_SHOWWINDOW);
  return before ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (auto w = FindOwnWindow(hwnd)) {
    std::lock_guard<std::mutex> guard(w->Lock);
    return w->Visible ? TRUE : FALSE;
  }
  return ForeignPid(hwnd) ? TRUE : FALSE;
}

void SetWindowListener(HWND hwnd, TWindowListener listener) {
  if (auto w = FindOwnWindow(hwnd)) {
    std::lock_guard<std::mutex> guard(w->Lock);
    w->Listener = std::move(listener);
  }
}

// ---- Windows of other processes ----

HWND FindWindowW(const char16_t* className, const char16_t* /*windowName*/) {
  String name = className ? String(className) : String();
  if (!ValidClassName(name)) return 0;
  DWORD pid = ReadWindowPid(name);
  if (!pid || !ProcessAlive(pid)) return 0;
  std::lock_guard<std::mutex> guard(gWindowsLock);
  auto it = std::find(gForeignClasses.begin(), gForeignClasses.end(), name);
  if (it == gForeignClasses.end()) it = gForeignClasses.insert(gForeignClasses.end(), name);
  return HwndFromExport(kForeignBit | static_cast<uint32_t>(it - gForeignClasses.begin() + 1));
}

void AnnounceWindow(StringView className) {
  if (!ValidClassName(className)) throw EArgumentException(Format(u"Invalid window class name \"%s\"", {className}));
  ForcePrefixDir(u"run/windows");
  if (int error = FileSystem::ReplaceFile(WindowPidFile(className), std::to_string(GetCurrentProcessId()) + "\n"))
    RaiseLastOSError(static_cast<DWORD>(error));
}

void RemoveWindowAnnouncement(StringView className) {
  if (!ValidClassName(className)) return;
  if (ReadWindowPid(className) == GetCurrentProcessId()) FileSystem::RemoveFile(WindowPidFile(className));
}

std::vector<TTopLevelWindow> ListTopLevelWindows() {
  std::vector<TTopLevelWindow> windows;
  for (const std::string& file : FileSystem::ListDirectory(PrefixPathUtf8(u"run/windows"))) {
    if (file.size() <= 4 || !file.ends_with(".pid")) continue;
    String className = Utf8ToString(file.substr(0, file.size() - 4));
    DWORD pid = ReadWindowPid(className);
    windows.push_back({className, pid, pid && ProcessAlive(pid)});
  }
  std::sort(windows.begin(), windows.end(),
            [](const TTopLevelWindow& a, const TTopLevelWindow& b) { return a.ClassName < b.ClassName; });
  return windows;
}

// ---- Message boxes ----

void SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard<std::mutex> guard(gBoxLock);
  gBoxHandler = std::move(handler);
}

int MessageBoxW(HWND /*owner*/, StringView text, StringView caption, UINT type) {
  TMessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> guard(gBoxLock);
    handler = gBoxHandler;
  }
  if (handler) return handler(text, caption, type);
  return DefaultMessageBox(text, caption, type);
}

}  // namespace platform
