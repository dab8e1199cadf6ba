// The data module's restore against the Firebird test server, with real 7-Zip: backups,
// .7z and .fxc archives, replace, the log box lines in order, failures that leave the
// target and the temporary directory as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "db_toolkit/UMDBUtilsConst.h"
#include "platform/emulation/host_windows.h"
#include "db_toolkit/fxc_archive.h"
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
  // An archive's backup streams into the server: nothing is ever unpacked on the way.
  int changes = 0, offThread = 0, unpacked = 0;
  SetWindowListener(Memo, [&](HWND, UINT) {
    ++changes;
    if (!IsMainThread()) ++offThread;
    if (!Tmp.Folder().Entries().empty()) ++unpacked;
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
    EXPECT_EQ(unpacked, 0);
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

  // A wrong archive password fails before the server is asked to replace anything.
  for (const char* name : {"backup.7z", "backup.fxc"}) {
    SCOPED_TRACE(name);
    const String wrong = Archive(name);
    setenv("INSTKIT_ARCHIVE_PASSWORD", "wrong", 1);
    const String refused = Failure(wrong, true);
    unsetenv("INSTKIT_ARCHIVE_PASSWORD");
    EXPECT_TRUE(refused.find(u"Wrong password") != String::npos || refused == u"Neplatné heslo archivu") << U8(refused);
    TIBCConnection con;
    ConfigureTestConnection(con, Target);
    con.Connect();
    EXPECT_TRUE(RelationExists(con, u"KEEP_ME"));
    con.Disconnect();
  }

  Restore(archive, true);
  EXPECT_EQ(CustomerNames(), kSampleNames);
}

TEST_F(DataModuleRestore, ReplaceRefusesAFileTheServerFindsIsNoDatabaseAndLeavesIt) {
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919) % 251);
  for (const auto& [name, content] : {std::pair{"text", std::string("not a database\n")}, std::pair{"empty", std::string()},
                                      std::pair{"noise", noise}}) {
    SCOPED_TRACE(name);
    WriteFileBytes(U8(Target), content);
    chmod(U8(Target).c_str(), 0644);  // the server's account reads it, as it would a database
    const String message = Failure(Sample().Backup, true);
    EXPECT_NE(message.find(u"Soubor \"" + Target + u"\" není databáze Firebird"), String::npos) << U8(message);
    EXPECT_EQ(ReadFileBytes(U8(Target)), content);
    for (const String& line : LogLines(Memo)) EXPECT_EQ(line.find(u"Obnovuji databázi \""), String::npos);
  }
  DeleteFile(Target);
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
  const std::string fifo = Files.Dir() + "/pipe";
  for (const char* name : {"pipe.fbk", "pipe.7z"}) ASSERT_EQ(mkfifo((Files.Dir() + "/" + name).c_str(), 0644), 0);
  ASSERT_EQ(mkdir((Files.Dir() + "/folder.fxc").c_str(), 0755), 0);
  const String notes = Utf8ToString(Files.Write("notes.txt", "not a backup"));
  const String copy = Utf8ToString(Files.Write("copy.fbk", ReadFileBytes(U8(Sample().Backup))));
  const String notBackup = Files.File("notes.fxc");
  PackArchive(notBackup, {notes}, ArchivePassword());
  const String twoBackups = Files.File("two.7z");
  PackArchive(twoBackups, {Sample().Backup, copy}, ArchivePassword());
  // Archives the library's packing refuses to make, written by the container itself.
  auto fxcOf = [&](const std::string& name, const std::vector<String>& entries) {
    std::fstream out(Files.Dir() + "/" + name, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    TFxcArchive archive;
    archive.Password = StringToAnsi(ArchivePassword());
    archive.BeginWrite(out);
    for (const String& entry : entries) {
      std::ifstream in(U8(Sample().Backup), std::ios::binary);
      archive.AddEntry(entry, in, 0);
    }
    archive.EndWrite();
    return Files.File(name);
  };
  const String empty = fxcOf("empty.fxc", {});
  const String twice = fxcOf("twice.fxc", {u"backup.fbk", u"backup.fbk"});
  struct TCase {
    String Backup;
    std::string Expected;  // contained in the message
    const char* Variable = nullptr;  // set to Value for the case
    const char* Value = nullptr;
  };
  const std::string missingTemp = Files.Dir() + "/no such folder";
  const std::vector<TCase> cases = {
      {fxc, "Neplatné heslo archivu", "INSTKIT_ARCHIVE_PASSWORD", "wrong"},
      {sevenZip, "Wrong password", "INSTKIT_ARCHIVE_PASSWORD", "wrong"},
      {Files.File("missing.7z"), "Soubor \"" + U8(Files.File("missing.7z")) + "\" neexistuje"},
      {Files.File("backup"), "Pro archiv \"\" není registrován žádný kompresor"},
      {Files.File("backup.zip"), "Pro archiv \".zip\" není registrován žádný kompresor"},
      {Files.File("dir.7z/backup"), "Pro archiv \"\" není registrován žádný kompresor"},
      {u"", "Soubor zálohy není zadán: argument backup je prázdný"},
      {Files.File("pipe.fbk"), "\"" + fifo + ".fbk\" není obyčejný soubor"},
      {Files.File("pipe.7z"), "\"" + fifo + ".7z\" není obyčejný soubor"},
      {Files.File("folder.fxc"), "\"" + Files.Dir() + "/folder.fxc\" je složka, ne soubor"},
      {empty, "Archiv \"" + U8(empty) + "\" neobsahuje žádný soubor"},
      {twice, "Archiv \"" + U8(twice) + "\" obsahuje soubor \"backup.fbk\" vícekrát"},
      {notBackup, "Soubor \"notes.txt\" z archivu \"" + U8(notBackup) + "\" není záloha databáze Firebird"},
      {twoBackups, "Soubory archivu \"" + U8(twoBackups) + "\" netvoří jednu vícedílnou zálohu: \""},
      {twoBackups, "V dočasné složce \"" + missingTemp + "\" (proměnná TMPDIR) nelze vytvořit pracovní složku obnovy: ",
       "TMPDIR", missingTemp.c_str()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    const char* old = c.Variable ? std::getenv(c.Variable) : nullptr;
    const std::string kept = old ? old : "";
    if (c.Variable) setenv(c.Variable, c.Value, 1);
    SetWindowTextW(Memo, String());
    const String message = Failure(c.Backup);
    if (c.Variable && old) setenv(c.Variable, kept.c_str(), 1);
    if (c.Variable && !old) unsetenv(c.Variable);
    EXPECT_NE(U8(message).find(c.Expected), std::string::npos) << U8(message);
    // The password never shows.
    EXPECT_EQ(message.find(ArchivePassword()), String::npos);
    EXPECT_FALSE(FileExists(Target));
    EXPECT_TRUE(Tmp.Folder().Entries().empty());
    for (const String& line : LogLines(Memo)) EXPECT_EQ(line.find(u"Obnovení databáze bylo úspěšné"), String::npos);
  }
}

TEST_F(DataModuleRestore, AnEmptyTargetDatabaseIsNamed) {
  try {
    DM1->RestoreDatabase(Sample().Backup, u"", u"SYSDBA", false, Memo, 0);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), "Cílová databáze není zadána: argument database je prázdný");
  }
}

