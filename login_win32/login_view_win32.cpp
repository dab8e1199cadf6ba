// The login dialog's view on Windows: a system dialog built from a template in memory (no
// resource script), its controls created at the same pixel positions as the Qt view's,
// inside a 10-pixel border. The rules of the form (the user-name mask, when OK may be
// pressed) are the library's, asked through the request.
#include "login_win32/login_view_win32.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace {

static_assert(sizeof(wchar_t) == sizeof(instkit_login_char));

using WString = std::wstring;

const wchar_t* W(const instkit_login_char* s) { return reinterpret_cast<const wchar_t*>(s); }
const instkit_login_char* C(const WString& s) { return reinterpret_cast<const instkit_login_char*>(s.c_str()); }

void Answer(const InstkitLoginRequest& request, int32_t field, const WString& text) {
  request.answer(request.context, field, C(text), text.size());
}

// Why nothing can be shown: the dialog is never made then.
struct TNoDisplay {
  WString Reason;
};

// Why the dialog could not be made or run (also raised inside the dialog procedure, which
// ends the dialog with it).
struct TFailure {
  WString Reason;
};

constexpr wchar_t kCaption[] = L"Přihlášení k databázi";
constexpr wchar_t kFontName[] = L"Tahoma";
constexpr WORD kFontPoints = 8;
constexpr int kBorder = 10;
// EndDialog's answer when the dialog itself failed (IDOK and IDCANCEL are the others).
constexpr INT_PTR kDialogFailed = 100;

WString WindowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  WString text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(0, ::GetWindowTextW(window, text.data(), length + 1))));
  return text;
}

WString FromUtf8(const char* text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 1) return WString();
  WString wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  wide.pop_back();  // the terminator counted above
  return wide;
}

WString Upper(WString text) {
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The system's text for the last error, with its number when it has none.
WString LastErrorText() {
  const DWORD code = ::GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  WString text = length ? WString(buffer, length) : L"chyba systému " + std::to_wstring(code);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return text;
}

// A window station that is not interactive (a service's) shows its windows to no one, and
// a dialog there would wait for an answer no one can give. Session 0 holds only services:
// its desktop is never on anyone's screen.
void CheckInteractiveDesktop() {
  if (HWINSTA station = ::GetProcessWindowStation()) {
    USEROBJECTFLAGS flags{};
    if (::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
        !(flags.dwFlags & WSF_VISIBLE)) {
      wchar_t name[256] = {};
      ::GetUserObjectInformationW(station, UOI_NAME, name, sizeof name - sizeof name[0], nullptr);
      throw TNoDisplay{L"okenní stanice procesu \"" + WString(name) + L"\" není interaktivní"};
    }
  }
  DWORD session = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0)
    throw TNoDisplay{L"proces běží v relaci služeb 0, kterou nikdo nevidí"};
  if (!::GetThreadDesktop(::GetCurrentThreadId())) throw TNoDisplay{L"vlákno nemá žádnou plochu"};
}

// The module this code was linked into: the dialog belongs to it.
HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

// The installer's window the dialog belongs to: the calling thread's active window (the
// installer calls on its own window's thread). A window of another thread is not taken as
// owner, since that would tie the two threads' input together while that thread may be
// waiting for this one; the dialog is then only kept above it.
struct TInstallerWindow {
  HWND Owner = nullptr;  // owns the dialog: disabled while it is shown, always below it
  HWND Other = nullptr;  // this process's foreground window on another thread
};

TInstallerWindow FindInstallerWindow() {
  TInstallerWindow installer;
  if (HWND active = ::GetActiveWindow()) {
    installer.Owner = ::GetAncestor(active, GA_ROOT);
    return installer;
  }
  HWND foreground = ::GetForegroundWindow();
  DWORD process = 0;
  if (foreground && ::GetWindowThreadProcessId(foreground, &process) && process == ::GetCurrentProcessId())
    installer.Other = foreground;
  return installer;
}

