// Loads, sorts and writes back a generated 10,000-step update script, and times pugixml
// parsing the same file alone in the same run; prints both and their ratio. Writing the
// file (a new file beside the old one, flushed to disk, renamed over it) is also timed
// on its own, with the same bytes, so that the part the disk takes can be told apart; and
// pugixml's own round trip (parse, then save_file, which flushes nothing) as a yardstick.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <vector>

#include "rtl/textfile.h"
#include "schema_upgrade/XMLDBVersions.h"

namespace {

constexpr int StepCount = 10000;
constexpr int Rounds = 7;

// Steps in shuffled order, so that loading has real sorting to do.
std::string GenerateScript() {
  std::vector<int> order(StepCount);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(20161101));
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<DATABASE_UPDATE VERSION=\"2.0.0.0\" PROJECT_NAME=\"Zarn\" DESCRIPTION=\"Benchmark\" "
      "CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n";
  for (int n : order) {
    std::string version = std::to_string(1 + n / 1000) + "." + std::to_string(n % 1000) + ".0.0";
    std::string table = "T" + std::to_string(n);
    doc += "  <VERSION_ITEM VERSION=\"" + version +
           "\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"2.11.2016 8:00:00\" "
           "DESCRIPTION=\"Úprava tabulky " + table + "\" ENABLED=\"true\" SCRIPT_LANGUAGE=\"SQL\">\n"
           "    <SQL_CONDITION />\n"
           "    <DESCRIPTION>Úprava tabulky " + table + "</DESCRIPTION>\n"
           "    <SIGNATURE />\n"
           "    <SQL_SCRIPT><![CDATA[CREATE TABLE " + table + " (ID INTEGER NOT NULL, NAZEV VARCHAR(40));\r\n"
           "ALTER TABLE " + table + " ADD CONSTRAINT PK_" + table + " PRIMARY KEY (ID);\r\n"
           "INSERT INTO " + table + " (ID, NAZEV) VALUES (1, 'Číslo release');\r\n"
           "COMMENT ON TABLE " + table + " IS 'Tabulka číslo " + std::to_string(n) + "';\r\n"
           "]]></SQL_SCRIPT>\n"
           "  </VERSION_ITEM>\n";
  }
  doc += "</DATABASE_UPDATE>\n";
  return doc;
}

template <typename F>
double Seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-xml-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  const std::string input = dir + "/update.xml";
  const std::string output = dir + "/written.xml";
  WriteFileBytes(Utf8ToString(input), "\xEF\xBB\xBF" + GenerateScript());
  std::printf("update script: %d steps, %ju bytes\n", StepCount,
              static_cast<uintmax_t>(std::filesystem::file_size(input)));

  std::vector<double> parseTimes, roundTripTimes, fileTimes, pugixmlTimes;
  int steps = 0;
  try {
    for (int round = 0; round < Rounds; ++round) {
      parseTimes.push_back(Seconds([&] {
        pugi::xml_document doc;
        if (!doc.load_file(input.c_str())) throw Exception(u"pugixml could not parse the script");
      }));
      roundTripTimes.push_back(Seconds([&] {
        TXMLDBScript script(u"XMLDBScript1");
        script.LoadFromFile(Utf8ToString(input));
        script.Versions().Sort();
        script.SaveToFile(Utf8ToString(output));
        steps = script.Versions().Count();
      }));
      pugixmlTimes.push_back(Seconds([&] {
        pugi::xml_document doc;
        if (!doc.load_file(input.c_str())) throw Exception(u"pugixml could not parse the script");
        if (!doc.save_file((dir + "/pugixml.xml").c_str(), "  ", pugi::format_default | pugi::format_write_bom))
          throw Exception(u"pugixml could not write the script");
      }));
      const std::string written = ReadFileBytes(Utf8ToString(output));
      fileTimes.push_back(Seconds([&] { WriteFileBytes(Utf8ToString(dir + "/copy.xml"), written); }));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::filesystem::remove_all(dir);
    return 1;
  }
  std::filesystem::remove_all(dir);

  double parse = Median(parseTimes), roundTrip = Median(roundTripTimes), file = Median(fileTimes),
         pugixml = Median(pugixmlTimes);
  std::printf("pugixml parse alone:            %8.2f ms (median of %d)\n", parse * 1000, Rounds);
  std::printf("TXMLDBScript load, sort, write: %8.2f ms (median of %d, %d steps)\n", roundTrip * 1000, Rounds,
              steps);
  std::printf("  the same bytes written alone: %8.2f ms (new file, flushed, renamed over the old)\n", file * 1000);
  std::printf("pugixml parse and save_file:    %8.2f ms (no flush, no rename)\n", pugixml * 1000);
  std::printf("ratio: %.1f\n", roundTrip / parse);
  std::printf("ratio without writing the file: %.1f\n", (roundTrip - file) / parse);
  std::printf("pugixml's own round trip to its parse: %.1f\n", pugixml / parse);
  return steps == StepCount ? 0 : 1;
}
