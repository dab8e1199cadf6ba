// The installer control routines over the edit-control and progress-bar messages.
#include "setup_library/USetupCtrls.h"

using namespace platform;

namespace {

std::function<void()>& IdleHandler() {
  static std::function<void()> handler;
  return handler;
}

int SendInt(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return static_cast<int>(SendMessageW(wnd, msg, wParam, lParam));
}

WPARAM LineArg(int line) { return static_cast<WPARAM>(static_cast<intptr_t>(line)); }

}  // namespace

void ProcessPendingMessages() {
  // The installer's own event handling first (copied: the handler may replace itself), so
  // whatever it posts to our queue is drained below.
  if (auto handler = IdleHandler()) handler();
  MSG msg;
  while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
    // A quit request met while an export runs is not ours to act on; the installer keeps
    // running.
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void SetIdleHandler(std::function<void()> handler) { IdleHandler() = std::move(handler); }

void SetStatusText(HWND wnd, const String& text) {
  SendMessageW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  ProcessPendingMessages();
}

void AppendLogLine(HWND wnd, const String& text) {
  // 1. The line after the last one with text (an empty last line does not count).
  int n = SendInt(wnd, EM_GETLINECOUNT, 0, 0);
  const int lastStart = SendInt(wnd, EM_LINEINDEX, LineArg(n - 1), 0);
  if (SendInt(wnd, EM_LINELENGTH, LineArg(lastStart), 0) == 0) n = n - 1;
  // 2. Only a missing control gets here with n < 0.
  if (n >= 0) {
    String insertion;
    int i = SendInt(wnd, EM_LINEINDEX, LineArg(n), 0);
    if (i >= 0) {
      // 3. The text ends with an empty line, or the control is empty.
      insertion = text + u"\r\n";
    } else {
      // 4. The last line has text: break it, then the new line.
      i = SendInt(wnd, EM_LINEINDEX, LineArg(n - 1), 0);
      if (i < 0) return;
      const int b = SendInt(wnd, EM_LINELENGTH, LineArg(i), 0);
      if (b == 0) return;
      insertion = u"\r\n" + text;
      i = i + b;
    }
    // 5.
    SendMessageW(wnd, EM_SETSEL, LineArg(i), i);
    SendMessageW(wnd, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(insertion.c_str()));
  }
  // 6.
  ProcessPendingMessages();
}

void AppendLogLineFmt(HWND wnd, const String& format, std::initializer_list<TVarRec> args) {
  AppendLogLine(wnd, Format(format, args));
  ProcessPendingMessages();
}

void SetProgressPosition(HWND wnd, int position) {
  if (wnd != 0) {
    ShowControl(wnd, true);
    SendMessageW(wnd, PBM_SETRANGE, 0, 0x00640000);
    SendMessageW(wnd, PBM_SETPOS, LineArg(position), 0);
  }
  ProcessPendingMessages();
}

void ShowControl(HWND wnd, bool visible) {
  if (wnd != 0) ShowWindow(wnd, visible ? SW_SHOW : SW_HIDE);
  ProcessPendingMessages();
}
