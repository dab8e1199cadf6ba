// setup_fbserver_restore_database as an installer written in Qt calls it (libinstkit.so
// through dlopen): the archive password setting, the login dialog for a user without a
// remembered password, the log box, and the last error text of a refused archive.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/db_toolkit/backup_test_support.h"
#include "tests/db_toolkit/qt_test_support.h"
#include "tests/db_toolkit/restore_test_support.h"
#include "tests/support/instkit_loader.h"

namespace {

TEST(RestoreExport, AnArchiveWithTheConfiguredPasswordAndTheLoginDialogForAnUnknownPassword) {
  HostApplication();
  TTempDirOverride tmp;
  TTestFolder files("instkit-archives");
  TTestDatabase source(u"export_source");
  source.Exec(u"create table T (NAME varchar(20))");
  source.Exec(u"insert into T values ('z archivu')");
  source.Connection().Disconnect();
  const String backup = MakeBackup(source.Path(), u"export_sample");

  // The installer's archives use a password of its own, set for the library to read.
  setenv("INSTKIT_ARCHIVE_PASSWORD", "jiné heslo", 1);
  const String archive = files.File("app.7z");
  PackArchive(archive, {backup}, u"jiné heslo");

  const uint32_t memo = Lib().instkit_host_create_window(u"EDIT");
  const String target = NewTestDatabasePath(u"export_restored");
  bool asked = false;
  WhenDialogShown([&asked](QDialog& dialog) {
    asked = true;
    auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("cxmeUserName"));
    EXPECT_EQ(user->text().toStdString(), "SYSDBA");
    EXPECT_FALSE(user->isEnabled());
    dialog.findChild<QLineEdit*>(QStringLiteral("cxtePassword"))->setText(ToQString(TestSysdbaPassword()));
    dialog.accept();
  });

  const String database = ServerPath(target);
  const uint32_t ok = Lib().setup_fbserver_restore_database(archive.c_str(), database.c_str(), u"SYSDBA", 0x100, memo, 0);
  unsetenv("INSTKIT_ARCHIVE_PASSWORD");
  ASSERT_EQ(ok, 1u) << U8(LastError());
  EXPECT_TRUE(asked);
  TStringList lines;
  lines.SetText(WindowText(memo));
  ASSERT_GT(lines.Count(), 3);
  EXPECT_EQ(U8(lines[0]), "Obnovuji databázi ze zálohy, extrakce souborů");
  EXPECT_EQ(U8(lines[lines.Count() - 1]), "Obnovení databáze bylo úspěšné");
  EXPECT_TRUE(tmp.Folder().Entries().empty());

  TIBCConnection check;
  ConfigureTestConnection(check, target);
  check.Connect();
  EXPECT_EQ(U8(check.ExecSQL(u"select NAME from T").AsString()), "z archivu");
  check.DropDatabase();
  Lib().instkit_host_destroy_window(memo);
  DeleteFile(backup);
}

TEST(RestoreExport, AnArchiveOfAnUnknownKindIsRefusedWithTheRegistryMessage) {
  const uint32_t ok = Lib().setup_fbserver_restore_database(u"/tmp/app.backup.rar", u"localhost:/tmp/x.fdb", u"SYSDBA",
                                                            0, 0, 0);
  EXPECT_EQ(ok, 0u);
  EXPECT_EQ(U8(LastError()), "Pro archiv \".rar\" není registrován žádný kompresor");
}

}  // namespace
