// The upgrade runner through setup_db_xml_script, as an installer calls it, against the
// Firebird test server: step-by-step upgrades, reruns, failures that keep the earlier
// steps, the errors of bad update scripts, the exact log box text, and signed scripts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/instkit_loader.h"
#include "tools/instkit-sign/step_signer.h"

namespace {

TInstkit& Lib() { return InitializedInstkit(); }

std::u16string LastError() {
  THostVariant v(Lib());
  Lib().setup_get_last_err_string(&v);
  return VariantText(v.V);
}

const std::u16string kStars(54, u'*');

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    Lib();
    // The library loads the private client copy from here on.
    int32_t o[8];
    const std::u16string library = Utf8ToString(PrivateClientLibrary());
    Lib().setup_db_connect(library.c_str(), u"", u"", u"", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0);
    Lib().setup_db_disconnect(0);
    LogBox = Lib().instkit_host_create_window(u"EDIT");
  }
  void TearDown() override { Lib().instkit_host_destroy_window(LogBox); }

  uint32_t Run(TAppDatabase& db, const std::string& scriptFile, std::u16string password = TestSysdbaPassword()) {
    return Lib().setup_db_xml_script(db.ServerName().c_str(), u"SYSDBA", password.c_str(),
                                     Utf8ToString(scriptFile).c_str(), LogBox, 0, 0);
  }
  std::u16string Log() {
    THostVariant v(Lib());
    Lib().instkit_host_get_window_text(LogBox, &v);
    return VariantText(v.V);
  }
  void ClearLog() { Lib().instkit_host_send_message(LogBox, 0x000C /*WM_SETTEXT*/, 0, reinterpret_cast<intptr_t>(u"")); }

  uint32_t LogBox = 0;
  TScriptDir Dir;
};

