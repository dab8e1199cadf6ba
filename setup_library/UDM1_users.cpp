// TDM1's server users: the security service component and adding or updating the
// application's own user with the administrator password the installer asked for.
#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "setup_library/UDM1.h"

namespace {

// The server's answer to a refused login.
constexpr int kLoginRefused = 335544472;

// Names the server would store as another name than a login with the same text uses are
// refused: the server cuts a name at a blank and turns its ASCII letters to capitals, while
// a login takes any name but a regular identifier exactly as written; a replacement
// character would stand for a lone surrogate; and "=" would end the name in the list of
// remembered passwords.
void CheckServerUserName(const String& userName) {
  if (userName.empty()) throw Exception(String(u"Jméno uživatele nesmí být prázdné"));
  const String quoted = QuoteForMessage(userName);
  if (!CanEncode(userName, 65001)) throw Exception(u"Jméno uživatele %s není platný text UTF-16", {quoted});
  if (userName.find(u' ') != String::npos)
    throw Exception(u"Jméno uživatele %s nesmí obsahovat mezeru, server by je u ní zkrátil", {quoted});
  if (userName.find(u'=') != String::npos)
    throw Exception(u"Jméno uživatele %s nesmí obsahovat znak \"=\"", {quoted});
  if (UpperCase(userName) != StoredIdentifier(userName))
    throw Exception(u"Jméno uživatele %s je třeba zadat velkými písmeny: server je uloží velkými písmeny, "
                    u"ale přihlášení jménem s jinými znaky než A-Z, 0-9, \"_\" a \"$\" písmena nepřevádí",
                    {quoted});
}

// A password no login can carry would lock the user out; an empty one leaves a new user
// who cannot log in at all.
void CheckServerUserPassword(const String& password, bool newUser) {
  if (newUser && password.empty()) throw Exception(String(u"Heslo nového uživatele nesmí být prázdné"));
  if (StringToUtf8(password).size() > kIBCLoginTextLimit)
    throw Exception(u"Heslo uživatele je delší než %d bajtů v UTF-8, takovým heslem se nelze přihlásit",
                    {static_cast<int64_t>(kIBCLoginTextLimit)});
}

}  // namespace

void TDM1::CreateSecurityComponents() {
  IBCSecurityService1 = std::make_unique<TIBCSecurityService>(u"IBCSecurityService1");
  IBCSecurityService1->Port = u"3050";
  TIBCSecurityService* service = IBCSecurityService1.get();
  AddClientLibraryUser([service](const String& libraryName) {
    service->ClientLibrary = libraryName;
    service->Protocol = u"TCP";
    service->Server = u"localhost";
    service->LoginPrompt = false;
  });
}

void TDM1::AddOrUpdateServerUser(const String& userName, const String& firstName, const String& middleName,
                                 const String& lastName, const String& password) {
  try {
    CheckServerUserName(userName);
    CheckServerUserPassword(password, false);
    TMDBServerUser user;
    user.Clear();
    user.UserName = userName;
    user.FirstName = firstName;
    user.MiddleName = middleName;
    user.LastName = lastName;

    // The service's login is the administrator's, handed to the user operations.
    TIBCSecurityService& service = *IBCSecurityService1;
    service.Username = u"SYSDBA";
    service.Password = GetUserPassword(u"SYSDBA");
    service.Protocol = u"TCP";
    service.Server = u"localhost";

    TIBCConnection& connection = *IBCConZARN;
    if (ServerUserExists(connection, user, service.Username, service.Password)) {
      ModifyServerUser(connection, user, password, service.Username, service.Password);
    } else {
      CheckServerUserPassword(password, true);
      AddServerUser(connection, user, password, service.Username, service.Password);
    }
    StoreUserPassword(userName, password);
  } catch (Exception& e) {
    String message = e.Message();
    auto* serverError = dynamic_cast<EIBCError*>(&e);
    if (serverError && serverError->ErrorCode == kLoginRefused)
      message = u"Bylo zadáno chybné heslo pro SYSDBA\r\n" + message;
    e.SetMessage(Format(u"Nepodařilo se přidat uživatele \"%s\":%s%s",
                        {ShortForMessage(userName), String(u"\r\n"), message}));
    throw;
  }
}
