// setup_fbserver_adduser as an installer calls it, against the test server: adding, then
// updating the same user given in another letter case, logging in with the remembered
// password, and a wrong SYSDBA password. Users get names of their own and are removed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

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
    static std::atomic<int> counter{0};
    Name = u"scrt_inst" + IntToStr(getpid()) + u"_" + IntToStr(counter++);
    Library = Utf8ToString(PrivateClientLibrary());
  }
  void TearDown() override {
    Lib().setup_db_disconnect(0);
    try {
      TIBCSecurityService service(u"Cleanup");
      service.Username = u"SYSDBA";
      service.Password = TestSysdbaPassword();
      service.Attach();
      service.UserInfo.UserName = Name;
      service.DeleteUser();
    } catch (const Exception&) {
    }
  }
  uint32_t AddUser(const std::u16string& sysdbaPassword, const std::u16string& userName,
                   const std::u16string& password) {
    return Lib().setup_fbserver_adduser(sysdbaPassword.c_str(), userName.c_str(), u"Jan", nullptr, u"Novák",
                                        password.c_str());
  }
  // setup_db_connect with an empty password: the one remembered for the user.
  uint32_t ConnectRemembered(TAppDatabase& db, const std::u16string& userName) {
    int32_t o[8];
    return Lib().setup_db_connect(Library.c_str(), db.ServerName().c_str(), userName.c_str(), u"", &o[0], &o[1],
                                  &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0);
  }
  bool UserListed() {
    TIBCSecurityService service(u"Check");
    service.Username = u"SYSDBA";
    service.Password = TestSysdbaPassword();
    service.Attach();
    for (const auto& u : service.DisplayUsers())
      if (u.UserName == UpperCase(Name)) return true;
    return false;
  }
  String Name;
  std::u16string Library;
};

TEST_F(ServerUserExport, AddsThenUpdatesAndTheUserLogsInWithTheRememberedPassword) {
  TAppDatabase db(u"users", true);
  db.Exec(u"GRANT SELECT ON POPISDB TO PUBLIC");
  db.Close();
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, u"first-Pass1"), 1u) << StringToUtf8(LastError());
  EXPECT_TRUE(UserListed());
  // The server stored the name in upper case; the second call, in lower case again, finds
  // it and updates it.
  ASSERT_EQ(AddUser(TestSysdbaPassword(), Name, u"second-Pass2"), 1u) << StringToUtf8(LastError());

  ASSERT_EQ(ConnectRemembered(db, Name), 1u) << StringToUtf8(LastError());
  Lib().setup_db_disconnect(0);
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
  EXPECT_FALSE(UserListed());

  // The wrong password is what setup_db_connect now uses for SYSDBA; the user's is not kept.
  EXPECT_EQ(ConnectRemembered(db, u"SYSDBA"), 0u);
  EXPECT_EQ(ConnectRemembered(db, Name), 0u);
}

}  // namespace
