// TDM1's server users: the security service component and adding or updating the
// application's own user with the administrator password the installer asked for.
#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "setup_library/UDM1.h"

namespace {

// The server's answer to a refused login.
constexpr int kLoginRefused = 335544472;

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
    if (ServerUserExists(connection, user, service.Username, service.Password))
      ModifyServerUser(connection, user, password, service.Username, service.Password);
    else
      AddServerUser(connection, user, password, service.Username, service.Password);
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
