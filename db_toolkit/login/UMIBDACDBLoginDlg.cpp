// The login dialog's logic: what it asks and offers, its rules, and what a confirmed answer
// changes in the connection. The dialog itself is drawn by a view (login_view.h): on Linux a
// plug-in beside the library, loaded on first use, so that the library links no toolkit; on
// Windows the native view linked in.
#include "db_toolkit/login/UMIBDACDBLoginDlg.h"

#include <vector>

#include "db_toolkit/login/login_view.h"
#ifdef _WIN32
#include "login_win32/login_view_win32.h"
#else
#include "platform/module.h"
#endif

namespace {

#ifdef _WIN32

const InstkitLoginView& LoginView() { return *instkit_login_view_win32(); }

#else

constexpr char16_t kLoginViewFile[] = u"libinstkit-login-qt.so";

// The view's table, loaded once. The plug-in stays loaded until the process ends, also
// when the library is unloaded: a toolkit once started is not made to be unloaded.
class TLoginViewPlugin {
 public:
  const InstkitLoginView& View() {
    if (FView) return *FView;
    // Only beside the library: a bare name would have the loader search its paths.
    const String own = platform::OwnModuleFileName();
    if (own.empty())
      throw EMFBDBLoginError(SMDBNoLoginView, {QuoteForMessage(kLoginViewFile), String(u"složku knihovny nelze zjistit")});
    const String file = ExtractFilePath(own) + kLoginViewFile;
    String error;
    platform::TModuleHandle module = platform::LoadModule(file, error);
    if (!module) throw EMFBDBLoginError(SMDBNoLoginView, {QuoteForMessage(file, kPathQuoteLength), error});
    auto entry = reinterpret_cast<InstkitLoginViewEntry>(platform::GetModuleSymbol(module, INSTKIT_LOGIN_VIEW_ENTRY));
    const InstkitLoginView* view = entry ? entry() : nullptr;
    if (!view || view->version != INSTKIT_LOGIN_VIEW_VERSION || !view->show) {
      platform::UnloadModule(module);
      throw EMFBDBLoginError(SMDBNoLoginView, {QuoteForMessage(file, kPathQuoteLength),
                                               String(u"není to knihovna přihlašovacího dialogu této verze")});
    }
    FView = view;
    return *FView;
  }

 private:
  const InstkitLoginView* FView = nullptr;
};

TLoginViewPlugin LoginViewPlugin;

const InstkitLoginView& LoginView() { return LoginViewPlugin.View(); }

#endif

int32_t UserNameAllowed(const instkit_login_char* text) { return LoginUserNameAllowed(text) ? 1 : 0; }

int32_t CanConfirm(const instkit_login_char* userName, const instkit_login_char* password) {
  return LoginCanConfirm(userName, password) ? 1 : 0;
}

// What the view handed back.
struct TLoginAnswers {
  String UserName;
  String Password;
  String Role;
  String Reason;
};

void Answer(void* context, int32_t field, const instkit_login_char* text, size_t length) {
  auto& answers = *static_cast<TLoginAnswers*>(context);
  const String value(text, length);
  switch (field) {
    case INSTKIT_LOGIN_FIELD_USER_NAME: answers.UserName = value; break;
    case INSTKIT_LOGIN_FIELD_PASSWORD: answers.Password = value; break;
    case INSTKIT_LOGIN_FIELD_ROLE: answers.Role = value; break;
    case INSTKIT_LOGIN_FIELD_REASON: answers.Reason = value; break;
    default: break;
  }
}

}  // namespace

bool LoginUserNameAllowed(StringView text) {
  if (text.size() > 32) return false;
  for (char16_t c : text)
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'/' ||
          c == u'.'))
      return false;
  return true;
}

bool LoginCanConfirm(StringView userName, StringView password) {
  return !Trim(userName).empty() && !Trim(password).empty();
}

bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const TMDBUserSecuritySQLRoleArray& ARoles,
                          const String& ADefaultUserName, const String& AFixedUserName, const String& ASelectRole,
                          const String& ARole) {
  const InstkitLoginView& view = LoginView();
  std::vector<InstkitLoginRole> roles;
  for (const TMDBUserSecuritySQLRole& role : ARoles) roles.push_back({role.RoleName.c_str(), role.RoleDescription.c_str()});
  const String defaultUserName = Trim(ADefaultUserName);
  const String& userName = AFixedUserName.empty() ? defaultUserName : AFixedUserName;
  TLoginAnswers answers;
  InstkitLoginRequest request{};
  request.roles = roles.data();
  request.role_count = static_cast<uint32_t>(roles.size());
  request.user_name = userName.c_str();
  request.user_name_fixed = AFixedUserName.empty() ? 0 : 1;
  request.focus_password = userName.empty() ? 0 : 1;
  request.selected_role = ASelectRole.c_str();
  request.user_name_allowed = UserNameAllowed;
  request.can_confirm = CanConfirm;
  request.answer = Answer;
  request.context = &answers;
  switch (view.show(&request)) {
    case INSTKIT_LOGIN_CONFIRMED: break;
    case INSTKIT_LOGIN_CANCELLED: return false;
    case INSTKIT_LOGIN_NO_DISPLAY: throw EMFBDBLoginError(SMDBNoDisplayForLogin, {answers.Reason});
    default:
      throw EMFBDBLoginError(answers.Reason.empty() ? String(u"Přihlašovací dialog selhal") : answers.Reason);
  }
  AConnection.Username = answers.UserName;
  AConnection.Password = answers.Password;
  if (!answers.Role.empty()) AConnection.Role = answers.Role;
  if (!ARole.empty()) AConnection.Role = ARole;
  return true;
}

bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const String& ADefaultUserName, const String& AFixedUserName,
                          const String& ARole) {
  return ExecuteDBLoginDialog(AConnection, {}, ADefaultUserName, AFixedUserName, String(), ARole);
}

void CheckServerLogin(const String& AProtocol, const String& AClientLibrary, const String& AServer,
                      const String& AUserName, const String& APassword, TMDBServerUser* AUser) {
  TIBCSecurityService service(u"IBCSecurityService");
  service.LoginPrompt = false;
  service.ClientLibrary = AClientLibrary;
  service.Protocol = AProtocol;
  service.Server = AServer;
  service.Username = AUserName;
  service.Password = APassword;
  service.Attach();
  if (!AUser) return;
  for (const TIBCUserInfo& user : service.DisplayUsers()) {
    // The server keeps unquoted user names in capitals.
    if (!SameText(user.UserName, AUserName)) continue;
    AUser->UserName = user.UserName;
    AUser->FirstName = user.FirstName;
    AUser->MiddleName = user.MiddleName;
    AUser->LastName = user.LastName;
    return;
  }
  throw EMFBDBLoginError(SMDBNoUserInfo, {AUserName});
}

void CheckConnectionLogin(TIBCConnection& AConnection, TMDBServerUser* AUser) {
  const TDatabaseLocation location = DatabaseLocation(AConnection);
  CheckServerLogin(AConnection.Protocol, AConnection.ClientLibrary, FormatServerAddress(location.Server, location.Port),
                   AConnection.Username, AConnection.Password, AUser);
}

TDatabaseLocation DatabaseLocation(const TIBCConnection& AConnection) {
  return ResolveDatabaseLocation(AConnection.Server, AConnection.Port, AConnection.Database);
}
