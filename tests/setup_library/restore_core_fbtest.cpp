// The data module's restore against the Firebird test server, with real 7-Zip: backups,
// .7z and .fxc archives, replace, the log box lines in order, failures that leave the
// target and the temporary directory as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "db_toolkit/UMDBUtilsConst.h"
#include "platform/emulation/host_windows.h"
#include "platform/windows.h"
#include "setup_library/UDM1.h"
#include "tests/db_toolkit/backup_test_support.h"
#include "tests/db_toolkit/restore_test_support.h"
#include "tests/setup_library/db_test_support.h"

using namespace platform;

namespace {

// The log box's lines (without the empty one after the last break).
std::vector<String> LogLines(HWND memo) {
  TStringList lines;
  lines.SetText(GetWindowTextW(memo));
  std::vector<String> result;
  for (int i = 0; i < lines.Count(); ++i) result.push_back(lines[i]);
  return result;
}

// The source database of every restore here, and its backup, made once.
struct TSample {
  String Backup;
  TSample() {
    TAppDatabase db(u"restore_source");
    db.Exec(u"INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (3, 'Dvořák')");
    db.Close();
    Backup = MakeBackup(db.Path(), u"restore_sample");
  }
  ~TSample() { DeleteFile(Backup); }
};

TSample& Sample() {
  static TSample* sample = new TSample();
  return *sample;
}

class DataModuleRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDataModule();
    DM1->SetClientLibraryName(u"/usr/lib/x86_64-linux-gnu/libfbclient.so.2");
    DM1->StoreUserPassword(u"SYSDBA", TestSysdbaPassword());
    Memo = CreateControl(u"EDIT");
    Target = NewTestDatabasePath(u"restored");
  }
  void TearDown() override {
    DestroyWindow(Memo);
    FreeDataModule();
    DropIfExists(Target);
  }

  static void DropIfExists(const String& path) {
    if (!FileExists(path)) return;
    try {
      TIBCConnection con;
      ConfigureTestConnection(con, path);
      con.Connect();
      con.DropDatabase();
    } catch (const Exception&) {
    }
  }

  // An archive of the sample backup, with the library's archive password.
  String Archive(const std::string& name) {
    const String archive = Files.File(name);
    PackArchive(archive, {Sample().Backup}, ArchivePassword());
    return archive;
  }

  void Restore(const String& backup, bool replace) {
    DM1->RestoreDatabase(backup, ServerPath(Target), u"SYSDBA", replace, Memo, 0);
  }

  String Failure(const String& backup, bool replace = false) {
    try {
      Restore(backup, replace);
    } catch (const Exception& e) {
      return e.Message();
    }
    ADD_FAILURE() << "the restore did not fail";
    return String();
  }

  std::vector<std::string> CustomerNames() {
    TIBCConnection con;
    ConfigureTestConnection(con, Target);
    con.Connect();
    TStringList names;
    QueryStrings(con, names, u"select JMENO from ZAKAZNIK order by ID");
    con.Disconnect();
    std::vector<std::string> result;
    for (int i = 0; i < names.Count(); ++i) result.push_back(U8(names[i]));
    return result;
  }

  TTempDirOverride Tmp;  // the user's temporary directory, watched for leftovers
  TTestFolder Files{"instkit-archives"};
  HWND Memo = 0;
  String Target;
};

const std::vector<std::string> kSampleNames = {"Novak", "Svoboda", "Dvořák"};

TEST_F(DataModuleRestore, RestoresBackupsAndArchivesWritingTheLogInOrder) {
  struct TCase {
    std::string Name;
    bool Archive;
  };
  const std::vector<TCase> cases = {{"backup.fbk", false}, {"BACKUP.FBK", false}, {"backup.7z", true},
                                    {"backup.fxc", true}};
  // The log box is written only from the installer's thread, never from the worker.
  int changes = 0, offThread = 0;
  SetWindowListener(Memo, [&](HWND, UINT) {
    ++changes;
    if (!IsMainThread()) ++offThread;
  });
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    String source;
    if (c.Archive) {
      source = Archive(c.Name);
    } else {
      source = Files.File(c.Name);
      ASSERT_TRUE(CopyFileW(Sample().Backup.c_str(), source.c_str(), FALSE));
      chmod(U8(source).c_str(), 0644);
    }
    SetWindowTextW(Memo, String());
    Restore(source, false);

    const std::vector<String> lines = LogLines(Memo);
    ASSERT_GT(lines.size(), 5u);
    size_t first = 0;
    if (c.Archive) {
      EXPECT_EQ(U8(lines[first++]), "Obnovuji databázi ze zálohy, extrakce souborů");
    }
    EXPECT_EQ(U8(lines[first]), "Obnovuji databázi \"" + U8(Target) + "\" ze zálohy");
    EXPECT_NE(U8(lines[first + 1]).find("gbak:"), std::string::npos) << U8(lines[first + 1]);
    EXPECT_EQ(U8(lines.back()), "Obnovení databáze bylo úspěšné");
    EXPECT_EQ(CustomerNames(), kSampleNames);
    EXPECT_TRUE(Tmp.Folder().Entries().empty());
    EXPECT_GT(changes, 0);
    EXPECT_EQ(offThread, 0);
    // Closed afterwards, with the settings of the call.
    EXPECT_FALSE(DM1->IBCConZARN->Connected());
    EXPECT_EQ(DM1->IBCConZARN->CharSet, u"UTF8");
    DropIfExists(Target);
  }
}