// The dialog's template: caption, font, no controls (they are made in pixels below).
std::vector<WORD> DialogTemplate(DWORD style, DWORD exStyle) {
  // A DLGTEMPLATE and what follows it, word by word (little-endian, as Windows is).
  std::vector<WORD> words = {LOWORD(style), HIWORD(style),
                             LOWORD(exStyle), HIWORD(exStyle),
                             0,           // no controls
                             0, 0, 0, 0,  // x, y, cx, cy: set in pixels later
                             0,           // no menu
                             0};          // the system's dialog class
  auto putText = [&words](const wchar_t* text) {
    for (; *text; ++text) words.push_back(static_cast<WORD>(*text));
    words.push_back(0);
  };
  putText(kCaption);
  words.push_back(kFontPoints);
  putText(kFontName);
  return words;
}

// One control of the form, at its position in pixels inside the border.
struct TControl {
  int Id;
  const wchar_t* ClassName;
  const wchar_t* Text;
  DWORD Style;
  DWORD ExStyle;
  int X, Y, Width, Height;
  const wchar_t* Hint;
};

// In tab order: the user name, the password, the role, Storno, OK. A drop-down list's
// height is that of its list; the box itself is as high as its font.
const TControl kControls[] = {
    {INSTKIT_LOGIN_WIN32_IMAGE, L"STATIC", nullptr, SS_ICON, 0, 0, 0, 32, 32, nullptr},
    {INSTKIT_LOGIN_WIN32_USER_NAME_LABEL, L"STATIC", L"Uživatelské jméno:", SS_LEFT | SS_NOPREFIX, 0, 0, 43, 115, 16,
     nullptr},
    {INSTKIT_LOGIN_WIN32_USER_NAME, L"EDIT", nullptr, WS_TABSTOP | ES_AUTOHSCROLL | ES_UPPERCASE, WS_EX_CLIENTEDGE,
     120, 40, 161, 21, L"Vaše přihlašovací uživatelské jméno"},
    {INSTKIT_LOGIN_WIN32_PASSWORD_LABEL, L"STATIC", L"Heslo:", SS_LEFT | SS_NOPREFIX, 0, 0, 70, 115, 16, nullptr},
    {INSTKIT_LOGIN_WIN32_PASSWORD, L"EDIT", nullptr, WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE, 120,
     67, 161, 21, L"Vaše heslo pro přihlášení k databázi"},
    {INSTKIT_LOGIN_WIN32_ROLE_LABEL, L"STATIC", L"Uživatelská role:", SS_LEFT | SS_NOPREFIX, 0, 0, 97, 115, 16,
     nullptr},
    {INSTKIT_LOGIN_WIN32_ROLE, L"COMBOBOX", nullptr, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT, 0, 120, 94,
     161, 200, nullptr},
    {IDCANCEL, L"BUTTON", L"Storno", WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE, 0, 147, 137, 85, 35, nullptr},
    {IDOK, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON | BS_MULTILINE, 0, 48, 137, 85, 35, nullptr},
};

class TFormDBLoginDialog {
 public:
  explicit TFormDBLoginDialog(const InstkitLoginRequest& request) : FRequest(request) {}
  ~TFormDBLoginDialog() { ::SecureZeroMemory(FPassword.data(), FPassword.size() * sizeof(wchar_t)); }

  // Shows the dialog modally on this thread; its answers are kept when it was confirmed.
  bool Execute() {
    const TInstallerWindow installer = FindInstallerWindow();
    FKeepAbove = installer.Other;
    // Above a window of another thread only by being topmost: it cannot be the owner.
    const std::vector<WORD> dialogTemplate =
        DialogTemplate(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_SETFOREGROUND,
                       FKeepAbove ? WS_EX_TOPMOST : 0);
    ::SetLastError(ERROR_SUCCESS);
    const INT_PTR result =
        ::DialogBoxIndirectParamW(OwnModule(), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
                                  installer.Owner, DialogProc, reinterpret_cast<LPARAM>(this));
    if (result == kDialogFailed) throw TFailure{FError};
    if (result == -1 || result == 0) throw TFailure{L"Přihlašovací dialog nelze zobrazit: " + LastErrorText()};
    return result == IDOK;
  }

