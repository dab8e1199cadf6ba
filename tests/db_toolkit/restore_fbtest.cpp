// The restore operations against the Firebird test server: the callback's view of a
// restore, the login dialog when the connection has no password (offscreen), a connected
// connection closed first with its page size, and the login checks.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "db_toolkit/UMIBDACDBLoginDlg.h"
#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "db_toolkit/UMIBDACServiceThread.h"
#include "tests/db_toolkit/backup_test_support.h"
#include "tests/db_toolkit/qt_test_support.h"
#include "tests/db_toolkit/restore_test_support.h"

namespace {

struct TSample {
  String Backup;
  TSample() {
    TTestDatabase db(u"svc_source");
    db.Exec(u"create table T (NAME varchar(20))");
    db.Exec(u"insert into T values ('obnoveno')");
    db.Connection().Disconnect();
    Backup = MakeBackup(db.Path(), u"svc_sample");
  }
};

const TSample& Sample() {
  static TSample* sample = new TSample();
  return *sample;
}

class RestoreService : public ::testing::Test {
 protected:
  void SetUp() override {
    Target = NewTestDatabasePath(u"svc_restored");
    ConfigureTestConnection(Connection, Target);
  }
  void TearDown() override {
    Connection.Disconnect();
    TIBCConnection con;
    ConfigureTestConnection(con, Target);
    try {
      con.Connect();
      con.DropDatabase();
    } catch (const Exception&) {
    }
  }
  void Restore(IMDBCompressor* compressor, const String& backup, int pageSize = 8192) {
    RestoreFromBackup(Connection, u"SYSDBA", backup, RestoreOption(roCreateNewDB), compressor, &Progress, pageSize,
                      String());
  }

  TTempDirOverride Tmp;
  TIBCConnection Connection;
  TRecordingProgress Progress;
  String Target;
};

TEST_F(RestoreService, APlainBackupReportsTheHeadlineTheServersLinesAndSuccessInOrder) {
  Restore(nullptr, Sample().Backup);
  ASSERT_GT(Progress.Seen.size(), 4u);
  EXPECT_EQ(Progress.Seen[0].Kind, pkShowProgressBar);
  EXPECT_FALSE(Progress.Seen[0].Data.AsBoolean());
  EXPECT_EQ(Progress.Seen[1].Kind, pkMsgProgress);
  EXPECT_EQ(U8(Progress.Seen[1].Msg), "Obnovuji databázi \"" + U8(Target) + "\" ze zálohy");
  EXPECT_EQ(Progress.Seen.back().Kind, pkMsg);
  EXPECT_EQ(U8(Progress.Seen.back().Msg), "Obnovení databáze bylo úspěšné");
  const std::vector<String> lines = Progress.Texts(pkMsg);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const String& l) { return l.find(u"restoring data for table T") != String::npos; }),
            lines.end());
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
  EXPECT_EQ(MIBDACThreadCount(), 0u);
}

TEST_F(RestoreService, AnArchiveHoldingSeveralFilesIsOneMultiFileBackupInItsOrder) {
  // The server writes a backup split into volumes; the archive keeps their order.
  TTestDatabase source(u"svc_multi");
  source.Exec(u"create table BIG (S varchar(1000))");
  source.Exec(u"execute block as declare i integer = 0; begin while (i < 3000) do begin "
              u"insert into BIG values (lpad('', 1000, 'x')); i = i + 1; end end");
  source.Connection().Disconnect();
  const String part1 = NewTestDatabasePath(u"svc_part") + u".fbk";
  const String part2 = NewTestDatabasePath(u"svc_part") + u".fbk";
  setenv("ISC_USER", "SYSDBA", 1);
  setenv("ISC_PASSWORD", U8(TestSysdbaPassword()).c_str(), 1);
  const std::string command = "gbak -b -se localhost:service_mgr '" + U8(source.Path()) + "' '" + U8(part1) +
                              "' 1000000 '" + U8(part2) + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  unsetenv("ISC_PASSWORD");
  TTestFolder files("instkit-archives");
  const String archive = files.File("multi.fxc");
  PackArchive(archive, {part1, part2}, u"pw");
  TIntfPtr<IMDBCompressor> compressor = TMDBCompressor::CreateCompressorForExt(u".fxc", true);
  compressor->SetPassword(u"pw");
  // While the server reads them, the volumes are open to its account's group alone.
  struct group* server = getgrnam("firebird");
  ASSERT_NE(server, nullptr);
  std::vector<std::string> modes;
  Progress.OnShow = [&](TMDBProgressKind kind, const String&) {
    if (kind != pkShowProgressBar || !modes.empty()) return;
    for (const std::string& entry : Tmp.Folder().Entries()) {
      struct stat st;
      ASSERT_EQ(stat(Tmp.Folder().Path(entry).c_str(), &st), 0);
      if (st.st_gid != server->gr_gid) ADD_FAILURE() << entry << " is not the server's group's";
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
      modes.push_back((S_ISDIR(st.st_mode) ? "folder " : "file ") + std::string(mode));
    }
  };
  Restore(compressor.Get(), archive);
  EXPECT_EQ(modes, (std::vector<std::string>{"folder 710", "file 640", "file 640"}));
  Connection.Connect();
  EXPECT_EQ(QueryValue(Connection, u"select count(*) from BIG", 0).AsInteger(), 3000);
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
  DeleteFile(part1);
  DeleteFile(part2);
}

