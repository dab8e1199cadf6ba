// instkit-upgrade against the Firebird test server, run as an installer author runs it:
// the plan of a database at an intermediate version, a trial whose third step fails (the
// database itself untouched, nothing left in the temporary folder), signatures checked as
// the library checks them, and the password kept off the command line and out of output.
#include <gtest/gtest.h>

#include "tests/setup_library/db_test_support.h"
#include "tests/tools/tool_test_support.h"
#include "tools/instkit-sign/step_signer.h"

namespace {

std::string Utf8(const String& s) { return StringToUtf8(s); }

class InstkitUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own prefix (no Firebird registered: the system's client library) and
    // temporary folder, which must be empty again afterwards.
    setenv("INSTKIT_PREFIX", FPrefix.Dir().c_str(), 1);
    setenv("TMPDIR", FTemp.Dir().c_str(), 1);
    unsetenv("INSTKIT_SCRIPT_PUBLIC_KEY");
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("INSTKIT_SCRIPT_PUBLIC_KEY");
  }

  TToolRun Upgrade(const std::string& command, const TAppDatabase& db, const std::string& script,
                   const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{command, "--user", "SYSDBA", "--password-stdin"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Utf8(db.ServerName()));
    args.push_back(script);
    const TToolRun run = RunTool("instkit-upgrade", args, Password() + "\n");
    EXPECT_EQ(run.Out.find(Password()), std::string::npos) << "password in the output";
    EXPECT_EQ(run.Err.find(Password()), std::string::npos) << "password in the error output";
    return run;
  }
  static std::string Password() { return Utf8(TestSysdbaPassword()); }

  TTempFolder FPrefix{"instkit-upgrade-prefix"};
  TTempFolder FTemp{"instkit-upgrade-tmp"};
  TScriptDir FScripts;
};

