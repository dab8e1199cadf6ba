// setup_fbserver_adduser as an installer calls it, against the test server: adding, then
// updating the same user given in another letter case, logging in with the remembered
// password, a wrong SYSDBA password, and the arguments it refuses before anything changes.
// Every user a test creates is dropped afterwards.
#include <gtest/gtest.h>

#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/instkit_loader.h"

namespace {

TInstkit& Lib() { return InitializedInstkit(); }

std::u16string LastError() {
  THostVariant v(Lib());
  Lib().setup_get_last_err_string(&v);
  return VariantText(v.V);
}

class ServerUserExport : public ::testing::Test {
 protected:
  void SetUp() override {
    Name = Users.NewName(u"scrt_inst");
    Library = Utf8ToString(PrivateClientLibrary());
  }
  void TearDown() override { Lib().setup_db_disconnect(0); }
  uint32_t AddUser(const std::u16string& sysdbaPassword, const std::u16string& userName,
                   const std::u16string& password, const std::u16string& firstName = u"Jan") {
    return Lib().setup_fbserver_adduser(sysdbaPassword.c_str(), userName.c_str(), firstName.c_str(), nullptr,
                                        u"Novák", password.c_str());
  }
  // setup_db_connect with an empty password: the one remembered for the user.
  uint32_t ConnectRemembered(TAppDatabase& db, const std::u16string& userName) {
    int32_t o[8];
    const uint32_t result = Lib().setup_db_connect(Library.c_str(), db.ServerName().c_str(), userName.c_str(), u"",
                                                   &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0);
    Lib().setup_db_disconnect(0);
    return result;
  }
  bool CanLogIn(TAppDatabase& db, const String& userName, const String& password) {
    TIBCConnection login(u"Login");
    ConfigureTestConnection(login, db.Path());
    login.Username = userName;
    login.Password = password;
    try {
      login.Connect();
      return true;
    } catch (const EIBCError&) {
      return false;
    }
  }
  TTestServerUsers Users;
  String Name;
  std::u16string Library;
};

TEST_F(ServerUserExport, AddsThenUpdatesAndTheUserLogsInWithTheRememberedPassword) {
  TAppDatabase db(u"users", true);
  db.Exec(u"GRANT SELECT ON POPISDB TO PUBLIC");
  db.Close();
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, u"first-Pass1"), 1u) << StringToUtf8(LastError());
  EXPECT_TRUE(TTestServerUsers::Find(Name));
  // The server stored the name in upper case; the second call, in lower case again, finds
  // it and updates it.
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, u"second-Pass2"), 1u) << StringToUtf8(LastError());

  ASSERT_EQ(ConnectRemembered(db, Name), 1u) << StringToUtf8(LastError());
  // SYSDBA's password was remembered too.
  ASSERT_EQ(ConnectRemembered(db, u"sysdba"), 1u) << StringToUtf8(LastError());
}

TEST_F(ServerUserExport, WrongSysdbaPasswordIsReportedAndStillRemembered) {
  TAppDatabase db(u"users_wrong", true);
  ASSERT_EQ(AddUser(u"wrong-secret", Name, u"user-secret"), 0u);
  const std::u16string error = LastError();
  const std::u16string head = u"Nepodařilo se přidat uživatele \"" + Name +
                              u"\":\r\nBylo zadáno chybné heslo pro SYSDBA\r\nYour user name and password are not "
                              u"defined. Ask your database administrator to set up a Firebird login.";
  EXPECT_EQ(StringToUtf8(error.substr(0, head.size())), StringToUtf8(head));
  for (const char16_t* secret : {u"wrong-secret", u"user-secret"})
    EXPECT_EQ(error.find(secret), std::u16string::npos) << StringToUtf8(secret);
  EXPECT_FALSE(TTestServerUsers::Find(Name));

  // The wrong password is what setup_db_connect now uses for SYSDBA; the user's is not kept.
  EXPECT_EQ(ConnectRemembered(db, u"SYSDBA"), 0u);
  EXPECT_EQ(ConnectRemembered(db, Name), 0u);
}

