// Shared helpers for tests that need the Firebird test server: settings from the
// environment, private test databases, and the sample employee database.
#pragma once

#include <memory>

#include "dataaccess/ibdac.h"

// $INSTKIT_TEST_SYSDBA_PASSWORD, default masterkey.
String TestSysdbaPassword();
// $INSTKIT_TEST_DB_DIR, default /tmp/instkit-fbtest (scripts/firebird-test-server.sh).
String TestDatabaseDir();
// A fresh file path in the test folder, unique in this process and across processes.
String NewTestDatabasePath(const String& tag);
// "localhost:" + path.
String ServerPath(const String& path);

// A connection configured for SYSDBA on the test server (not yet connected).
void ConfigureTestConnection(TIBCConnection& connection, const String& path, const String& charSet = u"UTF8");

// A database of its own for one test: created on construction (default character set
// UTF8 unless told), dropped on destruction. Connection() stays attached meanwhile.
class TTestDatabase {
 public:
  explicit TTestDatabase(const String& tag, const String& defaultCharSet = u"UTF8",
                         const String& connectionCharSet = u"UTF8");
  ~TTestDatabase();
  const String& Path() const { return FPath; }          // file path
  String ServerName() const { return ServerPath(FPath); }  // localhost:path
  TIBCConnection& Connection() { return *FConnection; }
  // Runs statements in their own committed transaction.
  void Exec(const String& sql);

 private:
  String FPath;
  std::unique_ptr<TIBCConnection> FConnection;
};

// The sample employee database, built once (under a lock) in the test folder from
// Firebird's employee.sql; returns its file path. Tests must not change it.
String EmployeeDatabasePath();
