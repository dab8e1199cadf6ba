// Windows and messages: per-thread message queues, synchronous calls into the main thread,
// messages to windows (the installer's controls among them), other processes' top-level
// windows found by class, message boxes, and whether a window can be shown at all.
//
// A message to an unknown handle answers 0 and does nothing (PostMessageW answers FALSE,
// ERROR_INVALID_WINDOW_HANDLE).
#pragma once

#include <functional>

#include "platform/wintypes.h"
#include "rtl/ustring.h"

namespace platform {

#ifndef WM_SETTEXT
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
#endif
#ifndef EM_SETSEL
// Edit control.
constexpr UINT EM_GETSEL = 0x00B0;
constexpr UINT EM_SETSEL = 0x00B1;
constexpr UINT EM_GETLINECOUNT = 0x00BA;
constexpr UINT EM_LINEINDEX = 0x00BB;
constexpr UINT EM_LINELENGTH = 0x00C1;
constexpr UINT EM_REPLACESEL = 0x00C2;
constexpr UINT EM_LINEFROMCHAR = 0x00C9;
#endif
#ifndef PBM_SETPOS
// Progress bar.
constexpr UINT PBM_SETRANGE = 0x0401;   // lParam: low word min, high word max
constexpr UINT PBM_SETPOS = 0x0402;     // answers the previous position
constexpr UINT PBM_DELTAPOS = 0x0403;
constexpr UINT PBM_SETSTEP = 0x0404;
constexpr UINT PBM_STEPIT = 0x0405;
constexpr UINT PBM_SETRANGE32 = 0x0406;
constexpr UINT PBM_GETRANGE = 0x0407;   // wParam TRUE: min, FALSE: max; lParam PBRANGE* or 0
constexpr UINT PBM_GETPOS = 0x0408;
#endif
struct PBRANGE {
  int32_t iLow;
  int32_t iHigh;
};
#ifndef SW_HIDE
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
#endif

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};
struct MSG {
  HWND hwnd = nullptr;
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

// Posts to the queue of the thread that created the window, or, for hwnd 0, to the calling
// thread's queue. WM_CLOSE to another process's top-level window asks it to end.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);  // WM_QUIT with wParam exitCode to the calling thread
// Calls the window's procedure at once on the calling thread (the window's state is
// locked meanwhile) and answers its result.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Takes the first message of the calling thread's queue whose window matches (hwnd 0:
// any) and whose number lies in [filterMin, filterMax] (both 0: any). PM_REMOVE removes it.
// Answers FALSE on an empty queue; never blocks.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
// Blocks until a message arrives; answers FALSE for WM_QUIT.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);  // nothing to translate here; answers FALSE
// Runs a synchronous call carried by the message, or the window's procedure for
// in-process windows; answers its result (0 for thread messages).
LRESULT DispatchMessageW(const MSG* msg);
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

// ---- Windows ---------------------------------------------------------------------------

BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);  // in-process or another process's live window
String GetClassNameW(HWND hwnd);
// The control's text (WM_GETTEXT without a buffer); empty for unknown handles.
String GetWindowTextW(HWND hwnd);
BOOL SetWindowTextW(HWND hwnd, StringView text);
BOOL ShowWindow(HWND hwnd, int cmdShow);  // answers whether it was visible before
BOOL IsWindowVisible(HWND hwnd);

// ---- Top-level windows of other processes ----------------------------------------------

// A live top-level window of that class (compared exactly), or 0. windowName is accepted
// and ignored (pass null).
HWND FindWindowW(const char16_t* className, const char16_t* windowName = nullptr);

// ---- Message boxes ---------------------------------------------------------------------

#ifndef MB_OK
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
#endif

// The installer's or the system's message box; the emulation's answers are described in
// platform/emulation/host_windows.h.
int MessageBoxW(HWND owner, StringView text, StringView caption, UINT type);

// ---- The graphical session -------------------------------------------------------------

// Whether a window can be shown now: on a desktop that is always so; where displays are
// reached by name, whether the one named (empty: the session's own) accepts a connection.
bool DesktopAvailable(StringView displayName = {});

}  // namespace platform
