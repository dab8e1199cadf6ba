// What only the emulation has: the built-in controls "STATIC", "EDIT" (multi-line) and
// "msctls_progress32" living in this process (the library's host interface hands them to a
// POSIX installer), listeners on them, other processes' top-level windows announced in the
// prefix, and the handler that shows message boxes.
//
// Handles: in-process windows are small numbers from CreateControl; windows of other
// processes get handles with the high bit set from FindWindowW.
//
// Top-level windows of other processes: a process shows a window of class C by writing its
// pid to <prefix>/run/windows/C.pid; the window exists while that process lives. Posting or
// sending WM_CLOSE to it asks that process to end (SIGTERM); other messages are ignored.
#pragma once

#include <functional>
#include <vector>

#include "platform/windows.h"

namespace platform {

// Creates a window of a built-in class ("STATIC", "EDIT", "msctls_progress32", without
// letter case), visible, owned by the calling thread. Unknown class: 0 and
// ERROR_INVALID_PARAMETER. The EDIT is multi-line: text with CR LF breaks, EM_* messages
// with Windows semantics (EM_LINEINDEX -1: the line holding the caret; EM_LINELENGTH
// counts without the break; EM_SETSEL -1: remove the selection / to the end;
// EM_REPLACESEL inserts at the selection and puts the caret after it). The progress bar
// keeps range 0..100 and position 0 initially; positions are clamped to the range.
HWND CreateControl(StringView className, StringView windowText = {});

// Called after a message changed the window's text, selection, range, position or
// visibility, with the window and the message; on the thread that sent the message,
// outside the window's lock. An empty function removes the listener.
using TWindowListener = std::function<void(HWND hwnd, UINT msg)>;
void SetWindowListener(HWND hwnd, TWindowListener listener);

// Writes <prefix>/run/windows/<className>.pid with this process's pid;
// RemoveWindowAnnouncement deletes it when it still names this process.
void AnnounceWindow(StringView className);
void RemoveWindowAnnouncement(StringView className);
struct TTopLevelWindow {
  String ClassName;
  DWORD ProcessId;
  bool Alive;
};
// Every announced window (also stale ones, Alive false), sorted by class.
std::vector<TTopLevelWindow> ListTopLevelWindows();

// MessageBoxW answers the handler's result when one is set. Without one: the caption and
// text go to standard error; a box with only OK answers IDOK; a question is asked on the
// terminal when standard input is one (y/n, o/c, ...), otherwise answered with its
// negative button (IDNO, IDCANCEL, IDABORT).
using TMessageBoxHandler = std::function<int(StringView text, StringView caption, UINT type)>;
void SetMessageBoxHandler(TMessageBoxHandler handler);  // empty: back to the default

}  // namespace platform