  WString UserName;
  WString RoleKey;
  const WString& Password() const { return FPassword; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<TFormDBLoginDialog*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (!self) return FALSE;
    // Nothing may unwind through the system's frames: a failure ends the dialog instead.
    try {
      return self->Handle(dialog, message, wParam);
    } catch (const TFailure& e) {
      self->FError = e.Reason;
    } catch (const std::exception& e) {
      self->FError = L"Přihlašovací dialog selhal: " + FromUtf8(e.what());
    } catch (...) {
      self->FError = L"Přihlašovací dialog selhal";
    }
    ::EndDialog(dialog, kDialogFailed);
    return TRUE;
  }

  INT_PTR Handle(HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
      case WM_INITDIALOG:
        FDialog = dialog;
        FormCreate();
        return FALSE;  // the focus was set here
      case WM_COMMAND:
        return ActionList1Execute(LOWORD(wParam), HIWORD(wParam));
      default:
        return FALSE;
    }
  }

  HWND Item(int id) const { return ::GetDlgItem(FDialog, id); }

  void FormCreate() {
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(FDialog, GWLP_HINSTANCE));
    const WPARAM font = static_cast<WPARAM>(::SendMessageW(FDialog, WM_GETFONT, 0, 0));
    for (const TControl& c : kControls) {
      HWND control = ::CreateWindowExW(c.ExStyle, c.ClassName, c.Text ? c.Text : L"", WS_CHILD | WS_VISIBLE | c.Style,
                                       kBorder + c.X, kBorder + c.Y, c.Width, c.Height, FDialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.Id)), instance, nullptr);
      if (!control) throw TFailure{L"Přihlašovací dialog nelze sestavit: " + LastErrorText()};
      ::SendMessageW(control, WM_SETFONT, font, FALSE);
    }
    ::SendMessageW(Item(INSTKIT_LOGIN_WIN32_IMAGE), STM_SETICON,
                   reinterpret_cast<WPARAM>(::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_QUESTION))), 0);
    ::SendMessageW(Item(INSTKIT_LOGIN_WIN32_PASSWORD), EM_SETPASSWORDCHAR, L'*', 0);
    ::SendMessageW(FDialog, DM_SETDEFID, IDOK, 0);
    AddHints(instance);

    SetRoles();
    if (*FRequest.selected_role) SetRoleValue(W(FRequest.selected_role));
    // The library's text in the edit's capitals, as given: the mask is for what is typed.
    FAcceptedUserName = Upper(W(FRequest.user_name));
    SetUserNameText(FAcceptedUserName);
    ::EnableWindow(Item(INSTKIT_LOGIN_WIN32_USER_NAME), !FRequest.user_name_fixed);
    ActionList1Update();
    FitToContent();
    CenterOnInstaller();
    ::SetFocus(Item(FRequest.focus_password ? INSTKIT_LOGIN_WIN32_PASSWORD : INSTKIT_LOGIN_WIN32_USER_NAME));
  }

  void AddHints(HINSTANCE instance) {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&classes);
    HWND tips = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FDialog, nullptr,
                                  instance, nullptr);
    if (!tips) return;  // hints are a help, not a need
    for (const TControl& c : kControls) {
      if (!c.Hint) continue;
      TTTOOLINFOW tool{};
      tool.cbSize = TTTOOLINFOW_V2_SIZE;  // what every version of the common controls takes
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = FDialog;
      tool.uId = reinterpret_cast<UINT_PTR>(Item(c.Id));
      tool.lpszText = const_cast<wchar_t*>(c.Hint);
      ::SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }

  // Without roles the role row goes and the buttons move up to its place.
  void SetRoles() {
    HWND role = Item(INSTKIT_LOGIN_WIN32_ROLE);
    if (FRequest.role_count == 0) {
      ::ShowWindow(role, SW_HIDE);
      ::ShowWindow(Item(INSTKIT_LOGIN_WIN32_ROLE_LABEL), SW_HIDE);
      const int up = Top(Item(INSTKIT_LOGIN_WIN32_PASSWORD)) - Top(role);
      for (int id : {IDOK, IDCANCEL}) {
        HWND button = Item(id);
        const RECT r = ClientRect(button);
        ::SetWindowPos(button, nullptr, r.left, r.top + up, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return;
    }
    // The list sorts by the names shown; each item remembers its role.
    for (uint32_t i = 0; i < FRequest.role_count; ++i) {
      const LRESULT index = ::SendMessageW(role, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(FRequest.roles[i].name)));
      if (index < 0) throw TFailure{L"Přihlašovací dialog nelze sestavit: seznam rolí nic nepřijal"};
      ::SendMessageW(role, CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(i));
    }
  }

  // The key of the chosen role, empty when none is chosen.
  WString RoleValue() const {
    HWND role = Item(INSTKIT_LOGIN_WIN32_ROLE);
    const LRESULT index = ::SendMessageW(role, CB_GETCURSEL, 0, 0);
    if (index < 0 || FRequest.role_count == 0) return WString();
    const auto i = static_cast<uint32_t>(::SendMessageW(role, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    return i < FRequest.role_count ? WString(W(FRequest.roles[i].key)) : WString();
  }

  void SetRoleValue(const WString& key) {
    HWND role = Item(INSTKIT_LOGIN_WIN32_ROLE);
    const LRESULT count = ::SendMessageW(role, CB_GETCOUNT, 0, 0);
    for (LRESULT index = 0; index < count; ++index) {
      const auto i = static_cast<uint32_t>(::SendMessageW(role, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
      if (i < FRequest.role_count && key == W(FRequest.roles[i].key))
        ::SendMessageW(role, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
  }

  INT_PTR ActionList1Execute(int id, int notification) {
    switch (id) {
      case INSTKIT_LOGIN_WIN32_USER_NAME:
        if (notification == EN_CHANGE) UserNameChanged();
        return TRUE;
      case INSTKIT_LOGIN_WIN32_PASSWORD:
        if (notification == EN_CHANGE) ActionList1Update();
        return TRUE;
      case IDOK:
        // Enter reaches here too: the rule holds whatever pressed OK.
        if (!ActionList1Update()) return TRUE;
        UserName = WindowText(Item(INSTKIT_LOGIN_WIN32_USER_NAME));
        FPassword = WindowText(Item(INSTKIT_LOGIN_WIN32_PASSWORD));
        RoleKey = RoleValue();
        ::EndDialog(FDialog, IDOK);
        return TRUE;
      case IDCANCEL:
        ::EndDialog(FDialog, IDCANCEL);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // OK is enabled exactly when the library's rule allows it; answers that state.
  bool ActionList1Update() {
    const WString user = WindowText(Item(INSTKIT_LOGIN_WIN32_USER_NAME));
    WString password = WindowText(Item(INSTKIT_LOGIN_WIN32_PASSWORD));
    const bool enabled = FRequest.can_confirm(C(user), C(password)) != 0;
    ::SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
    HWND ok = Item(IDOK);
    if (!enabled && ::GetFocus() == ok) ::SendMessageW(FDialog, WM_NEXTDLGCTL, 0, FALSE);
    ::EnableWindow(ok, enabled);
    return enabled;
  }

  // The user name shows in capitals; an edit (typed, pasted or set) that the library's rule
  // refuses is undone, the caret staying where it was.
  void UserNameChanged() {
    if (FSettingUserName) return;
    HWND edit = Item(INSTKIT_LOGIN_WIN32_USER_NAME);
    const WString typed = WindowText(edit);
    const WString upper = Upper(typed);
    const bool allowed = FRequest.user_name_allowed(C(upper)) != 0;
    const WString shown = allowed ? upper : FAcceptedUserName;
    if (shown != typed) {
      DWORD caret = 0;
      ::SendMessageW(edit, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
      const long moved = static_cast<long>(typed.size()) - static_cast<long>(shown.size());
      long at = static_cast<long>(caret) - (allowed ? 0 : moved);
      at = std::clamp(at, 0L, static_cast<long>(shown.size()));
      SetUserNameText(shown);
      ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(at), static_cast<LPARAM>(at));
    }
    FAcceptedUserName = shown;
    ActionList1Update();
  }

  void SetUserNameText(const WString& text) {
    FSettingUserName = true;
    ::SetWindowTextW(Item(INSTKIT_LOGIN_WIN32_USER_NAME), text.c_str());
    FSettingUserName = false;
  }

  int Top(HWND control) const { return ClientRect(control).top; }

  // A control's rectangle in the dialog's client coordinates.
  RECT ClientRect(HWND control) const {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, FDialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  // The form is as large as its shown controls and the border.
  void FitToContent() {
    RECT client{0, 0, 0, 0};
    for (const TControl& c : kControls) {
      HWND control = Item(c.Id);
      if (!(::GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE)) continue;
      const RECT r = ClientRect(control);
      client.right = std::max(client.right, r.right + kBorder);
      client.bottom = std::max(client.bottom, r.bottom + kBorder);
    }
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(FDialog, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(::GetWindowLongW(FDialog, GWL_EXSTYLE));
    ::AdjustWindowRectEx(&client, style, FALSE, exStyle);
    ::SetWindowPos(FDialog, nullptr, 0, 0, client.right - client.left, client.bottom - client.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Centred on the installer's window, or on the screen without one, and kept on the
  // screen's working area.
  void CenterOnInstaller() {
    HWND around = ::GetWindow(FDialog, GW_OWNER);
    if (!around) around = FKeepAbove;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(around ? around : FDialog, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;
    RECT area = work;
    if (around) ::GetWindowRect(around, &area);
    RECT own{};
    ::GetWindowRect(FDialog, &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - width));
    y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - height));
    ::SetWindowPos(FDialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  const InstkitLoginRequest& FRequest;
  HWND FDialog = nullptr;
  HWND FKeepAbove = nullptr;
  WString FAcceptedUserName;
  bool FSettingUserName = false;
  WString FPassword;
  WString FError;
};

int32_t ShowLoginDialog(const InstkitLoginRequest* request) noexcept {
  try {
    CheckInteractiveDesktop();
    TFormDBLoginDialog dialog(*request);
    if (!dialog.Execute()) return INSTKIT_LOGIN_CANCELLED;
    Answer(*request, INSTKIT_LOGIN_FIELD_USER_NAME, dialog.UserName);
    Answer(*request, INSTKIT_LOGIN_FIELD_PASSWORD, dialog.Password());
    if (!dialog.RoleKey.empty()) Answer(*request, INSTKIT_LOGIN_FIELD_ROLE, dialog.RoleKey);
    return INSTKIT_LOGIN_CONFIRMED;
  } catch (const TNoDisplay& e) {
    Answer(*request, INSTKIT_LOGIN_FIELD_REASON, e.Reason);
    return INSTKIT_LOGIN_NO_DISPLAY;
  } catch (const TFailure& e) {
    Answer(*request, INSTKIT_LOGIN_FIELD_REASON, e.Reason);
    return INSTKIT_LOGIN_FAILED;
  } catch (...) {
    return INSTKIT_LOGIN_FAILED;
  }
}

}  // namespace

extern "C" const InstkitLoginView* instkit_login_view_win32(void) {
  static const InstkitLoginView view = {INSTKIT_LOGIN_VIEW_VERSION, ShowLoginDialog};
  return &view;
}
