// Helpers of the database tests of the library: sample application databases built from
// an older release's schema (tests/fixtures/setup_library/app-1.0.sql), update-script
// files written from a few step descriptions, and reading values back through the test's
// own connection.
#pragma once

#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_toolkit/UMIBDACDatabaseClassHelpers.h"
#include "rtl/ustring.h"
#include "tests/dataaccess/fb_test_support.h"
#include "tests/setup_library/instkit_loader.h"
#include "tests/support/test_support.h"

inline std::string TestSourceDir() { return SourcePath(""); }

inline std::string ReadFileText(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) throw std::runtime_error("cannot read " + path);
  return ReadFileBytes(path);
}

// A sample application database at schema 1.0 (POPISDB without RELEASEVERSION), as older
// releases left it. The test's connection is closed again, so the library is the only
// attachment unless a test opens it.
class TAppDatabase : public TTestDatabase {
 public:
  explicit TAppDatabase(const String& tag, bool withReleaseVersion = false) : TTestDatabase(tag) {
    TIBCScript script(&Connection(), u"CreateScript");
    script.SQL = Utf8ToString(ReadFileText(TestSourceDir() + "/tests/fixtures/setup_library/app-1.0.sql"));
    script.Execute();
    if (withReleaseVersion) {
      Exec(u"ALTER TABLE POPISDB ADD RELEASEVERSION CISLOVERZE NOT NULL");
      Exec(u"UPDATE POPISDB SET RELEASEVERSION = 0");
    }
    Connection().Disconnect();
  }

  // Runs a statement in a committed transaction of its own (reconnecting when closed).
  void Exec(const String& sql) {
    if (!Connection().Connected()) Connection().Connect();
    TTestDatabase::Exec(sql);
  }
  // The value of the first field of the first row, in a transaction of its own.
  Variant Value(const String& sql) {
    if (!Connection().Connected()) Connection().Connect();
    return QueryValue(Connection(), sql, 0);
  }
  int Int(const String& sql) { return Value(sql).AsInteger(); }
  String Version() {
    return Value(u"select MAJORVERSION || '.' || MINORVERSION || '.' || RELEASEVERSION from POPISDB").AsString();
  }
  void Close() { Connection().Disconnect(); }
};

// One VERSION_ITEM of an update script.
struct TStepDef {
  std::string Version;
  std::string Language;  // written as SCRIPT_LANGUAGE unless empty
  std::string Script;
  std::string Description = "Krok";
  std::string Enabled = "true";
  std::string Condition = std::string();  // XML text of SQL_CONDITION
};

inline std::string StepXml(const TStepDef& s) {
  std::string x = "  <VERSION_ITEM VERSION=\"" + s.Version +
                  "\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\" DESCRIPTION=\"" +
                  s.Description + "\" ENABLED=\"" + s.Enabled + "\"";
  if (!s.Language.empty()) x += " SCRIPT_LANGUAGE=\"" + s.Language + "\"";
  x += ">\n    <SQL_CONDITION>" + s.Condition + "</SQL_CONDITION>\n    <SIGNATURE/>\n    <SQL_SCRIPT><![CDATA[" + s.Script +
       "]]></SQL_SCRIPT>\n  </VERSION_ITEM>\n";
  return x;
}

// A layout 2.0 document of the steps, as UTF-8 with a byte-order mark.
inline std::string ScriptXml(const std::vector<TStepDef>& steps) {
  std::string x =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATABASE_UPDATE VERSION=\"2.0.0.0\" PROJECT_NAME=\"Test\" "
      "DESCRIPTION=\"\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n";
  for (const auto& s : steps) x += StepXml(s);
  return x + "</DATABASE_UPDATE>\n";
}

// A private folder for the test's script files, removed with the object.
class TScriptDir : public TTempFolder {
 public:
  TScriptDir() : TTempFolder("instkit-upgrade-test") {}
};

// A private copy of the client library for the library under test. Loaded from its own
// file it is a separate client: unloading it through the library (fb_shutdown, dlclose)
// leaves the test's own connections alone.
inline std::string PrivateClientLibrary() {
  // The folder goes at process exit; a mapped file stays usable until then.
  static const TScriptDir dir;
  static const std::string path = [] {
    const std::string copy = dir.Dir() + "/libfbclient.so";
    const std::string cmd = "cp /usr/lib/x86_64-linux-gnu/libfbclient.so.2 '" + copy + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot copy the client library");
    return copy;
  }();
  return path;
}

// Whether the file is mapped into this process.
inline bool IsMapped(const std::string& path) {
  return ReadFileText("/proc/self/maps").find(path) != std::string::npos;
}

// setup_fbserver_adduser remembers its SYSDBA password before anything else, and an empty
// one forgets it; the empty user name is then refused before the server is asked, so the
// call changes nothing else.
inline void ForgetSysdbaPassword(TInstkit& lib) {
  lib.setup_fbserver_adduser(u"", u"", u"", u"", u"", u"");
}
