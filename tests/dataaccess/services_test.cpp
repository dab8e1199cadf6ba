// Service manager components against the test server: restore with verbose output, and
// server users.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/dataaccess/fb_test_support.h"
#include "tests/dataaccess/test_util.h"
#include "tests/support/test_support.h"

namespace {

void ConfigureTestService(TIBCService& service) {
  service.ClientLibrary = u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
  service.Username = u"SYSDBA";
  service.Password = TestSysdbaPassword();
}

// A backup of a small database, made by gbak through the server (the password goes
// through the environment, not the command line).
String MakeBackup(TTestDatabase& db) {
  String backup = NewTestDatabasePath(u"backup") + u".fbk";
  setenv("ISC_USER", "SYSDBA", 1);
  setenv("ISC_PASSWORD", StringToUtf8(TestSysdbaPassword()).c_str(), 1);
  std::string command = "gbak -b -se localhost:service_mgr '" + StringToUtf8(db.Path()) + "' '" +
                        StringToUtf8(backup) + "'";
  int rc = std::system(command.c_str());
  unsetenv("ISC_PASSWORD");
  EXPECT_EQ(rc, 0) << command;
  return backup;
}

TEST(RestoreService, RestoresWithVerboseOutputAndReportsServerErrors) {
  TTestDatabase source(u"restore_src");
  source.Exec(u"create table T (NAME varchar(20))");
  source.Exec(u"insert into T values ('restored')");
  const String backup = MakeBackup(source);
  const String target = NewTestDatabasePath(u"restore_dst");

  TIBCRestoreService restore(u"Restore");
  ConfigureTestService(restore);
  restore.Attach();
  restore.BackupFile = {backup};
  restore.Database = {target};
  restore.Options = RestoreOption(roCreateNewDB);
  restore.PageSize = 16384;
  restore.Verbose = true;
  restore.ServiceStart();
  int lines = 0;
  bool sawTable = false;
  while (!restore.Eof()) {
    String line = restore.GetNextLine();
    if (!line.empty()) ++lines;
    if (line.find(u"T") != String::npos && line.find(u"restoring") != String::npos) sawTable = true;
  }
  EXPECT_GT(lines, 5);
  EXPECT_TRUE(sawTable);

  TIBCConnection con;
  ConfigureTestConnection(con, target);
  con.Connect();
  EXPECT_EQ(con.PageSize(), 16384);
  EXPECT_EQ(U8(con.ExecSQL(u"select NAME from T").AsString()), "restored");
  con.Disconnect();

  // Creating over an existing database fails with the server's message.
  restore.Verbose = false;
  restore.ServiceStart();
  auto e = CatchIBC([&] {
    while (!restore.Eof()) restore.GetNextLine();
  });
  ASSERT_TRUE(e);
  EXPECT_NE(e->Message().find(target), String::npos) << U8(e->Message());
  EXPECT_TRUE(restore.Eof());

  // With replace it goes through.
  restore.Options = RestoreOption(roReplace) | RestoreOption(roCreateNewDB);
  restore.ServiceStart();
  while (!restore.Eof()) restore.GetNextLine();
  restore.Detach();

  con.Connect();
  con.DropDatabase();
  std::filesystem::remove(StringToUtf8(backup));
}

TEST(RestoreService, RestoresFromDataHandedToItsStandardInput) {
  TTestDatabase source(u"stdin_src");
  source.Exec(u"create table T (NAME varchar(20))");
  source.Exec(u"insert into T values ('from stdin')");
  source.Exec(u"create table PAD (S varchar(200))");
  source.Exec(u"execute block as declare i integer = 0; begin while (i < 2000) do begin "
              u"insert into PAD values (lpad('', 200, uuid_to_char(gen_uuid()))); i = i + 1; end end");
  const String backup = MakeBackup(source);
  const std::string bytes = ReadFileBytes(StringToUtf8(backup));
  std::filesystem::remove(StringToUtf8(backup));
  const String target = NewTestDatabasePath(u"stdin_dst");

  TIBCRestoreService restore(u"Restore");
  ConfigureTestService(restore);
  restore.Attach();
  restore.Database = {target};
  restore.Verbose = true;
  // Handed over in pieces of odd sizes, whatever the server asks for; then a backup cut
  // short, which the server refuses.
  for (const size_t length : {bytes.size(), bytes.size() / 2}) {
    SCOPED_TRACE(length);
    size_t at = 0, calls = 0;
    restore.StdinReader = [&](char* buffer, size_t size) {
      ++calls;
      const size_t n = std::min({size, length - at, size_t(33333)});
      std::memcpy(buffer, bytes.data() + at, n);
      at += n;
      return n;
    };
    restore.ServiceStart();
    std::vector<String> lines;
    if (length == bytes.size()) {
      while (!restore.Eof()) lines.push_back(restore.GetNextLine());
      EXPECT_GT(calls, 5u);
      EXPECT_GT(lines.size(), 5u);
      TIBCConnection con;
      ConfigureTestConnection(con, target);
      con.Connect();
      EXPECT_EQ(U8(con.ExecSQL(u"select NAME from T").AsString()), "from stdin");
      con.DropDatabase();
    } else {
      auto e = CatchIBC([&] {
        while (!restore.Eof()) restore.GetNextLine();
      });
      ASSERT_TRUE(e);
      EXPECT_TRUE(restore.Eof());
      TIBCConnection con;
      ConfigureTestConnection(con, target);
      try {
        con.Connect();
        con.DropDatabase();
      } catch (const Exception&) {
      }
    }
  }
}

TEST(RestoreService, TheServerSaysWhetherAPathHoldsADatabase) {
  TTestDatabase db(u"probe_db");
  db.Connection().Disconnect();
  const std::string dir = StringToUtf8(ExtractFileDir(db.Path()));
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919) % 251);
  struct TCase {
    std::string Name;
    std::string Content;  // written as the file unless it is a folder or missing
    TIBCDatabaseFileKind Kind;
  };
  const std::vector<TCase> cases = {
      {"text", "not a database\n", dfkNotDatabase}, {"empty", "", dfkNotDatabase},
      {"noise", noise, dfkNotDatabase},           {"folder", "", dfkNotDatabase},
      {"missing", "", dfkOther},
  };
  TIBCRestoreService restore(u"Restore");
  ConfigureTestService(restore);
  restore.Attach();
  EXPECT_EQ(restore.ProbeDatabaseFile(db.Path()).Kind, dfkDatabase);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir + "/probe_" + c.Name + "_" + std::to_string(getpid());
    if (c.Name == "folder")
      mkdir(path.c_str(), 0755);
    else if (c.Name != "missing")
      WriteFileBytes(path, c.Content);
    chmod(path.c_str(), c.Name == "folder" ? 0755 : 0644);
    const TIBCDatabaseProbe probe = restore.ProbeDatabaseFile(Utf8ToString(path));
    EXPECT_EQ(probe.Kind, c.Kind) << U8(probe.Reason);
    if (c.Kind == dfkNotDatabase) {
      EXPECT_FALSE(probe.Reason.empty());
    }
    if (c.Name != "folder") {
      EXPECT_EQ(ReadFileBytes(path), c.Content);  // only looked at
    }
    std::filesystem::remove(path);
  }
}

