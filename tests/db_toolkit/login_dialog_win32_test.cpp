// The login dialog's native view, shown on the test's thread through the library as the
// installer's call shows it, and driven from a second thread through its controls as a user
// would: typing, clicking, Enter and Esc.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "db_toolkit/login/UMIBDACDBLoginDlg.h"
#include "login_win32/login_view_win32.h"
#include "tests/support/utf8.h"

namespace {

using ::U8;

std::string U8(const std::wstring& s) {
  return U8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::wstring WindowText(HWND window) {
  wchar_t text[256] = {};
  ::SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  return text;
}

// The shown dialog as the driving thread reaches it.
struct TDialog {
  HWND Handle;

  HWND Item(int id) const { return ::GetDlgItem(Handle, id); }
  std::string Text(int id) const { return U8(WindowText(Item(id))); }
  void SetText(int id, const wchar_t* text) const {
    ::SendMessageW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
  // Key by key, as typing reaches the edit.
  void Type(int id, const std::wstring& keys) const {
    for (wchar_t key : keys) ::SendMessageW(Item(id), WM_CHAR, key, 1);
  }
  // Posted to the focused control, so that it passes the dialog's own message loop (which
  // turns Enter and Esc into OK and Storno) as a real key does.
  void Press(WPARAM key) const { ::PostMessageW(Focus(), WM_KEYDOWN, key, 1); }
  void Click(int id) const { ::SendMessageW(Item(id), BM_CLICK, 0, 0); }
  bool Enabled(int id) const { return ::IsWindowEnabled(Item(id)); }
  bool Shown(int id) const { return ::GetWindowLongW(Item(id), GWL_STYLE) & WS_VISIBLE; }
  LONG Style(int id) const { return ::GetWindowLongW(Item(id), GWL_STYLE); }
  RECT Rect(int id) const {
    RECT r{};
    ::GetWindowRect(Item(id), &r);
    ::MapWindowPoints(nullptr, Handle, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }
  SIZE ClientSize() const {
    RECT r{};
    ::GetClientRect(Handle, &r);
    return {r.right, r.bottom};
  }
  // The focus is the dialog thread's, not this one's.
  HWND Focus() const {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(Handle, nullptr), &info);
    return info.hwndFocus;
  }
  std::string RoleItem(int index) const {
    wchar_t text[256] = {};
    ::SendMessageW(Item(INSTKIT_LOGIN_WIN32_ROLE), CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return U8(std::wstring(text));
  }
  LRESULT Role(UINT message, WPARAM wParam = 0) const {
    return ::SendMessageW(Item(INSTKIT_LOGIN_WIN32_ROLE), message, wParam, 0);
  }
};

BOOL CALLBACK FindShownDialog(HWND window, LPARAM result) {
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, std::size(className));
  if (std::wstring(className) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(result) = window;
  return FALSE;
}

// The dialog shown by the given thread, once it is on screen; null when none came in time.
HWND WaitForDialog(DWORD thread, const std::atomic<bool>& showReturned) {
  for (int i = 0; i < 2000 && !showReturned; ++i) {
    HWND found = nullptr;
    ::EnumThreadWindows(thread, FindShownDialog, reinterpret_cast<LPARAM>(&found));
    if (found) return found;
    ::Sleep(10);
  }
  return nullptr;
}

// Shows the dialog through show() on this thread and drives it from another. A dialog the
// drive leaves open is cancelled, so that a failing case ends instead of waiting.
template <class Show>
auto WhileDriven(const std::function<void(const TDialog&)>& drive, Show show) {
  std::atomic<bool> showReturned{false};
  const DWORD thread = ::GetCurrentThreadId();
  std::thread driver([&] {
    HWND dialog = WaitForDialog(thread, showReturned);
    if (!dialog) {
      if (!showReturned) ADD_FAILURE() << "the dialog did not appear";
      return;
    }
    drive(TDialog{dialog});
    for (int i = 0; i < 500 && ::IsWindow(dialog); ++i) ::Sleep(10);
    if (::IsWindow(dialog)) {
      ADD_FAILURE() << "the dialog stayed open";
      ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    }
  });
  struct TJoin {
    std::thread& Thread;
    std::atomic<bool>& Returned;
    ~TJoin() {
      Returned = true;
      Thread.join();
    }
  } join{driver, showReturned};
  return show();
}

const TMDBUserSecuritySQLRoleArray kRoles = {{u"UCETNI", u"Účetní", {}, {}, nullptr},
                                              {u"ADMIN", u"Administrátor", {}, {}, nullptr},
                                              {u"SKLAD", u"Skladník", {}, {}, nullptr}};

struct TCase {
  const char* Name;
  TMDBUserSecuritySQLRoleArray Roles;
  String DefaultUserName, FixedUserName, SelectRole, Role;
  std::function<void(const TDialog&)> Drive;
  // The dialog's answer and the connection afterwards (it held OLD, old and KEEP).
  bool Confirmed;
  const char* UserName;
  const char* Password;
  const char* ConnectionRole;
};

void ExpectRolesOffered(const TDialog& d) {
  EXPECT_TRUE(d.Shown(INSTKIT_LOGIN_WIN32_ROLE));
  EXPECT_TRUE(d.Shown(INSTKIT_LOGIN_WIN32_ROLE_LABEL));
  EXPECT_EQ(d.Rect(IDOK).top, 10 + 137);
  EXPECT_EQ(d.ClientSize().cy, 10 + 137 + 35 + 10);
  ASSERT_EQ(d.Role(CB_GETCOUNT), 3);
  EXPECT_EQ(d.RoleItem(0), "Administrátor");  // sorted by the names shown
  EXPECT_EQ(d.RoleItem(1), "Skladník");
  EXPECT_EQ(d.RoleItem(2), "Účetní");
  EXPECT_EQ(d.Role(CB_GETCURSEL), 1);  // preselected by its key
  d.SetText(INSTKIT_LOGIN_WIN32_USER_NAME, L"NOVAK");
  d.SetText(INSTKIT_LOGIN_WIN32_PASSWORD, L"heslo");
}

const TCase kCases[] = {
    {"a fixed user name confirms with a password; without roles the role row goes",
     {}, u"ignored", u"SYSDBA", String(), String(),
     [](const TDialog& d) {
       EXPECT_EQ(U8(WindowText(d.Handle)), "Přihlášení k databázi");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME_LABEL), "Uživatelské jméno:");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_PASSWORD_LABEL), "Heslo:");
       EXPECT_EQ(d.Text(IDOK), "OK");
       EXPECT_EQ(d.Text(IDCANCEL), "Storno");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "SYSDBA");
       EXPECT_FALSE(d.Enabled(INSTKIT_LOGIN_WIN32_USER_NAME));
       EXPECT_EQ(d.Focus(), d.Item(INSTKIT_LOGIN_WIN32_PASSWORD));
       EXPECT_TRUE(d.Style(INSTKIT_LOGIN_WIN32_PASSWORD) & ES_PASSWORD);
       EXPECT_EQ(::SendMessageW(d.Item(INSTKIT_LOGIN_WIN32_PASSWORD), EM_GETPASSWORDCHAR, 0, 0), L'*');
       EXPECT_FALSE(d.Shown(INSTKIT_LOGIN_WIN32_ROLE));
       EXPECT_FALSE(d.Shown(INSTKIT_LOGIN_WIN32_ROLE_LABEL));
       EXPECT_EQ(d.Rect(IDOK).top, 10 + 110);
       EXPECT_EQ(d.Rect(IDCANCEL).top, 10 + 110);
       EXPECT_EQ(d.ClientSize().cx, 10 + 120 + 161 + 10);
       EXPECT_EQ(d.ClientSize().cy, 10 + 110 + 35 + 10);
       // OK needs a password that is more than blanks.
       EXPECT_FALSE(d.Enabled(IDOK));
       d.SetText(INSTKIT_LOGIN_WIN32_PASSWORD, L"  \t ");
       EXPECT_FALSE(d.Enabled(IDOK));
       d.SetText(INSTKIT_LOGIN_WIN32_PASSWORD, L"tajné heslo");
       EXPECT_TRUE(d.Enabled(IDOK));
       d.Click(IDOK);
     },
     true, "SYSDBA", "tajné heslo", "KEEP"},
    {"Esc cancels and changes nothing; typed letters turn to capitals within the mask",
     {}, u"  novak ", String(), String(), String(),
     [](const TDialog& d) {
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "NOVAK");  // the default, trimmed, in capitals
       EXPECT_TRUE(d.Enabled(INSTKIT_LOGIN_WIN32_USER_NAME));
       EXPECT_EQ(d.Focus(), d.Item(INSTKIT_LOGIN_WIN32_PASSWORD));
       d.SetText(INSTKIT_LOGIN_WIN32_USER_NAME, L"");
       // Only letters, digits, '/' and '.'; at most 32 of them.
       d.Type(INSTKIT_LOGIN_WIN32_USER_NAME, L"ab-c/d.1 x_ž");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "ABC/D.1X");
       d.Type(INSTKIT_LOGIN_WIN32_USER_NAME, std::wstring(40, L'z'));
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "ABC/D.1X" + std::string(24, 'Z'));
       // Text put in whole (pasted) is held to the same rule.
       d.SetText(INSTKIT_LOGIN_WIN32_USER_NAME, L"jan novak");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "ABC/D.1X" + std::string(24, 'Z'));
       d.SetText(INSTKIT_LOGIN_WIN32_USER_NAME, L"jan.novak");
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "JAN.NOVAK");
       d.Type(INSTKIT_LOGIN_WIN32_PASSWORD, L"x");
       EXPECT_TRUE(d.Enabled(IDOK));
       d.Press(VK_ESCAPE);
     },
     false, "OLD", "old", "KEEP"},
    {"OK stays disabled and ignores a click until both fields are filled; Storno is always there",
     {}, String(), String(), String(), String(),
     [](const TDialog& d) {
       EXPECT_EQ(d.Text(INSTKIT_LOGIN_WIN32_USER_NAME), "");
       EXPECT_EQ(d.Focus(), d.Item(INSTKIT_LOGIN_WIN32_USER_NAME));
       EXPECT_FALSE(d.Enabled(IDOK));
       d.Type(INSTKIT_LOGIN_WIN32_PASSWORD, L"heslo");
       EXPECT_FALSE(d.Enabled(IDOK));
       EXPECT_TRUE(d.Enabled(IDCANCEL));
       d.Click(IDOK);
       ::SendMessageW(d.Handle, WM_COMMAND, IDOK, 0);  // as Enter would
       d.Type(INSTKIT_LOGIN_WIN32_USER_NAME, L"novak");
       EXPECT_TRUE(d.Enabled(IDOK));
       d.Type(INSTKIT_LOGIN_WIN32_PASSWORD, L"\b\b\b\b\b");
       EXPECT_FALSE(d.Enabled(IDOK));
       d.Click(IDCANCEL);
     },
     false, "OLD", "old", "KEEP"},
    {"roles are offered sorted with the given one chosen; Enter confirms with it",
     kRoles, String(), String(), u"SKLAD", String(),
     [](const TDialog& d) {
       ExpectRolesOffered(d);
       d.Press(VK_RETURN);
     },
     true, "NOVAK", "heslo", "SKLAD"},
    {"a role the caller gives wins over the one chosen in the list",
     kRoles, String(), String(), u"SKLAD", u"REDITEL",
     [](const TDialog& d) {
       ExpectRolesOffered(d);
       d.Role(CB_SETCURSEL, 0);
       d.Click(IDOK);
     },
     true, "NOVAK", "heslo", "REDITEL"},
};

