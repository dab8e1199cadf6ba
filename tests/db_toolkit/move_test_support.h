// Helpers of the batch-move suites: table contents as comparable text, and a source and a
// destination database with a batch move between them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "db_toolkit/move/UMIBDACBatchMove.h"
#include "tests/dataaccess/fb_test_support.h"
#include "tests/support/utf8.h"

// One value as exact text: NUMERIC as its stored integer and scale, doubles with every
// digit, blobs and OCTETS as their bytes.
inline std::string ValueText(const TIBCField& f) {
  if (f.IsNull()) return "<null>";
  if (f.IsScaledInteger())
    return std::to_string(f.AsScaledInteger()) + "e" + std::to_string(f.Scale());
  char buffer[64];
  switch (f.DataType()) {
    case ftBlob:
    case ftBytes: {
      const Variant value = f.Value();
      const auto& bytes = value.AsBytes();
      return "bytes:" + std::string(bytes.begin(), bytes.end());
    }
    case ftFloat:
      std::snprintf(buffer, sizeof buffer, "%.17g", f.AsFloat());
      return buffer;
    case ftDate:
    case ftTime:
    case ftDateTime:
      std::snprintf(buffer, sizeof buffer, "dt:%.12f", f.AsDateTime());
      return buffer;
    default:
      return U8(f.AsString());
  }
}

// The rows of a select, one line each, read through a UTF8 connection of its own.
inline std::vector<std::string> Rows(const String& path, const String& sql) {
  TIBCConnection con(u"Reader");
  ConfigureTestConnection(con, path, u"UTF8");
  con.Connect();
  std::vector<std::string> rows;
  {
    TIBCQuery query(&con);
    query.SetSQL(sql);
    for (query.Open(); !query.Eof(); query.Next()) {
      std::string line;
      for (int i = 0; i < query.FieldCount(); ++i) line += (i ? "|" : "") + ValueText(query.Fields(i));
      rows.push_back(line);
    }
  }
  con.Disconnect();
  return rows;
}

// Empty when both hold the same rows, else the first difference.
inline std::string FirstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const std::string a = i < actual.size() ? actual[i] : "(no row)";
    const std::string e = i < expected.size() ? expected[i] : "(no row)";
    if (a != e)
      return "row " + std::to_string(i) + ":\n  got      " + a.substr(0, 400) + "\n  expected " + e.substr(0, 400);
  }
  return std::string();
}

inline int64_t Count(const String& path, const String& table) {
  TIBCConnection con(u"Counter");
  ConfigureTestConnection(con, path, u"UTF8");
  con.Connect();
  const int64_t n = con.ExecSQL(u"select count(*) from " + table).AsInt64();
  con.Disconnect();
  return n;
}

// The message of what f raises ("(nothing raised)" when it does not).
template <class F>
std::string RaisedMessage(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return U8(e.Message());
  }
  return "(nothing raised)";
}

// Runs statements in both databases.
inline void ExecBoth(TTestDatabase& a, TTestDatabase& b, std::initializer_list<const char16_t*> statements) {
  for (const char16_t* sql : statements) {
    a.Exec(sql);
    b.Exec(sql);
  }
}