TEST_F(Upgrade, DemoScriptUpgradesStepByStepAndARerunChangesNothing) {
  TAppDatabase db(u"demo");
  const std::string script = TestSourceDir() + "/scripts/demo/update.xml";
  ASSERT_EQ(Run(db, script), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.4.0");
  EXPECT_EQ(db.Int(u"select count(*) from MESTO where POCET_OBYVATEL > 0"), 3);
  EXPECT_EQ(db.Value(u"select KRAJ from MESTO where ID = 2").AsString(), u"Jihomoravský kraj");
  EXPECT_EQ(db.Value(u"select NAZEV from MESTO where ID = 3").AsString(), u"České Budějovice");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where MESTO_ID = 1"), 2);
  // The runner's own column: position 4, its description, the value 0 before the steps.
  EXPECT_EQ(db.Int(u"select RDB$FIELD_POSITION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'POPISDB' "
                   u"and RDB$FIELD_NAME = 'RELEASEVERSION'"),
            3);
  EXPECT_EQ(db.Value(u"select RDB$DESCRIPTION from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'POPISDB' "
                     u"and RDB$FIELD_NAME = 'RELEASEVERSION'")
                .AsString(),
            u"Číslo release");
  const std::u16string log = Log();
  for (const char16_t* title : {u"update na verzi 1.1.0.0", u"update na verzi 1.1.1.0", u"update na verzi 1.2.0.0",
                                u"update na verzi 1.2.1.0", u"update na verzi 1.3.0.0", u"Kontrola výpočtů",
                                u"Přidávám pole KRAJ do tabulky MESTO na pozici 3",
                                u"Kraj doplněn u 3 měst z 3\r\n"})
    EXPECT_NE(log.find(title), std::u16string::npos) << StringToUtf8(title);
  db.Close();

  ClearLog();
  ASSERT_EQ(Run(db, script), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(Log(), u"\r\nPřipojuji se k databázi \"" + db.ServerName() + u"\"\r\n\r\n");
  EXPECT_EQ(db.Version(), u"1.4.0");
  EXPECT_EQ(db.Int(u"select count(*) from MESTO"), 3);
}

TEST_F(Upgrade, LogBoxShowsTheRunLineByLine) {
  TAppDatabase db(u"log");
  const std::string script = Dir.Write(
      "u.xml", ScriptXml({{"2.1.0.0", "SQL", "CREATE TABLE NOVA (ID INTEGER);", "Nová tabulka"}}));
  ASSERT_EQ(Run(db, script), 1u) << StringToUtf8(LastError());
  // Adding RELEASEVERSION counts as DDL, so the connection is renewed after the first step.
  const std::u16string expected = u"\r\nPřipojuji se k databázi \"" + db.ServerName() +
                                  u"\"\r\n\r\n"
                                  u"Přidávám pole RELEASEVERSION do tabulky POPISDB na pozici 4\r\n" +
                                  kStars + u"\r\n***************" u" update na verzi 2.1.0.0 " u"**************\r\n" +
                                  kStars +
                                  u"\r\nNová tabulka\r\n\r\n"
                                  u"Vytvářím SAVEPOINT\r\n\r\n\r\n"
                                  u"Odpojuji databázi\r\nPřipojuji databázi\r\n\r\n";
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(db.Version(), u"2.1.0");
}

TEST_F(Upgrade, FailureKeepsTheEarlierStepsAndNothingOfTheFailedOne) {
  TAppDatabase db(u"failure");
  std::vector<TStepDef> steps = {
      {"1.1.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (3, 'Dvořák');"},
      {"1.2.0.0", "SQL",
       "CREATE TABLE POKUS (ID INTEGER);\nINSERT INTO ZAKAZNIK (ID, JMENO) VALUES (4, 'Černý');\n"
       "INSERT INTO NEEXISTUJE (ID) VALUES (1);\n"},
      {"1.3.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (5, 'Malý');"},
  };
  EXPECT_EQ(Run(db, Dir.Write("u.xml", ScriptXml(steps))), 0u);
  EXPECT_NE(StringToUtf8(LastError()).find("NEEXISTUJE"), std::string::npos) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.1.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 3);
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where ID = 3"), 1);
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'POKUS'"), 0);
  db.Close();

  // The next run starts from the stored version.
  steps[1].Script = "CREATE TABLE POKUS (ID INTEGER);\nINSERT INTO ZAKAZNIK (ID, JMENO) VALUES (4, 'Černý');";
  ASSERT_EQ(Run(db, Dir.Write("u.xml", ScriptXml(steps))), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.3.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 5);
}

// The connection dies in the middle of a step (the server shuts the attachment): a clear
// error, the earlier steps stay committed, nothing of the broken step stays, and the
// next run goes on from the stored version.
TEST_F(Upgrade, ALostConnectionInTheMiddleOfAStepKeepsTheEarlierSteps) {
  TAppDatabase db(u"lost");
  const std::string slow =
      "UPDATE ZAKAZNIK SET JMENO = JMENO WHERE (SELECT COUNT(*) FROM RDB$RELATIONS A, RDB$RELATIONS B, "
      "RDB$RELATIONS C, RDB$RELATIONS D, RDB$RELATIONS E) > 0;\n";
  std::vector<TStepDef> steps = {
      {"1.1.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (3, 'Dvořák');"},
      {"1.2.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (4, 'Černý');\n" + slow},
      {"1.3.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (5, 'Malý');"},
  };
  // Another attachment of the test ends the library's as soon as its long statement runs.
  std::atomic<bool> killed{false};
  std::thread killer([&] {
    PollUntil(
        [&] {
          if (killed) return true;
          if (db.Int(u"select count(*) from MON$STATEMENTS where MON$STATE = 1 and "
                     u"MON$ATTACHMENT_ID <> current_connection") == 0)
            return false;
          db.Exec(u"delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> current_connection");
          killed = true;
          return true;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100));
  });
  const uint32_t result = Run(db, Dir.Write("u.xml", ScriptXml(steps)));
  killed = true;
  killer.join();
  EXPECT_EQ(result, 0u);
  const std::string error = StringToUtf8(LastError());
  EXPECT_NE(error.find("was lost and is closed"), std::string::npos) << error;
  EXPECT_EQ(db.Version(), u"1.1.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where ID in (3, 4, 5)"), 1);
  db.Close();

  steps[1].Script = "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (4, 'Černý');";
  ASSERT_EQ(Run(db, Dir.Write("u.xml", ScriptXml(steps))), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.3.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where ID in (3, 4, 5)"), 3);
}

TEST_F(Upgrade, BadScriptsAndStepsFailWithTheirMessage) {
  const TStepDef good = {"1.1.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (9, 'X');"};
  auto withStep = [&](const TStepDef& bad) { return ScriptXml({good, bad}); };
  std::string noSqlScript = ScriptXml({good});
  noSqlScript.replace(noSqlScript.find("<SQL_SCRIPT>"), noSqlScript.find("</SQL_SCRIPT>") + 13 - noSqlScript.find("<SQL_SCRIPT>"), "");
  std::string badDate = ScriptXml({good});
  badDate.replace(badDate.find("1.11.2016 19:27:32\" MODIFIED"), 18, "32.13.2016 10:00:00");

  struct TCase {
    const char* Name;
    std::string Xml;
    std::u16string Message;  // exact, or the start of it when Prefix
    bool Prefix;
    std::u16string VersionAfter;  // the good first step runs before a failing step
  } cases[] = {
      {"malformed XML", "\xEF\xBB\xBF<DATABASE_UPDATE VERSION=\"2.0.0.0\"><VERSION_ITEM>", u"", true, u"1.0"},
      {"SQL_SCRIPT missing", noSqlScript, u"XML node SQL_SCRIPT missing", false, u"1.0"},
      {"duplicate versions", withStep({"1.1.0.0", "SQL", "SELECT 1 FROM RDB$DATABASE;"}),
       u"Version 1.1.0.0 allready exists", false, u"1.0"},
      {"unreadable date", badDate, u"'32.13.2016 10:00:00' is not a valid date and time", false, u"1.0"},
      {"unknown language", withStep({"1.2.0.0", "LUA", "print(1)"}), u"Neznámý skriptovací jazyk \"LUA\"", false,
       u"1.1.0"},
      {"SQL in lower case", withStep({"1.2.0.0", "sql", "SELECT 1 FROM RDB$DATABASE;"}),
       u"Neznámý skriptovací jazyk \"sql\"", false, u"1.1.0"},
      {"Pascal step does not compile", withStep({"1.2.0.0", "PASCALSCRIPT", "begin\n  X := ;\nend."}),
       u"Chyba při spuštění pascal scriptu pozice: 2:", true, u"1.1.0"},
      {"Pascal step raises", withStep({"1.2.0.0", "PASCALSCRIPT", "begin raise Exception.Create('Kontrola selhala'); end."}),
       u"Kontrola selhala", false, u"1.1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TAppDatabase db(u"badscript");
    EXPECT_EQ(Run(db, Dir.Write("bad.xml", c.Xml)), 0u);
    const std::u16string error = LastError();
    if (c.Prefix)
      EXPECT_EQ(error.substr(0, c.Message.size()), c.Message) << StringToUtf8(error);
    else
      EXPECT_EQ(error, c.Message);
    EXPECT_FALSE(error.empty());
    const String version = db.Value(u"select MAJORVERSION || '.' || MINORVERSION from POPISDB").AsString();
    const bool released = db.Int(u"select count(*) from RDB$RELATION_FIELDS where RDB$FIELD_NAME = 'RELEASEVERSION'") == 1;
    // A script that does not load touches nothing, not even the version table.
    EXPECT_EQ(released ? db.Version() : version, c.VersionAfter);
    EXPECT_EQ(released, c.VersionAfter != u"1.0");
    db.Close();
  }

  TAppDatabase db(u"nofile");
  EXPECT_EQ(Run(db, Dir.Dir() + "/missing.xml"), 0u);
  EXPECT_NE(StringToUtf8(LastError()).find("missing.xml"), std::string::npos) << StringToUtf8(LastError());
}

TEST_F(Upgrade, OnlyEnabledStepsAboveTheStoredVersionRun) {
  TAppDatabase db(u"select", true);
  db.Exec(u"UPDATE POPISDB SET MAJORVERSION = 1, MINORVERSION = 2");
  db.Close();
  const std::string fail = "INSERT INTO NEEXISTUJE (ID) VALUES (1);";
  const std::string script = Dir.Write(
      "u.xml", ScriptXml({
                   {"1.1.0.0", "SQL", fail},
                   {"1.2.0.0", "SQL", fail},                           // the stored version itself
                   {"1.2.0.5", "SQL", fail, "Vypnutý krok", "false"},  // disabled
                   {"1.2.0.7", "pascalscript", "var S: string; begin S := IntToStr(6 * 7); end."},
                   {"1.3.0.0", "", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (3, 'Bez jazyka');"},
               }));
  ASSERT_EQ(Run(db, script), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.3.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK where ID = 3"), 1);
  const std::u16string log = Log();
  EXPECT_NE(log.find(u"update na verzi 1.2.0.7"), std::u16string::npos);
  EXPECT_EQ(log.find(u"1.2.0.5"), std::u16string::npos);
  EXPECT_EQ(log.find(u"Vypnutý"), std::u16string::npos);
  // No DDL in these steps: the connection is not renewed.
  EXPECT_EQ(log.find(u"Odpojuji"), std::u16string::npos);
}

TEST_F(Upgrade, WithAPublicKeyOnlyAWhollySignedScriptRunsAndABadStepStopsItBeforeAnything) {
  TAppDatabase db(u"signed");
  const TStepKeyPair pair = GenerateStepKeyPair();
  const std::string script = Dir.Write("signed.xml", ScriptXml({
                                                         {"1.1.0.0", "SQL", "CREATE TABLE PODEPSANO (ID INTEGER);"},
                                                         {"1.2.0.0", "SQL", "INSERT INTO PODEPSANO VALUES (1);"},
                                                         {"1.3.0.0", "SQL", "INSERT INTO PODEPSANO VALUES (2);"},
                                                     }));
  SignUpdateScriptFile(TStepSigner(pair.PrivatePem), Utf8ToString(script));
  const std::string signedText = ReadFileText(script);
  std::string tampered = signedText;
  tampered.replace(tampered.find("VALUES (2)"), 10, "VALUES (3)");
  struct TKeyEnv {
    explicit TKeyEnv(const std::string& value) { setenv("INSTKIT_SCRIPT_PUBLIC_KEY", value.c_str(), 1); }
    ~TKeyEnv() { unsetenv("INSTKIT_SCRIPT_PUBLIC_KEY"); }
  } key(pair.PublicPem);

  // The third step's signature fails: nothing runs, not even the version table's column.
  WriteFileBytes(script, tampered);
  EXPECT_EQ(Run(db, script), 0u);
  EXPECT_EQ(LastError(), u"XMLDBScript1\r\nNesouhlasí podpis verze 1.3.0.0");
  EXPECT_EQ(Log(), u"");
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'POPISDB' and "
                   u"RDB$FIELD_NAME = 'RELEASEVERSION'"),
            0);
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'PODEPSANO'"), 0);
  db.Close();

  // A key that is set but cannot be used refuses every script, the signed one too.
  setenv("INSTKIT_SCRIPT_PUBLIC_KEY", (Dir.Dir() + "/missing.pem").c_str(), 1);
  WriteFileBytes(script, signedText);
  EXPECT_EQ(Run(db, script), 0u);
  EXPECT_EQ(LastError().rfind(u"Veřejný klíč pro ověřování podpisů aktualizačních skriptů (proměnná prostředí "
                              u"INSTKIT_SCRIPT_PUBLIC_KEY) nelze použít:\r\n",
                              0),
            0u)
      << StringToUtf8(LastError());

  // Signed as it was, it runs whole.
  setenv("INSTKIT_SCRIPT_PUBLIC_KEY", pair.PublicPem.c_str(), 1);
  ASSERT_EQ(Run(db, script), 1u) << StringToUtf8(LastError());
  EXPECT_EQ(db.Version(), u"1.3.0");
  EXPECT_EQ(db.Int(u"select count(*) from PODEPSANO"), 2);
}

}  // namespace
