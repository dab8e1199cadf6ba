// The SQL script splitter and the named-parameter scanner: any text splits into trimmed
// statements with their lines, and the scanned text scans again to the same markers.
#include <algorithm>

#include "dataaccess/ibc_sql_parse.h"
#include "rtl/sysutils.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Scan(StringView sql) {
  TIBCParsedSQL parsed = ParseSQLParams(sql);
  TIBCParsedSQL again = ParseSQLParams(parsed.Text);
  fuzz::Check(again.Text == parsed.Text, "a scanned text changes when scanned again", parsed.Text);
  fuzz::Check(again.Positions.size() == parsed.Positions.size(), "a scanned text has other markers", parsed.Text);
}

void Split(StringView script) {
  const int lines = 1 + static_cast<int>(std::count(script.begin(), script.end(), u'\n'));
  for (const TIBCScriptStatement& statement : SplitSQLScript(script)) {
    fuzz::Check(!statement.Text.empty(), "an empty statement");
    fuzz::Check(Trim(statement.Text) == statement.Text, "an untrimmed statement", statement.Text);
    fuzz::Check(statement.Line >= 1 && statement.Line <= lines, "a statement outside the script's lines",
                statement.Text);
    Scan(statement.Text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::Bytes(data, size);
  String text = Utf8ToString(bytes);
  Scan(text);
  Split(text);
  String units = fuzz::Utf16Units(bytes);
  Scan(units);
  Split(units);
  return 0;
}