// Each refused call leaves the server as it was (no user carries the call's marker as its
// first name, the existing user keeps its password) and remembers no password for the user.
TEST_F(ServerUserExport, ArgumentsTheServerWouldStoreDifferentlyAreRefused) {
  TAppDatabase db(u"users_refused", true);
  db.Exec(u"GRANT SELECT ON POPISDB TO PUBLIC");
  db.Close();
  // An existing user: a refused change must leave its password and names alone.
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, u"kept-Pass1"), 1u) << StringToUtf8(LastError());
  const String fresh = Users.NewName(u"scrt_new");
  const String padded = std::u16string(65524 - 4, u'p') + u"-Pw1";
  const String surrogates = Name + std::u16string(1, u'\xD800');
  // What the server would have made of the names below, should one get through.
  for (const String& stored : {String(), Name + u"\xFFFD", UpperCase(fresh) + u"=X", fresh + u"-a", String(u"NOVáK")})
    Users.Add(stored);
  const String spread(22000, u'x');  // three names of this size overflow the block

  const struct {
    const char* What;
    String UserName;
    String Password;
    String Names;  // first, middle and last name; empty: the marker as the first name
    const char16_t* Expected;
    bool Null = false;  // the user name as a null pointer
  } cases[] = {
      {"null name", u"", u"pw-1", u"", u"Jméno uživatele nesmí být prázdné", true},
      {"empty name", u"", u"pw-1", u"", u"Jméno uživatele nesmí být prázdné"},
      {"name with a blank (the server cuts it)", Name + u" B", u"pw-1", u"", u"nesmí obsahovat mezeru"},
      {"name with \"=\"", UpperCase(fresh) + u"=X", u"pw-1", u"", u"nesmí obsahovat znak \"=\""},
      {"name a login would not take in capitals", fresh + u"-a", u"pw-1", u"", u"je třeba zadat velkými písmeny"},
      {"lower-case letters beyond ASCII", u"novák", u"pw-1", u"", u"je třeba zadat velkými písmeny"},
      {"lone surrogate in the name", surrogates, u"pw-1", u"", u"není platný text UTF-16"},
      {"new user without a password", fresh, u"", u"", u"Heslo nového uživatele nesmí být prázdné"},
      {"password beyond 255 bytes", Name, std::u16string(256, u'p'), u"", u"delší než 255 bajtů"},
      {"255 bytes passed with letters beyond ASCII", Name, std::u16string(128, u'č'), u"", u"delší než 255 bajtů"},
      {"password of 65,524 characters", Name, padded, u"", u"delší než 255 bajtů"},
      {"names that overflow the service's block", Name, u"new-Pass2", spread,
       u"The service parameter block is longer than 65535 bytes"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const String marker = u"MARK" + IntToStr(round++);
    const String first = c.Names.empty() ? marker : c.Names;
    EXPECT_EQ(Lib().setup_fbserver_adduser(TestSysdbaPassword().c_str(), c.Null ? nullptr : c.UserName.c_str(),
                                           first.c_str(), first.c_str(),
                                           first.c_str(), c.Password.c_str()),
              0u);
    const String error = LastError();
    const String head = u"Nepodařilo se přidat uživatele \"";
    EXPECT_EQ(StringToUtf8(error.substr(0, head.size())), StringToUtf8(head));
    EXPECT_NE(error.find(c.Expected), String::npos) << StringToUtf8(error.substr(0, 400));
    EXPECT_LT(error.size(), 600u);
    for (const TIBCUserInfo& user : TTestServerUsers::List())
      EXPECT_NE(user.FirstName, marker) << "changed on the server: " << StringToUtf8(user.UserName);
    EXPECT_FALSE(TTestServerUsers::Find(fresh));
  }
  // The existing user still logs in with its password, also as the library remembers it.
  TIBCUserInfo kept;
  ASSERT_TRUE(TTestServerUsers::Find(Name, &kept));
  EXPECT_EQ(StringToUtf8(kept.FirstName), "Jan");
  EXPECT_TRUE(CanLogIn(db, Name, u"kept-Pass1"));
  EXPECT_EQ(ConnectRemembered(db, Name), 1u) << StringToUtf8(LastError());

  // The limits themselves are accepted: 255 bytes of password, and they log in.
  const String longest = std::u16string(127, u'č') + u"x";
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, longest), 1u) << StringToUtf8(LastError());
  EXPECT_TRUE(CanLogIn(db, Name, longest));
  // An existing user keeps its password when none is given.
  ASSERT_EQ(AddUser(TestSysdbaPassword(), UpperCase(Name), u""), 1u) << StringToUtf8(LastError());
  EXPECT_TRUE(CanLogIn(db, Name, longest));
}

}  // namespace