TEST(Services, WrongPasswordIsRefusedOnAttach) {
  TIBCRestoreService restore;
  ConfigureTestService(restore);
  restore.Password = u"wrong-password";
  auto e = CatchIBC([&] { restore.Attach(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode, 335544472);
  EXPECT_FALSE(restore.Active());
}

TEST(SecurityService, AddsModifiesListsAndDeletesUsers) {
  TTestServerUsers users;  // dropped also when an assertion fails on the way
  const String user = UpperCase(users.NewName(u"instkit_t"));
  TIBCSecurityService security(u"Security");
  ConfigureTestService(security);
  security.Attach();
  security.UserInfo.UserName = user;
  security.UserInfo.Password = u"Secret'1";
  security.UserInfo.FirstName = u"Jan";
  security.UserInfo.LastName = u"Novák";
  security.AddUser();

  auto find = [&]() -> std::optional<TIBCUserInfo> {
    for (const auto& u : security.DisplayUsers())
      if (u.UserName == user) return u;
    return std::nullopt;
  };
  auto listed = find();
  ASSERT_TRUE(listed);
  EXPECT_EQ(U8(listed->LastName), "Novák");

  // The new user can log in with the password given.
  TTestDatabase db(u"security");
  TIBCConnection con;
  ConfigureTestConnection(con, db.Path());
  con.Username = user;
  con.Password = u"Secret'1";
  con.Connect();
  EXPECT_EQ(U8(con.AttachedUsers().back()), U8(user));
  con.Disconnect();

  security.UserInfo.MiddleName = u"Maria";
  security.UserInfo.Password.clear();  // keeps the password
  security.ModifyUser();
  EXPECT_EQ(U8(find()->MiddleName), "Maria");

  // Adding the same user again fails with the server's message.
  auto e = CatchIBC([&] { security.AddUser(); });
  ASSERT_TRUE(e);
  EXPECT_NE(e->Message().find(user), String::npos) << U8(e->Message());

  security.DeleteUser();
  EXPECT_FALSE(find());
}

// What a login could never carry, or a block the 16-bit length would wrap, is refused
// before the server sees any of it.
TEST(SecurityService, RefusesAPasswordNoLoginCarriesAndABlockThatDoesNotFit) {
  TTestServerUsers users;
  TIBCSecurityService security(u"Security");
  ConfigureTestService(security);
  security.Attach();
  const struct {
    const char* What;
    String Password;
    String Names;
    const char* Expected;
  } cases[] = {
      {"256 bytes of password", String(256, u'p'), u"Jan", "A user's password is longer than 255 bytes"},
      {"names of 66,000 bytes together", u"pw", String(22000, u'x'),
       "The service parameter block is longer than 65535 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    security.UserInfo = TIBCUserInfo();
    security.UserInfo.UserName = UpperCase(users.NewName(u"instkit_lim"));
    security.UserInfo.Password = c.Password;
    security.UserInfo.FirstName = security.UserInfo.MiddleName = security.UserInfo.LastName = c.Names;
    auto e = CatchIBC([&] { security.AddUser(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->Message()).rfind(c.Expected, 0), 0u) << U8(e->Message());
    EXPECT_FALSE(TTestServerUsers::Find(security.UserInfo.UserName));
  }
  // 255 bytes still go through.
  security.UserInfo.Password = String(255, u'p');
  security.UserInfo.FirstName = security.UserInfo.MiddleName = security.UserInfo.LastName = String();
  security.AddUser();
  EXPECT_TRUE(TTestServerUsers::Find(security.UserInfo.UserName));
}

}  // namespace
