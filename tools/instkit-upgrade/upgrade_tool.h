// instkit-upgrade: the plan of an upgrade and its trial on a copy, through the library's
// own data module (its connection, its checked loading of update scripts, its runner).
#pragma once

#include "rtl/ustring.h"

// The database and login, as the exports take them.
struct TUpgradeTarget {
  String Database;       // connection string: localhost:/path/app.fdb, an alias, ...
  String User;
  String Password;
  String ClientLibrary;  // empty: the system's client library
};

class TDM1;

// The library's data module for the target's client library, its connection set up as an
// installer's setup_db_connect leaves it.
TDM1& PrepareUpgradeModule(const TUpgradeTarget& target);

// The client library the library itself would use: the one of the Firebird installation
// the registry names, else the system's (empty).
String DefaultClientLibrary();

// Prints the stored version, the steps that would run (with whether their conditions hold)
// and those skipped, and with withSql the combined text of the due steps. Reads only.
// Answers the exit code.
int RunPlan(const TUpgradeTarget& target, const String& scriptFile, bool withSql);

// Copies the database through the server into a private temporary folder, runs the
// upgrade on the copy with the library's runner while printing its log, prints each step's
// time and removes the copy. Answers 0 when every due step succeeded, else 1.
int RunTrial(const TUpgradeTarget& target, const String& scriptFile);
