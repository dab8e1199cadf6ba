// The installer control routines: write into the installer's status label, log box and
// progress bar by window messages, and drain the thread's message queue after each update.
#pragma once

#include <functional>
#include <initializer_list>

#include "platform/windows.h"
#include "rtl/sysutils.h"

// Runs the host's idle handler, if one is set, then removes every message from the calling
// thread's queue: WM_QUIT is dropped, the rest is translated and dispatched.
void ProcessPendingMessages();
// The host's handler run on every drain; an empty function removes it.
void SetIdleHandler(std::function<void()> handler);

void SetStatusText(platform::HWND wnd, const String& text);
// Appends the text as the log box's last line.
void AppendLogLine(platform::HWND wnd, const String& text);
void AppendLogLineFmt(platform::HWND wnd, const String& format, std::initializer_list<TVarRec> args);
// Shows the bar, sets its range to 0..100 and the position.
void SetProgressPosition(platform::HWND wnd, int position);
void ShowControl(platform::HWND wnd, bool visible);
