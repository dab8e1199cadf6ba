// Shared helpers for tests that need the Firebird test server: settings from the
// environment, private test databases, and the sample employee database.
#pragma once

#include <memory>
#include <vector>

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

// The server users a test creates (the security database is shared by every test and
// every developer): fresh names of the test's own, and every name handed out or added
// dropped when the object goes, also after a failed assertion.
class TTestServerUsers {
 public:
  TTestServerUsers() = default;
  ~TTestServerUsers();
  TTestServerUsers(const TTestServerUsers&) = delete;
  TTestServerUsers& operator=(const TTestServerUsers&) = delete;

  // "<tag><pid>_<n>", unique across processes: a regular identifier in lower case, which
  // the server stores in capitals.
  String NewName(const String& tag);
  // A name the test may create otherwise.
  void Add(const String& name);

  // Every user of the server, as its security service lists them.
  static std::vector<TIBCUserInfo> List();
  // The listed user whose name is the name in capitals, if any.
  static bool Find(const String& name, TIBCUserInfo* found = nullptr);
  // Drops the user when it exists; never throws.
  static void Drop(const String& name) noexcept;

 private:
  std::vector<String> FNames;
};
