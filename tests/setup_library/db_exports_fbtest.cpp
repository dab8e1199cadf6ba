// The connection exports as an installer calls them (libinstkit.so through dlopen),
// against the Firebird test server: connect and read the versions, refuse other users,
// disconnect and release the client library, copy the closed database, compare versions.
#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>

#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/instkit_loader.h"

namespace {

TInstkit& Lib() { return InitializedInstkit(); }

std::u16string U16(const std::string& s) { return Utf8ToString(s); }

std::u16string LastError() {
  THostVariant v(Lib());
  Lib().setup_get_last_err_string(&v);
  return VariantText(v.V);
}

// The 8 integer outputs of setup_db_connect, preset to a marker.
struct TConnectOut {
  int32_t V[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
};

uint32_t Connect(const std::u16string& database, TConnectOut& out, bool refuseOthers = false,
                 std::u16string password = TestSysdbaPassword(),
                 std::u16string library = U16(PrivateClientLibrary())) {
  return Lib().setup_db_connect(library.c_str(), database.c_str(), u" SYSDBA ", password.c_str(), &out.V[0],
                                &out.V[1], &out.V[2], &out.V[3], &out.V[4], &out.V[5], &out.V[6], &out.V[7],
                                refuseOthers ? 0x101 : 0x100);
}

class DbExports : public ::testing::Test {
 protected:
  void SetUp() override { Lib(); }
  void TearDown() override { Lib().setup_db_disconnect(0); }
};

// Closes the library's connection before the test's database is dropped.
struct TCloseAtEnd {
  ~TCloseAtEnd() { Lib().setup_db_disconnect(0); }
};

const char16_t* const kConnectionActive = u"IBCConZARN:\r\nPřipojení k databázi je aktivní";

TEST_F(DbExports, ConnectReadsServerStructureAndSchemaVersions) {
  TAppDatabase db(u"connect", true);
  TCloseAtEnd closeAtEnd;
  db.Exec(u"UPDATE POPISDB SET MAJORVERSION = 2, MINORVERSION = 5, RELEASEVERSION = 3");
  db.Close();

  TConnectOut out;
  ASSERT_EQ(Connect(db.ServerName(), out, true), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(out.V[0], 3);  // the test server is Firebird 3.0
  EXPECT_EQ(out.V[1], 0);
  EXPECT_EQ(out.V[2], 12);  // its on-disk structure 12.0
  EXPECT_EQ(out.V[3], 0);
  EXPECT_EQ((std::vector<int32_t>{out.V[4], out.V[5], out.V[6], out.V[7]}), (std::vector<int32_t>{2, 5, 3, 0}));

  // Already connected: only the server version outputs are touched (set to 0).
  TConnectOut again;
  EXPECT_EQ(Connect(u"localhost:/no/such.fdb", again), 1u);
  EXPECT_EQ((std::vector<int32_t>(again.V, again.V + 8)), (std::vector<int32_t>{0, 0, -7, -7, -7, -7, -7, -7}));
}

TEST_F(DbExports, EmptyVersionTableReadsAsZero) {
  TAppDatabase db(u"emptyver", true);
  TCloseAtEnd closeAtEnd;
  db.Exec(u"DELETE FROM POPISDB");
  db.Close();
  TConnectOut out;
  ASSERT_EQ(Connect(db.ServerName(), out), 1u) << StringToUtf8(LastError());
  EXPECT_EQ((std::vector<int32_t>{out.V[4], out.V[5], out.V[6], out.V[7]}), (std::vector<int32_t>{0, 0, 0, 0}));
}

// Every failure to open leaves the connection closed: a copy is possible afterwards.
TEST_F(DbExports, OpeningFailuresGiveTheClearMessageAndLeaveNothingOpen) {
  TAppDatabase db(u"openfail", true);
  TCloseAtEnd closeAtEnd;
  db.Close();
  TScriptDir dir;
  struct TCase {
    const char* Name;
    std::u16string Library, Database, Password;
    std::string Expected;  // part of the message
  } cases[] = {
      {"client library missing", u"/nonexistent/libfbclient.so", db.ServerName(), TestSysdbaPassword(),
       "/nonexistent/libfbclient.so"},
      {"server unreachable", U16(PrivateClientLibrary()), u"localhost/3059:" + db.Path(), TestSysdbaPassword(),
       "Unable to complete network request"},
      {"wrong password", U16(PrivateClientLibrary()), db.ServerName(), u"wrong-password",
       "Your user name and password are not defined"},
      {"database missing", U16(PrivateClientLibrary()), u"localhost:" + TestDatabaseDir() + u"/missing.fdb",
       TestSysdbaPassword(), "I/O error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectOut out;
    EXPECT_EQ(Connect(c.Database, out, false, c.Password, c.Library), 0u);
    EXPECT_NE(StringToUtf8(LastError()).find(c.Expected), std::string::npos) << StringToUtf8(LastError());
    EXPECT_EQ(out.V[0], 0);
    const std::string copy = dir.Dir() + "/copy.fdb";
    EXPECT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), U16(copy).c_str()), 1u) << StringToUtf8(LastError());
  }
}

TEST_F(DbExports, OtherUsersAttachedAreRefusedOnRequest) {
  TAppDatabase db(u"others", true);
  TCloseAtEnd closeAtEnd;
  db.Int(u"select count(*) from POPISDB");  // the test's own attachment stays open

  TConnectOut out;
  EXPECT_EQ(Connect(db.ServerName(), out, true), 0u);
  EXPECT_EQ(LastError(), u"Nelze pokračovat, k databázi jsou připojeni jiní uživatelé:\r\nSYSDBA\r\nSYSDBA\r\n");
  // The refused connection was closed again.
  TScriptDir dir;
  EXPECT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), U16(dir.Dir() + "/c.fdb").c_str()), 1u);

  EXPECT_EQ(Connect(db.ServerName(), out, false), 1u) << StringToUtf8(LastError());
}