TEST_F(RestoreService, AnArchiveStreamsIntoTheServerAndItsProgressCanCancelIt) {
  TTestDatabase source(u"svc_stream");
  source.Exec(u"create table BIG (S varchar(1000))");
  source.Exec(u"execute block as declare i integer = 0; begin while (i < 3000) do begin "
              u"insert into BIG values (lpad('', 1000, uuid_to_char(gen_uuid()))); i = i + 1; end end");
  source.Connection().Disconnect();
  const String backup = MakeBackup(source.Path(), u"svc_stream");
  TTestFolder files("instkit-archives");
  const String archive = files.File("stream.fxc");
  PackArchive(archive, {backup}, u"pw");
  DeleteFile(backup);
  TIntfPtr<IMDBCompressor> compressor = TMDBCompressor::CreateCompressorForExt(u".fxc", true);
  compressor->SetPassword(u"pw");

  // The decompressor's percentages arrive while the server restores.
  Restore(compressor.Get(), archive);
  const std::vector<String> percents = Progress.Texts(pkProgress);
  ASSERT_GT(percents.size(), 2u);
  EXPECT_EQ(percents.back(), u"Dekomprimuji soubor \"stream.fxc\", hotovo 100%");
  EXPECT_EQ(U8(Progress.Seen.back().Msg), "Obnovení databáze bylo úspěšné");
  Connection.Connect();
  EXPECT_EQ(QueryValue(Connection, u"select count(*) from BIG", 0).AsInteger(), 3000);
  Connection.DropDatabase();

  // A user who cancels as the server starts stops the restore while the archive streams.
  Progress.Seen.clear();
  int bars = 0;
  Progress.AnswerFor = [&bars](TMDBProgressKind kind, const String&) {
    if (kind == pkShowProgressBar) ++bars;
    return bars < 2;
  };
  try {
    Restore(compressor.Get(), archive);
    ADD_FAILURE() << "not cancelled";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), "Stornováno uživatelem");
  }
  for (const String& line : Progress.Texts(pkMsg)) EXPECT_NE(U8(line), "Obnovení databáze bylo úspěšné");
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
}

TEST_F(RestoreService, WithoutAPasswordTheLoginDialogAsksAndCancellingStartsNothing) {
  HostApplication();
  Connection.Password.clear();
  bool shown = false;
  AnswerLoginDialog(String(), &shown);
  try {
    Restore(nullptr, Sample().Backup);
    ADD_FAILURE() << "no error";
  } catch (const EMFBDBServiceError& e) {
    EXPECT_EQ(U8(e.Message()), "Stornováno uživatelem");
  }
  EXPECT_TRUE(shown);
  EXPECT_TRUE(Progress.Seen.empty());
  EXPECT_FALSE(FileExists(Target));

  // A wrong password entered is refused by the server before any thread starts.
  shown = false;
  AnswerLoginDialog(u"wrong password", &shown);
  EXPECT_THROW(Restore(nullptr, Sample().Backup), EIBCError);
  EXPECT_TRUE(Progress.Seen.empty());

  // The right one restores.
  Connection.Password.clear();
  AnswerLoginDialog(TestSysdbaPassword(), &shown);
  Restore(nullptr, Sample().Backup);
  EXPECT_EQ(U8(Progress.Seen.back().Msg), "Obnovení databáze bylo úspěšné");
}

TEST_F(RestoreService, AConnectedConnectionIsClosedFirstAndLendsItsPageSize) {
  RestoreFromBackup(Connection, u"SYSDBA", Sample().Backup, RestoreOption(roCreateNewDB), nullptr, nullptr, 16384,
                    String());
  Connection.Connect();
  ASSERT_EQ(Connection.PageSize(), 16384);
  // Page size 0 while connected: the open database's, not the 8192 a restore uses otherwise.
  RestoreFromBackup(Connection, u"SYSDBA", Sample().Backup, RestoreOption(roReplace) | RestoreOption(roCreateNewDB),
                    nullptr, nullptr, 0, String());
  EXPECT_FALSE(Connection.Connected());
  Connection.Connect();
  EXPECT_EQ(Connection.PageSize(), 16384);
  EXPECT_EQ(U8(QueryValue(Connection, u"select NAME from T", 0).AsString()), "obnoveno");
}

TEST(LoginCheck, ProvesALoginAndReadsTheUsersNames) {
  TIBCConnection connection;
  ConfigureTestConnection(connection, u"/nowhere.fdb");
  TMDBServerUser user;
  user.DBAdmin = true;
  CheckConnectionLogin(connection, &user);
  EXPECT_EQ(U8(user.UserName), "SYSDBA");
  EXPECT_TRUE(user.DBAdmin);  // untouched
  EXPECT_NO_THROW(CheckConnectionLogin(connection, nullptr));
  connection.Password = u"wrong";
  try {
    CheckConnectionLogin(connection, nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const EIBCError& e) {
    EXPECT_EQ(e.ErrorCode, 335544472);
  }
}

}  // namespace