TEST(LoginDialogWin32, AnswersAsTheUserDrivesIt) {
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TIBCConnection connection;
    connection.Username = u"OLD";
    connection.Password = u"old";
    connection.Role = u"KEEP";
    const bool confirmed = WhileDriven(c.Drive, [&] {
      return ExecuteDBLoginDialog(connection, c.Roles, c.DefaultUserName, c.FixedUserName, c.SelectRole, c.Role);
    });
    EXPECT_EQ(confirmed, c.Confirmed);
    EXPECT_EQ(U8(connection.Username), c.UserName);
    EXPECT_EQ(U8(connection.Password), c.Password);
    EXPECT_EQ(U8(connection.Role), c.ConnectionRole);
  }
}

// A stand-in for the installer's main window, made on the calling thread and active there,
// or made on a thread of its own (with its own message loop) and in the foreground.
class TInstallerWindow {
 public:
  explicit TInstallerWindow(bool ownThread) {
    if (!ownThread) {
      FWindow = Make();
      ::SetActiveWindow(FWindow);
      return;
    }
    std::atomic<HWND> made{nullptr};
    FThread = std::thread([this, &made] {
      FThreadId = ::GetCurrentThreadId();
      HWND window = Make();
      ::SetForegroundWindow(window);
      made = window;
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      ::DestroyWindow(window);
    });
    while (!made) ::Sleep(1);
    FWindow = made;
  }
  ~TInstallerWindow() {
    if (!FThread.joinable()) {
      ::DestroyWindow(FWindow);
      return;
    }
    ::PostThreadMessageW(FThreadId, WM_QUIT, 0, 0);
    FThread.join();
  }
  HWND Handle() const { return FWindow; }

