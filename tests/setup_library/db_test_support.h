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

inline std::string TestSourceDir() {
  const char* dir = std::getenv("INSTKIT_SOURCE_DIR");
#ifdef INSTKIT_TEST_SOURCE_DIR
  if (!dir) dir = INSTKIT_TEST_SOURCE_DIR;
#endif
  return dir ? dir : ".";
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
};

inline std::string StepXml(const TStepDef& s) {
  std::string x = "  <VERSION_ITEM VERSION=\"" + s.Version +
                  "\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\" DESCRIPTION=\"" +
                  s.Description + "\" ENABLED=\"" + s.Enabled + "\"";
  if (!s.Language.empty()) x += " SCRIPT_LANGUAGE=\"" + s.Language + "\"";
  x += ">\n    <SQL_CONDITION/>\n    <SIGNATURE/>\n    <SQL_SCRIPT><![CDATA[" + s.Script +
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
class TScriptDir {
 public:
  TScriptDir() {
    char pattern[] = "/tmp/instkit-upgrade-test.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    FDir = pattern;
  }
  ~TScriptDir() {
    std::string cmd = "rm -rf '" + FDir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  TScriptDir(const TScriptDir&) = delete;
  TScriptDir& operator=(const TScriptDir&) = delete;
  const std::string& Dir() const { return FDir; }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = FDir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
  }

 private:
  std::string FDir;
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