TEST_F(InstkitUpgrade, PlanListsTheDueStepsOfADatabaseAtAnIntermediateVersion) {
  TAppDatabase db(u"plan", true);
  db.Exec(u"UPDATE POPISDB SET MINORVERSION = 1");
  const std::string script = FScripts.Write(
      "update.xml", ScriptXml({
                        {"1.0.0.0", "SQL", "CREATE TABLE OLD_STEP (ID INTEGER);", "Starý krok"},
                        {"1.1.0.0", "SQL", "CREATE TABLE STORED_STEP (ID INTEGER);", "Uložená verze"},
                        {"1.1.0.5", "SQL", "CREATE TABLE BUILD_STEP (ID INTEGER);", "Krok sestavení", "true",
                         "EXISTS (SELECT 1 FROM ZAKAZNIK)"},
                        {"1.2.0.0", "SQL", "CREATE TABLE OFF_STEP (ID INTEGER);", "Vypnutý", "false"},
                        {"1.3.0.0", "PASCALSCRIPT", "begin\n  WriteMsg('Pascal');\nend.", "Pascal", "true", "1 = 0"},
                        {"1.4.0.0", "sql", "CREATE TABLE LOWER_STEP (ID INTEGER);", "Malá písmena", "true",
                         "NO SUCH THING"},
                    }));
  const TToolRun run = Upgrade("plan", db, script, {"--sql"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string expected =
      "Database:       " + Utf8(db.ServerName()) + "\n"
      "Stored version: 1.1.0.0\n"
      "Update script:  " + script + ", 6 step(s), signatures not checked (no public key)\n"
      "\n"
      "Steps that would run, in this order:\n"
      "  1.1.0.5  SQL           Krok sestavení\n"
      "           condition: holds\n"
      "  1.3.0.0  PASCALSCRIPT  Pascal\n"
      "           condition: does not hold\n"
      "  1.4.0.0  sql           Malá písmena\n"
      "           fails: the runner does not know this script language\n"
      "           condition: cannot be evaluated: Dynamic SQL Error\n";
  EXPECT_EQ(run.Out.substr(0, expected.size()), expected) << run.Out;
  const std::string skipped =
      "(Conditions are shown for information: the upgrade runs every due step.)\n"
      "\n"
      "Steps skipped:\n"
      "  1.0.0.0  at or below the stored version\n"
      "  1.1.0.0  at or below the stored version\n"
      "  1.2.0.0  disabled\n";
  EXPECT_NE(run.Out.find(skipped), std::string::npos) << run.Out;

  // --sql: the due steps' texts in order, each behind the runner's header.
  const size_t sql = run.Out.find("Script of the steps that would run:\n");
  ASSERT_NE(sql, std::string::npos) << run.Out;
  const size_t build = run.Out.find("Verze 1.1.0.5", sql), pascal = run.Out.find("WriteMsg('Pascal');", sql),
               lower = run.Out.find("CREATE TABLE LOWER_STEP", sql);
  EXPECT_TRUE(build != std::string::npos && build < pascal && pascal < lower && lower != std::string::npos) << run.Out;
  for (const char* notDue : {"OLD_STEP", "STORED_STEP", "OFF_STEP"})
    EXPECT_EQ(run.Out.find(notDue), std::string::npos) << notDue;

  // Only read.
  EXPECT_EQ(db.Version(), u"1.1.0");
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATIONS where RDB$RELATION_NAME like '%_STEP'"), 0);
}

TEST_F(InstkitUpgrade, TryRunsTheUpgradeOnACopyAndNeverChangesTheDatabase) {
  TAppDatabase db(u"trial", true);
  std::vector<TStepDef> steps = {
      {"1.1.0.0", "SQL", "CREATE TABLE OBJEDNAVKA (ID INTEGER);", "Objednávky"},
      {"1.2.0.0", "SQL", "INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (3, 'Dvořák');", "Nový zákazník"},
      {"1.3.0.0", "SQL", "INSERT INTO NEEXISTUJE (ID) VALUES (1);", "Chybný krok"},
      {"1.4.0.0", "SQL", "DELETE FROM ZAKAZNIK;", "Poslední krok"},
  };
  const std::string failing = FScripts.Write("failing.xml", ScriptXml(steps));
  TToolRun run = Upgrade("try", db, failing);
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  // The runner works on the copy in a folder of its own under the temporary folder.
  EXPECT_NE(run.Out.find("Připojuji se k databázi \"localhost:" + FTemp.Dir() + "/instkit-upgrade-"), std::string::npos)
      << run.Out;
  // The log names the third step, and the step times end with it.
  EXPECT_NE(run.Out.find("*************** update na verzi 1.3.0.0 **************\n"
                         "******************************************************\n"
                         "Chybný krok\n"),
            std::string::npos)
      << run.Out;
  const size_t times = run.Out.find("\nStep times:\n");
  ASSERT_NE(times, std::string::npos) << run.Out;
  const std::string table = run.Out.substr(times);
  const size_t ok1 = table.find("  1.1.0.0 "), ok2 = table.find("  1.2.0.0 "), bad = table.find("  1.3.0.0 ");
  ASSERT_TRUE(ok1 != std::string::npos && ok2 != std::string::npos && bad != std::string::npos) << table;
  EXPECT_NE(table.find(" s  OK\n", ok1), std::string::npos);
  EXPECT_EQ(table.find(" s  FAILED\n"), table.find(" s  ", bad)) << table;
  EXPECT_EQ(table.find("1.4.0.0"), std::string::npos) << table;
  EXPECT_NE(table.find("The upgrade failed on the copy in step 1.3.0.0:\n"), std::string::npos) << table;
  EXPECT_NE(table.find("NEEXISTUJE"), std::string::npos) << table;

  // The same database, the same data; the copy and its backup are gone.
  EXPECT_EQ(db.Version(), u"1.0.0");
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'OBJEDNAVKA'"), 0);
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 2);
  db.Close();
  EXPECT_TRUE(FTemp.Entries().empty());

  // Without the bad step every step succeeds on the copy, and still only on the copy.
  steps.erase(steps.begin() + 2);
  run = Upgrade("try", db, FScripts.Write("good.xml", ScriptXml(steps)));
  EXPECT_EQ(run.ExitCode, 0) << run.Err << run.Out;
  EXPECT_NE(run.Out.find("The upgrade succeeded on the copy"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find("FAILED"), std::string::npos) << run.Out;
  EXPECT_EQ(db.Version(), u"1.0.0");
  EXPECT_EQ(db.Int(u"select count(*) from ZAKAZNIK"), 2);
  db.Close();
  EXPECT_TRUE(FTemp.Entries().empty());
}

TEST_F(InstkitUpgrade, SignaturesAreCheckedAsTheLibraryChecksThem) {
  TAppDatabase db(u"signed", true);
  const TStepKeyPair pair = GenerateStepKeyPair();
  const std::string script = FScripts.Write(
      "update.xml", ScriptXml({
                        {"1.1.0.0", "SQL", "CREATE TABLE PODEPSANO (ID INTEGER);"},
                        {"1.2.0.0", "SQL", "INSERT INTO PODEPSANO (ID) VALUES (1);"},
                    }));
  SignUpdateScriptFile(TStepSigner(pair.PrivatePem), Utf8ToString(script));
  setenv("INSTKIT_SCRIPT_PUBLIC_KEY", pair.PublicPem.c_str(), 1);

  TToolRun run = Upgrade("plan", db, script);
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("2 step(s), every signature valid (public key configured)"), std::string::npos) << run.Out;

  std::string tampered = ReadFileBytes(script);
  tampered.replace(tampered.find("VALUES (1)"), 10, "VALUES (2)");
  WriteFileBytes(script, tampered);
  for (const char* command : {"plan", "try"}) {
    run = Upgrade(command, db, script);
    EXPECT_EQ(run.ExitCode, 1) << command;
    EXPECT_EQ(run.Err, "instkit-upgrade: XMLDBScript1\nNesouhlasí podpis verze 1.2.0.0\n") << command;
  }
  EXPECT_TRUE(FTemp.Entries().empty());  // refused before anything was copied
  EXPECT_EQ(db.Int(u"select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'PODEPSANO'"), 0);
}

TEST_F(InstkitUpgrade, PasswordIsAskedWithoutEchoAndNeverTakenFromTheCommandLine) {
  TAppDatabase db(u"password", true);
  const std::string script =
      FScripts.Write("update.xml", ScriptXml({{"1.1.0.0", "SQL", "SELECT 1 FROM RDB$DATABASE;"}}));
  const std::string database = Utf8(db.ServerName());

  // On the command line it is refused before anything happens.
  for (const std::string& option : {std::string("--password"), "--password=" + Password()}) {
    std::vector<std::string> args{"plan", "--user", "SYSDBA", option};
    if (option == "--password") args.push_back(Password());
    args.insert(args.end(), {database, script});
    const TToolRun run = RunTool("instkit-upgrade", args);
    EXPECT_EQ(run.ExitCode, 2) << option;
    EXPECT_NE(run.Err.find("never taken from the command line"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("Stored version"), std::string::npos);
  }

  // Asked on the terminal: what is typed is not shown.
  TToolRun run = RunToolOnTerminal("instkit-upgrade", {"plan", "--user", "SYSDBA", database, script}, "Password: ",
                                   Password());
  EXPECT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_NE(run.Out.find("Stored version: 1.0.0.0"), std::string::npos) << run.Out;
  EXPECT_EQ(run.Out.find(Password()), std::string::npos) << run.Out;

  // Without a terminal and without --password-stdin there is no one to ask.
  run = RunTool("instkit-upgrade", {"plan", "--user", "SYSDBA", database, script});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("no terminal to ask the password on: give --password-stdin"), std::string::npos) << run.Err;

  // A wrong one fails with the server's message, and is not shown either.
  run = RunTool("instkit-upgrade", {"plan", "--user", "SYSDBA", "--password-stdin", database, script},
                "wrong-Pa55word\n");
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("password"), std::string::npos) << run.Err;  // "user name and password are not defined"
  EXPECT_EQ((run.Out + run.Err).find("wrong-Pa55word"), std::string::npos) << run.Err;
}

}  // namespace