 private:
  static HWND Make() {
    return ::CreateWindowExW(0, L"STATIC", L"installer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 640, 480,
                             nullptr, nullptr, nullptr, nullptr);
  }
  HWND FWindow = nullptr;
  DWORD FThreadId = 0;  // written before the window is made, read after
  std::thread FThread;
};

// The dialog is centred on the installer's window and stays above it. On the calling
// thread that window owns the dialog and is disabled while it is up; a window of another
// thread is no owner (the two threads' input would be tied while that thread may be waiting
// for this one), so the dialog is kept above it as a topmost window instead.
TEST(LoginDialogWin32, SitsCentredAboveTheInstallersWindow) {
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "installer on another thread" : "installer on the calling thread");
    const TInstallerWindow installer(otherThread);
    const HWND window = installer.Handle();
    ASSERT_TRUE(window);
    ASSERT_EQ(otherThread ? ::GetForegroundWindow() : ::GetActiveWindow(), window);
    TIBCConnection connection;
    const bool confirmed = WhileDriven(
        [window, otherThread](const TDialog& d) {
          EXPECT_EQ(::GetWindow(d.Handle, GW_OWNER), otherThread ? nullptr : window);
          EXPECT_EQ(::IsWindowEnabled(window), otherThread);
          EXPECT_EQ((::GetWindowLongW(d.Handle, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, otherThread);
          RECT outer{}, own{};
          ::GetWindowRect(window, &outer);
          ::GetWindowRect(d.Handle, &own);
          EXPECT_NEAR((own.left + own.right) / 2, (outer.left + outer.right) / 2, 1);
          EXPECT_NEAR((own.top + own.bottom) / 2, (outer.top + outer.bottom) / 2, 1);
          d.Click(IDCANCEL);
        },
        [&] { return ExecuteDBLoginDialog(connection, u"SYSDBA", String(), String()); });
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(::IsWindowEnabled(window));
  }
}