TEST_F(DataModuleRestore, AnArchiveEntryFoundDamagedAtItsEndNeverCompletesARestore) {
  // A backup larger than the block the stream holds back, in an .fxc whose checksum of
  // the original bytes is wrong (its header's own checksum put right): every byte is
  // readable, and only the end of the entry shows the damage.
  TAppDatabase big(u"restore_big");
  big.Exec(u"CREATE TABLE BIG (S VARCHAR(1000))");
  big.Exec(u"EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 3000) DO BEGIN "
           u"INSERT INTO BIG VALUES (LPAD('', 1000, UUID_TO_CHAR(GEN_UUID()))); I = I + 1; END END");
  big.Close();
  const String backup = MakeBackup(big.Path(), u"restore_big");
  const String archive = Files.File("damaged.fxc");
  PackArchive(archive, {backup}, ArchivePassword());
  DeleteFile(backup);
  std::string bytes = ReadFileBytes(U8(archive));
  const size_t entry = 68;  // the first entry's header, then its name
  const size_t name = static_cast<size_t>(static_cast<unsigned char>(bytes[entry + 6])) |
                      static_cast<size_t>(static_cast<unsigned char>(bytes[entry + 7])) << 8;
  bytes[entry + 24] = static_cast<char>(bytes[entry + 24] ^ 1);
  const uint32_t crc = TFxcArchive::Crc32(TFxcArchive::Crc32(0, bytes.data() + entry, 44), bytes.data() + entry + 48, name);
  for (int i = 0; i < 4; ++i) bytes[entry + 44 + i] = static_cast<char>(crc >> (8 * i));
  WriteFileBytes(U8(archive), bytes);

  const String message = Failure(archive);
  EXPECT_NE(message.find(u"neodpovídá kontrolnímu součtu"), String::npos) << U8(message);
  for (const String& line : LogLines(Memo)) EXPECT_EQ(line.find(u"Obnovení databáze bylo úspěšné"), String::npos);
  EXPECT_FALSE(FileExists(Target));
  EXPECT_TRUE(Tmp.Folder().Entries().empty());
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