TEST_F(DbExports, MissingVersionTableFailsWithTheConnectionLeftOpen) {
  TTestDatabase db(u"nopopisdb");
  TCloseAtEnd closeAtEnd;
  db.Connection().Disconnect();
  TScriptDir dir;
  const std::string target = dir.Dir() + "/copy.fdb";

  TConnectOut out;
  EXPECT_EQ(Connect(db.ServerName(), out), 0u);
  EXPECT_NE(StringToUtf8(LastError()).find("POPISDB"), std::string::npos) << StringToUtf8(LastError());
  EXPECT_EQ(out.V[0], 3);  // read before the version table

  // Still connected: the copy is refused and the target is not created.
  EXPECT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), U16(target).c_str()), 0u);
  EXPECT_EQ(LastError(), kConnectionActive);
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
}

TEST_F(DbExports, DisconnectWithUnloadReleasesTheClientAndTheFileCanBeCopied) {
  TAppDatabase db(u"unload", true);
  TCloseAtEnd closeAtEnd;
  db.Close();
  TScriptDir dir;
  const std::string target = dir.Dir() + "/copy.fdb";
  dir.Write("copy.fdb", "older content");  // an existing target is overwritten

  TConnectOut out;
  ASSERT_EQ(Connect(db.ServerName(), out), 1u) << StringToUtf8(LastError());
  EXPECT_TRUE(IsMapped(PrivateClientLibrary()));
  EXPECT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), U16(target).c_str()), 0u);
  EXPECT_EQ(LastError(), kConnectionActive);
  EXPECT_EQ(ReadFileText(target), "older content");

  EXPECT_EQ(Lib().setup_db_disconnect(1), 1u);
  EXPECT_FALSE(IsMapped(PrivateClientLibrary()));
  ASSERT_EQ(Lib().setup_create_db_copy(db.Path().c_str(), U16(target).c_str()), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(ReadFileText(target), ReadFileText(StringToUtf8(db.Path())));

  // Unloading again when nothing is loaded only closes; the next connect loads it anew.
  EXPECT_EQ(Lib().setup_db_disconnect(1), 1u);
  EXPECT_EQ(Connect(db.ServerName(), out), 1u) << StringToUtf8(LastError());
}

// The client library's own exit-time cleanup runs before the library frees its module.
TEST_F(DbExports, HostExitingWhileConnectedEndsCleanly) {
  TAppDatabase db(u"exit", true);
  db.Close();
  EXPECT_EXIT(
      {
        TConnectOut out;
        if (Connect(db.ServerName(), out) != 1) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DbExports, CopyOfAMissingFileGivesTheSystemError) {
  TScriptDir dir;
  EXPECT_EQ(Lib().setup_create_db_copy(U16(dir.Dir() + "/none.fdb").c_str(), U16(dir.Dir() + "/x.fdb").c_str()), 0u);
  EXPECT_NE(StringToUtf8(LastError()).find("The system cannot find the file specified."), std::string::npos)
      << StringToUtf8(LastError());
}

TEST(CompareVersions, DifferenceOfThePackedValues) {
  struct TCase {
    const char16_t *A, *B;
    int64_t Difference;
  } cases[] = {
      {u"1.2", u"1.2.0.0", 0},
      {u"1.10", u"1.9", int64_t{1} << 32},
      {u"2.0", u"2.5", -(int64_t{5} << 32)},
      {u"", u"0", 0},
      {u"1.0.0.1", u"1", 1},
      {u"32767", u"65535", INT64_MIN},  // wraps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(String(c.A)) + " vs " + StringToUtf8(String(c.B)));
    int64_t d = 42;
    EXPECT_EQ(Lib().setup_compare_versions(c.A, c.B, &d), 1u);
    EXPECT_EQ(d, c.Difference);
  }
  int64_t d = 42;
  EXPECT_EQ(Lib().setup_compare_versions(u"2..1", u"1", &d), 0u);
  EXPECT_EQ(LastError(), u"'' is not a valid integer value");  // exactly the parser's message
  EXPECT_EQ(d, 42);
}

}  // namespace