// A window station that is not interactive (a service's) shows its windows to no one: the
// dialog is not shown there to wait for an answer no one can give, and the caller learns why.
TEST(LoginDialogWin32, IsNotShownWhereNoOneWouldSeeIt) {
  HWINSTA own = ::GetProcessWindowStation();
  HWINSTA hidden = ::CreateWindowStationW(L"instkit-login-test", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_TRUE(hidden);
  ASSERT_TRUE(::SetProcessWindowStation(hidden));
  TIBCConnection connection;
  connection.Username = u"OLD";
  std::string message;
  WhileDriven([](const TDialog&) { ADD_FAILURE() << "shown where no one sees it"; },
              [&] {
                try {
                  ExecuteDBLoginDialog(connection, String(), u"SYSDBA", String());
                  ADD_FAILURE() << "no error";
                } catch (const EMFBDBLoginError& e) {
                  message = U8(e.Message());
                }
                return 0;
              });
  ::SetProcessWindowStation(own);
  ::CloseWindowStation(hidden);
  EXPECT_EQ(message,
            "Přihlašovací dialog nelze zobrazit: není k dispozici žádná grafická obrazovka (okenní stanice procesu "
            "\"instkit-login-test\" není interaktivní)");
  EXPECT_EQ(U8(connection.Username), "OLD");
}

}  // namespace
