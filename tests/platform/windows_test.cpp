// Windows and messages as emulated: the queue with the built-in controls, other
// processes' windows and message boxes.
#include <thread>

#include "platform/emulation/host_windows.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "platform_test_util.h"
#include "tests/support/utf8.h"

using namespace platform;

namespace {

TEST(MessageQueue, PostedMessagesComeBackInOrderAndDispatchToTheirWindow) {
  DrainMessages();
  HWND label = CreateControl(u"STATIC");
  ASSERT_NE(label, nullptr);
  String text = u"posted";
  ASSERT_TRUE(PostMessageW(label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())));
  ASSERT_TRUE(PostMessageW(0, WM_USER + 1, 7, 8));
  PostQuitMessage(3);
  EXPECT_EQ(PendingMessageCount(), 3u);

  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_SETTEXT);
  EXPECT_EQ(PendingMessageCount(), 3u) << "PM_NOREMOVE leaves it";
  ASSERT_TRUE(PeekMessageW(&msg, 0, WM_USER, WM_USER + 10, PM_REMOVE)) << "a filter skips ahead";
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);

  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetWindowTextW(label), u"") << "nothing happens before dispatch";
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  EXPECT_EQ(GetWindowTextW(label), u"posted");

  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageW(HwndFromExport(0x7FFF0000), WM_CLOSE, 0, 0)) << "an unknown handle";
  EXPECT_EQ(SendMessageW(HwndFromExport(0x7FFF0000), WM_GETTEXTLENGTH, 0, 0), 0);
  DestroyWindow(label);
}

// The routine the installer uses to append a line to its log box.
void AppendLogLine(HWND memo, const String& text) {
  LRESULT n = SendMessageW(memo, EM_GETLINECOUNT, 0, 0);
  LRESULT last = SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(n - 1), 0);
  if (SendMessageW(memo, EM_LINELENGTH, static_cast<WPARAM>(last), 0) == 0) --n;
  LRESULT i = SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(n), 0);
  String insert;
  if (i >= 0) {
    insert = text + u"\r\n";
  } else {
    i = SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(n - 1), 0);
    LRESULT b = SendMessageW(memo, EM_LINELENGTH, static_cast<WPARAM>(i), 0);
    if (i < 0 || b == 0) return;
    i += b;
    insert = u"\r\n" + text;
  }
  SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(i), i);
  SendMessageW(memo, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(insert.c_str()));
}

TEST(EditControl, LineMessagesFollowWindowsOnCrLfText) {
  HWND edit = CreateControl(u"EDIT");
  auto set = [&](const String& text) { SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); };
  struct TCase {
    const char16_t* Text;
    LRESULT Lines;
    std::vector<LRESULT> Index;   // EM_LINEINDEX of lines 0..Lines (the last one answers -1)
    std::vector<LRESULT> Length;  // EM_LINELENGTH of each line's index
  } cases[] = {
      {u"", 1, {0, -1}, {0}},
      {u"abc", 1, {0, -1}, {3}},
      {u"abc\r\n", 2, {0, 5, -1}, {3, 0}},
      {u"abc\r\nde", 2, {0, 5, -1}, {3, 2}},
      {u"\r\n\r\nx", 3, {0, 2, 4, -1}, {0, 0, 1}},
      {u"a\nb", 1, {0, -1}, {3}},  // a lone LF is no line break
  };
  for (const TCase& c : cases) {
    set(c.Text);
    EXPECT_EQ(SendMessageW(edit, EM_GETLINECOUNT, 0, 0), c.Lines) << U8(c.Text);
    for (size_t line = 0; line < c.Index.size(); ++line)
      EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, line, 0), c.Index[line]) << U8(c.Text) << " line " << line;
    for (size_t line = 0; line < c.Length.size(); ++line)
      EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(c.Index[line]), 0), c.Length[line])
          << U8(c.Text) << " line " << line;
  }
  set(u"abc\r\nde");
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, 4, 0), 3) << "the break belongs to its line";
  EXPECT_EQ(SendMessageW(edit, EM_LINELENGTH, 99, 0), 0);
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 0) << "the caret's line";
  SendMessageW(edit, EM_SETSEL, 6, 6);
  EXPECT_EQ(SendMessageW(edit, EM_LINEINDEX, static_cast<WPARAM>(-1), 0), 5);
  EXPECT_EQ(SendMessageW(edit, EM_LINEFROMCHAR, 6, 0), 1);

  // Selection and replacement.
  SendMessageW(edit, EM_SETSEL, 1, -1);  // to the end
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 7u);
  String x = u"X";
  SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(x.c_str()));
  EXPECT_EQ(GetWindowTextW(edit), u"aX");
  SendMessageW(edit, EM_SETSEL, 0, 0);
  String y = u"Y";
  SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(y.c_str()));
  SendMessageW(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(y.c_str()));
  EXPECT_EQ(GetWindowTextW(edit), u"YYaX") << "the caret moves past what was inserted";
  SendMessageW(edit, EM_SETSEL, 9, 2);  // reversed and past the end
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 2u);
  EXPECT_EQ(end, 4u);

  char16_t buffer[3];
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXT, 3, reinterpret_cast<LPARAM>(buffer)), 2);
  EXPECT_EQ(String(buffer), u"YY");
  EXPECT_EQ(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0), 4);
  DestroyWindow(edit);
}