TEST_F(DataModuleRestore, ReplaceOverwritesAnExistingDatabaseAndWithoutItLeavesItUntouched) {
  {
    TIBCConnection con;
    ConfigureTestConnection(con, Target);
    con.CreateDatabase(u"UTF8");
    con.ExecSQL(u"create table KEEP_ME (ID integer)");
    con.Disconnect();
  }
  const String archive = Archive("backup.7z");
  const String message = Failure(archive, false);
  EXPECT_NE(message.find(Target), String::npos) << U8(message);
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
  {
    TIBCConnection con;
    ConfigureTestConnection(con, Target);
    con.Connect();
    EXPECT_TRUE(RelationExists(con, u"KEEP_ME"));
    EXPECT_FALSE(RelationExists(con, u"ZAKAZNIK"));
    con.Disconnect();
  }

  Restore(archive, true);
  EXPECT_EQ(CustomerNames(), kSampleNames);
}

TEST_F(DataModuleRestore, ARestoreTheServerGaveUpOnIsAFailureAndReplaceSaysWhatHappened) {
  // A backup cut short after its header: the server stops part-way without reporting an
  // error and leaves the new database in maintenance.
  const std::string whole = ReadFileBytes(U8(Sample().Backup));
  const std::string cut = Files.Write("cut.fbk", whole.substr(0, 300));
  chmod(cut.c_str(), 0644);
  const String incomplete = u"Obnovení databáze \"" + Target + u"\" nebylo dokončeno";
  String message = Failure(Utf8ToString(cut), false);
  EXPECT_NE(message.find(incomplete), String::npos) << U8(message);
  EXPECT_EQ(message.find(u"Obnova s nahrazením"), String::npos) << U8(message);
  for (const String& line : LogLines(Memo)) EXPECT_EQ(line.find(u"Obnovení databáze bylo úspěšné"), String::npos);

  // Over an existing database the old one may be gone by then: the message says so.
  message = Failure(Utf8ToString(cut), true);
  EXPECT_NE(message.find(incomplete), String::npos) << U8(message);
  EXPECT_NE(message.find(u"Obnova s nahrazením databáze \"" + Target + u"\" selhala"), String::npos) << U8(message);
}

TEST_F(DataModuleRestore, BadInputFailsWithClearMessagesAndLeavesNothingBehind) {
  const String sevenZip = Archive("backup.7z");
  const String fxc = Archive("backup.fxc");
  struct TCase {
    String Backup;
    std::string Expected;  // contained in the message
    const char* WrongPassword;
  };
  const std::vector<TCase> cases = {
      {fxc, "Neplatné heslo archivu", "wrong"},
      {sevenZip, "Wrong password", "wrong"},
      {Files.File("missing.7z"), "Soubor \"" + U8(Files.File("missing.7z")) + "\" neexistuje", nullptr},
      {Files.File("backup"), "Pro archiv \"\" není registrován žádný kompresor", nullptr},
      {Files.File("backup.zip"), "Pro archiv \".zip\" není registrován žádný kompresor", nullptr},
      {Files.File("dir.7z/backup"), "Pro archiv \"\" není registrován žádný kompresor", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    if (c.WrongPassword) setenv("INSTKIT_ARCHIVE_PASSWORD", c.WrongPassword, 1);
    SetWindowTextW(Memo, String());
    const String message = Failure(c.Backup);
    unsetenv("INSTKIT_ARCHIVE_PASSWORD");
    EXPECT_NE(U8(message).find(c.Expected), std::string::npos) << U8(message);
    // The password never shows.
    EXPECT_EQ(message.find(ArchivePassword()), String::npos);
    EXPECT_FALSE(FileExists(Target));
    EXPECT_TRUE(Tmp.Folder().Entries().empty());
    for (const String& line : LogLines(Memo)) EXPECT_EQ(line.find(u"Obnovení databáze bylo úspěšné"), String::npos);
  }
}

TEST_F(DataModuleRestore, ArchiveEntriesOutsideTheFolderAreRefused) {
  // An entry stored with its absolute path, packed by 7-Zip itself.
  const std::string copy = Files.Write("escape.fbk", ReadFileBytes(U8(Sample().Backup)));
  const std::string archive = Files.Dir() + "/escape.7z";
  setenv("INSTKIT_ARCHIVE_PASSWORD", "", 1);
  const std::string command = "7z a -bso0 -bsp0 -spf '" + archive + "' '" + copy + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const String message = Failure(Utf8ToString(archive));
  unsetenv("INSTKIT_ARCHIVE_PASSWORD");
  EXPECT_NE(message.find(u"mimo cílovou složku"), String::npos) << U8(message);
  EXPECT_FALSE(FileExists(Target));
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
}

}  // namespace
