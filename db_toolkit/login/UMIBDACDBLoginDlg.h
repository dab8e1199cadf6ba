// The database login dialog (user name, password, optionally a role) that stores its
// answers in a connection, and the checks of a login against the server's security
// service. The library holds the dialog's logic; a view draws it: on Linux a plug-in beside
// the library's own file (libinstkit-login-qt.so: Qt Widgets), loaded when it is first
// shown; on Windows a native dialog linked in.
#pragma once

#include "dataaccess/ibc_connection_string.h"
#include "dataaccess/ibdac.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "rtl/sysutils.h"

RTL_DECLARE_EXCEPTION(EMFBDBLoginError, Exception);

// Shows the dialog modally; true when the user confirmed, and then the connection holds the
// user name, password and role entered (ARole, when given, wins over the chosen one).
// Cancelling changes nothing. Without the view plug-in, or without any display that shows
// the dialog to someone, it raises EMFBDBLoginError with a clear message instead.
bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const TMDBUserSecuritySQLRoleArray& ARoles,
                          const String& ADefaultUserName, const String& AFixedUserName, const String& ASelectRole,
                          const String& ARole);
bool ExecuteDBLoginDialog(TIBCConnection& AConnection, const String& ADefaultUserName, const String& AFixedUserName,
                          const String& ARole);

// The form's rules, which every view applies: a user name of at most 32 letters, digits,
// "/" and "." (the view shows it in capitals); OK only when neither the user name nor the
// password is blank.
bool LoginUserNameAllowed(StringView text);
bool LoginCanConfirm(StringView userName, StringView password);

// Attaches to the server's service manager with the login (the server's error when it is
// refused); with AUser, copies the user's names into it ("Žádné informace o uživateli
// \"%s\"" when the server has none).
void CheckServerLogin(const String& AProtocol, const String& AClientLibrary, const String& AServer,
                      const String& AUserName, const String& APassword, TMDBServerUser* AUser);
void CheckConnectionLogin(TIBCConnection& AConnection, TMDBServerUser* AUser);

// Where a connection's database lives. The connection may carry its server in Server and
// Port, or in front of the database text ("host[/port]:path", as the client library reads
// it); a drive letter ("C:\\...") is no server. Path is the database as that server sees it.
using TDatabaseLocation = TIBCDatabaseLocation;
TDatabaseLocation DatabaseLocation(const TIBCConnection& AConnection);
