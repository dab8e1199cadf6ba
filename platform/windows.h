// Windows and messages: per-thread message queues, the built-in controls "STATIC", "EDIT"
// (multi-line) and "msctls_progress32" living in this process, top-level windows of
// other processes found by class, synchronous calls into the main thread, message boxes.
//
// Handles: in-process windows are small numbers from CreateWindow; windows of other
// processes get handles with the high bit set from FindWindow. A message to an unknown
// handle answers 0 and does nothing (PostMessage answers FALSE, ERROR_INVALID_WINDOW_HANDLE).
//
// Top-level windows of other processes: a process shows a window of class C by writing its
// pid to <prefix>/run/windows/C.pid; the window exists while that process lives. Posting or
// sending WM_CLOSE to it sends SIGTERM to that pid; other messages are ignored.
#pragma once

#include <functional>
#include <vector>

#include "platform/wintypes.h"
#include "rtl/ustring.h"


// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;
// Edit control.
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;
constexpr UINT EM_LINELENGTH = 0x00C1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LINEFROMCHAR = 0x00C9;
// Progress bar.
constexpr UINT PBM_SETRANGE = 0x0401;   // lParam: low word min, high word max
constexpr UINT PBM_SETPOS = 0x0402;     // answers the previous position
constexpr UINT PBM_DELTAPOS = 0x0403;
constexpr UINT PBM_SETSTEP = 0x0404;
constexpr UINT PBM_STEPIT = 0x0405;
constexpr UINT PBM_SETRANGE32 = 0x0406;
constexpr UINT PBM_GETRANGE = 0x0407;   // wParam TRUE: min, FALSE: max; lParam PBRANGE* or 0
constexpr UINT PBM_GETPOS = 0x0408;
struct PBRANGE {
  int32_t iLow;
  int32_t iHigh;
};
// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};
struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// ---- Message queues --------------------------------------------------------------------

// The main thread: the thread that ran the layer's static initialisation (the program's
// main thread, or the thread that loaded the shared library), unless SetMainThread or
// PlatformInit (sysinfo.h) named another first.
void SetMainThread();  // the calling thread becomes the main thread
DWORD MainThreadId();
bool IsMainThread();

// Posts to the queue of the thread that created the window (in-process windows), or, for
// hwnd 0, to the calling thread's queue. Windows of other processes: see the file header.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);  // WM_QUIT with wParam exitCode to the calling thread
// Calls the window's procedure at once on the calling thread (the window's state is
// locked meanwhile) and answers its result.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Takes the first message of the calling thread's queue whose window matches (hwnd 0:
// any) and whose number lies in [filterMin, filterMax] (both 0: any). PM_REMOVE removes it.
// Answers FALSE on an empty queue; never blocks.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// Blocks until a message arrives; answers FALSE for WM_QUIT.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);  // nothing to translate here; answers FALSE
// Runs a synchronous call carried by the message, or the window's procedure for
// in-process windows; answers its result (0 for thread messages).
LRESULT DispatchMessage(const MSG* msg);
// Number of messages waiting in the calling thread's queue.
size_t PendingMessageCount();
// Blocks until a message waits in the calling thread's queue, ready() holds, or the time
// passes (INFINITE: no limit); answers whether a message waits. ready is checked under the
// queue's lock: whoever makes it true calls WakeMessageWait for this thread afterwards.
bool WaitForMessageOr(DWORD milliseconds, const std::function<bool()>& ready);
void WakeMessageWait(DWORD threadId);

// ---- Synchronous calls into the main thread (TThread.Synchronize) ----------------------

// On the main thread: runs method at once. On any other thread: posts it to the main
// thread's queue and blocks until the main thread dispatches it (PeekMessage with PM_REMOVE
// + DispatchMessage, or CheckSynchronize). An exception thrown by method is raised again
// in the calling thread.
void Synchronize(const std::function<void()>& method);
// Runs the synchronous calls waiting in the main thread's queue (other messages stay);
// answers whether any ran. Called on another thread it does nothing.
bool CheckSynchronize();

// ---- Windows in this process -----------------------------------------------------------

// Creates a window of a built-in class ("STATIC", "EDIT", "msctls_progress32", without
// letter case), visible, owned by the calling thread. Unknown class: 0 and
// ERROR_INVALID_PARAMETER. The EDIT is multi-line: text with CR LF breaks, EM_* messages
// with Windows semantics (EM_LINEINDEX -1: the line holding the caret; EM_LINELENGTH
// counts without the break; EM_SETSEL -1: remove the selection / to the end;
// EM_REPLACESEL inserts at the selection and puts the caret after it). The progress bar
// keeps range 0..100 and position 0 initially; positions are clamped to the range.
HWND CreateWindow(StringView className, StringView windowText = {});
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);  // in-process or another process's live window
String GetClassName(HWND hwnd);
// The control's text (WM_GETTEXT without a buffer); empty for unknown handles.
String GetWindowText(HWND hwnd);
BOOL SetWindowText(HWND hwnd, StringView text);
BOOL ShowWindow(HWND hwnd, int cmdShow);  // answers whether it was visible before
BOOL IsWindowVisible(HWND hwnd);

// Called after a message changed the window's text, selection, range, position or
// visibility, with the window and the message; on the thread that sent the message,
// outside the window's lock. An empty function removes the listener.
using TWindowListener = std::function<void(HWND hwnd, UINT msg)>;
void SetWindowListener(HWND hwnd, TWindowListener listener);

// ---- Top-level windows of other processes ----------------------------------------------

// A live window of that class (class compared as the pid file name: exact), or 0.
// windowName is accepted and ignored (pass null).
HWND FindWindow(const char16_t* className, const char16_t* windowName = nullptr);
// Writes <prefix>/run/windows/<className>.pid with this process's pid; RemoveWindowAnnouncement
// deletes it when it still names this process.
void AnnounceWindow(StringView className);
void RemoveWindowAnnouncement(StringView className);
struct TTopLevelWindow {
  String ClassName;
  DWORD ProcessId;
  bool Alive;
};
// Every announced window (also stale ones, Alive false), sorted by class.
std::vector<TTopLevelWindow> ListTopLevelWindows();

// ---- Message boxes ---------------------------------------------------------------------

constexpr UINT MB_OK = 0x00;
constexpr UINT MB_OKCANCEL = 0x01;
constexpr UINT MB_ABORTRETRYIGNORE = 0x02;
constexpr UINT MB_YESNOCANCEL = 0x03;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_RETRYCANCEL = 0x05;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Answers the handler's result when one is set. Without one: the caption and text go to
// standard error; a box with only OK answers IDOK; a question is asked on the terminal
// when standard input is one (y/n, o/c, ...), otherwise answered with its negative
// button (IDNO, IDCANCEL, IDABORT).
using TMessageBoxHandler = std::function<int(StringView text, StringView caption, UINT type)>;
void SetMessageBoxHandler(TMessageBoxHandler handler);  // empty: back to the default
int MessageBox(HWND owner, StringView text, StringView caption, UINT type);

// ---- The graphical session -------------------------------------------------------------

// Whether the X display named (empty: $DISPLAY) accepts a connection, so that a window can
// be shown on it. False without one. (On Windows the desktop is always there.)
bool XDisplayReachable(StringView displayName = {});
