// Test-server helpers shared by the Firebird-labelled suites.
#include "tests/dataaccess/fb_test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace {

String EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return Utf8ToString(v && *v ? v : fallback);
}

}  // namespace

String TestSysdbaPassword() { return EnvOr("INSTKIT_TEST_SYSDBA_PASSWORD", "masterkey"); }

String TestDatabaseDir() { return EnvOr("INSTKIT_TEST_DB_DIR", "/tmp/instkit-fbtest"); }

// The server keeps what it learnt about a database (its mapping cache) by path, also after
// the database is dropped: a later process with a reused PID must not get the same path, or
// its fresh database is attached as "not a valid database".
String NewTestDatabasePath(const String& tag) {
  static std::atomic<int> counter{0};
  static const String run = IntToStr(static_cast<int>(std::random_device{}() & 0x7fffffff));
  return TestDatabaseDir() + u"/" + tag + u"_" + IntToStr(getpid()) + u"_" + run + u"_" + IntToStr(counter++) +
         u".fdb";
}

String ServerPath(const String& path) { return u"localhost:" + path; }

void ConfigureTestConnection(TIBCConnection& connection, const String& path, const String& charSet) {
  connection.Database = ServerPath(path);
  connection.Username = u"SYSDBA";
  connection.Password = TestSysdbaPassword();
  connection.CharSet = charSet;
  connection.ClientLibrary = u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
}

TTestDatabase::TTestDatabase(const String& tag, const String& defaultCharSet, const String& connectionCharSet)
    : FPath(NewTestDatabasePath(tag)), FConnection(std::make_unique<TIBCConnection>(u"TestConnection")) {
  ConfigureTestConnection(*FConnection, FPath, connectionCharSet);
  FConnection->CreateDatabase(defaultCharSet);
}

TTestDatabase::~TTestDatabase() {
  try {
    if (!FConnection->Connected()) FConnection->Connect();
    FConnection->DropDatabase();
  } catch (...) {
  }
}

void TTestDatabase::Exec(const String& sql) {
  TIBCTransaction transaction(u"ExecTransaction");
  transaction.AddConnection(FConnection.get());
  TIBCSQL statement(FConnection.get());
  statement.SetTransaction(&transaction);
  statement.AutoCommit = false;
  statement.SetSQL(sql);
  statement.Execute();
  transaction.Commit();
}

namespace {

std::unique_ptr<TIBCSecurityService> AttachTestSecurityService() {
  auto service = std::make_unique<TIBCSecurityService>(u"TestUsers");
  service->Username = u"SYSDBA";
  service->Password = TestSysdbaPassword();
  service->Attach();
  return service;
}

}  // namespace

TTestServerUsers::~TTestServerUsers() {
  for (const String& name : FNames) Drop(name);
}

String TTestServerUsers::NewName(const String& tag) {
  static std::atomic<int> counter{0};
  String name = tag + IntToStr(getpid()) + u"_" + IntToStr(counter++);
  FNames.push_back(name);
  return name;
}

void TTestServerUsers::Add(const String& name) { FNames.push_back(name); }

std::vector<TIBCUserInfo> TTestServerUsers::List() { return AttachTestSecurityService()->DisplayUsers(); }

bool TTestServerUsers::Find(const String& name, TIBCUserInfo* found) {
  for (const TIBCUserInfo& user : List())
    if (user.UserName == UpperCase(name)) {
      if (found) *found = user;
      return true;
    }
  return false;
}

void TTestServerUsers::Drop(const String& name) noexcept {
  try {
    auto service = AttachTestSecurityService();
    service->UserInfo.UserName = name;
    service->DeleteUser();
  } catch (...) {
  }
}

String EmployeeDatabasePath() {
  const String path = TestDatabaseDir() + u"/employee.fdb";
  const std::string file = StringToUtf8(path);
  std::string lockFile = file + ".lock";
  int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + lockFile);
  flock(fd, LOCK_EX);
  struct stat st;
  if (stat(file.c_str(), &st) != 0) {
    std::string script = SourcePath("tests/fixtures/dataaccess/make-employee-db.sh");
    std::string building = file + ".building.fdb";
    unlink(building.c_str());
    std::string command = "'" + script + "' '" + building + "'";
    int rc = std::system(command.c_str());
    if (rc != 0 || rename(building.c_str(), file.c_str()) != 0) {
      flock(fd, LOCK_UN);
      close(fd);
      throw std::runtime_error("building the employee database failed: " + command);
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
  return path;
}