TEST(EditControl, TheLogAppendRoutineBuildsLines) {
  HWND memo = CreateControl(u"EDIT");
  AppendLogLine(memo, u"first");
  EXPECT_EQ(GetWindowTextW(memo), u"first\r\n");
  AppendLogLine(memo, u"second");
  EXPECT_EQ(GetWindowTextW(memo), u"first\r\nsecond\r\n");
  AppendLogLine(memo, u"");
  EXPECT_EQ(GetWindowTextW(memo), u"first\r\nsecond\r\n\r\n");
  String text = u"open end";
  SendMessageW(memo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  AppendLogLine(memo, u"next");
  EXPECT_EQ(GetWindowTextW(memo), u"open end\r\nnext");
  DestroyWindow(memo);
}

TEST(ProgressBar, RangeAndPositionAreKeptAndClamped) {
  HWND bar = CreateControl(u"msctls_progress32");
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageW(bar, PBM_SETRANGE, 0, 0x00640000), 0x00640000) << "answers the previous range";
  EXPECT_EQ(SendMessageW(bar, PBM_SETPOS, 40, 0), 0) << "answers the previous position";
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 40);
  SendMessageW(bar, PBM_SETPOS, 250, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 100);
  SendMessageW(bar, PBM_SETRANGE, 0, (200 << 16) | 50);
  PBRANGE range{};
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range)), 50);
  EXPECT_EQ(range.iLow, 50);
  EXPECT_EQ(range.iHigh, 200);
  SendMessageW(bar, PBM_SETPOS, 10, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 50);
  SendMessageW(bar, PBM_DELTAPOS, 25, 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 75);
  DestroyWindow(bar);
}

TEST(Controls, VisibilityListenersAndUnknownClasses) {
  HWND bar = CreateControl(u"msctls_progress32");
  std::vector<UINT> seen;
  SetWindowListener(bar, [&](HWND hwnd, UINT msg) {
    EXPECT_EQ(hwnd, bar);
    seen.push_back(msg);
  });
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_TRUE(ShowWindow(bar, SW_HIDE)) << "answers that it was visible";
  EXPECT_FALSE(IsWindowVisible(bar));
  ShowWindow(bar, SW_SHOW);
  SendMessageW(bar, PBM_SETPOS, 5, 0);
  SendMessageW(bar, PBM_GETPOS, 0, 0);  // reading changes nothing
  EXPECT_EQ(seen, (std::vector<UINT>{WM_SHOWWINDOW, WM_SHOWWINDOW, PBM_SETPOS}));
  EXPECT_TRUE(DestroyWindow(bar));
  EXPECT_FALSE(IsWindow(bar));
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
  EXPECT_EQ(CreateControl(u"BUTTON"), nullptr);
  EXPECT_NE(CreateControl(u"edit"), nullptr) << "class names compare without letter case";
}

class TopLevelWindowTest : public TPrefixTest {};

TEST_F(TopLevelWindowTest, AnAnnouncedWindowIsFoundAndClosedByWmClose) {
  EXPECT_EQ(FindWindowW(u"FB_Server"), nullptr);
  // The stand-in server announces its window the way the wrapper scripts do.
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(CreateProcessW(nullptr,
                            u"/bin/sh -c \"mkdir -p $INSTKIT_PREFIX/run/windows && echo $$ > "
                            u"$INSTKIT_PREFIX/run/windows/FB_Server.pid && exec sleep 30\"",
                            FALSE, 0, nullptr, nullptr, &pi));
  HWND server = 0;
  for (int i = 0; i < 200 && !server; ++i, Sleep(10)) server = FindWindowW(u"FB_Server");
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(IsWindow(server));
  EXPECT_EQ(GetClassNameW(server), u"FB_Server");
  EXPECT_EQ(FindWindowW(u"FB_Guard"), nullptr);
  auto windows = ListTopLevelWindows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].ProcessId, pi.dwProcessId);

  ASSERT_TRUE(PostMessageW(server, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  EXPECT_EQ(static_cast<int32_t>(code), -15);
  EXPECT_EQ(FindWindowW(u"FB_Server"), nullptr) << "the window goes with its process";
  EXPECT_FALSE(IsWindow(server));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  AnnounceWindow(u"IB_Server");
  EXPECT_NE(FindWindowW(u"IB_Server"), nullptr);
  RemoveWindowAnnouncement(u"IB_Server");
  EXPECT_EQ(FindWindowW(u"IB_Server"), nullptr);
  EXPECT_EQ(FindWindowW(u"../registry"), nullptr) << "class names never leave the windows folder";
}

TEST(MessageBoxes, GoToTheHandlerOrAnswerNoWithoutATerminal) {
  String seenText;
  UINT seenType = 0;
  SetMessageBoxHandler([&](StringView text, StringView, UINT type) {
    seenText = String(text);
    seenType = type;
    return IDYES;
  });
  EXPECT_EQ(MessageBoxW(0, u"Přepsat?", u"Instalace", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(seenText, u"Přepsat?");
  EXPECT_EQ(seenType, MB_YESNO | MB_ICONQUESTION);
  SetMessageBoxHandler(nullptr);

  if (isatty(0)) GTEST_SKIP() << "standard input is a terminal";
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxW(0, u"Continue?", u"Setup", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(0, u"Failed", u"Setup", MB_OK | MB_ICONERROR), IDOK);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Setup: Failed"), std::string::npos) << err;
}

}  // namespace
