// The birth-number codec with constants the test sets: decoding, padding, markers,
// errors, normalisation and the configuration file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "schema_upgrade/MERC.h"

namespace {

// Plain alphabet and shifts 1..5 make the expected texts easy to derive by hand:
// an encoded symbol is the decoded one moved right by its position's shift.
class MERCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMERCConfig c;
    c.RCAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    c.RCShifts = {1, 2, 3, 4, 5};
    c.RCPadding = "0";
    SetMERCConfig(c);
  }
  void TearDown() override { ResetMERCConfig(); }
};

// Encodes decoded symbols c1..c5 with the test constants.
std::string Encode(const std::string& decoded) {
  const std::string a = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string e;
  for (size_t p = 0; p < decoded.size(); ++p) e += a[(a.find(decoded[p]) + p + 1) % 36];
  return e;
}

String Message(const std::function<void()>& f) {
  try {
    f();
  } catch (EMEInvalidRCError& e) {
    return e.Message();
  }
  return u"(no error)";
}

TEST_F(MERCTest, DecodesSuffixAndMarkerInTheirOrder) {
  struct TCase {
    int Y, M, D;
    std::string Encoded;
    String Number;
    char16_t Marker;
  } cases[] = {
      // decoded c1..c5 = 3 0 2 1 4: suffix c4 c3 c1 c5 = 1234, marker c2 = 0
      {1985, 3, 5, Encode("30214"), u"8503051234", u'0'},
      {2085, 3, 5, Encode("30214"), u"8503051234", u'0'},   // only year mod 100 counts
      {1985, 3, 5, Encode("35214"), u"8503051234", u'5'},   // marker 5 is below 6: month unchanged
      {2001, 3, 5, Encode("31214"), u"0103051234", u'1'},   // day and month always two digits
      {1985, 3, 5, Encode("36214"), u"8553051234", u'6'},   // marker 6 adds 50 to the month
      {1985, 12, 31, Encode("3A214"), u"8562311234", u'A'}, // any higher code too
      {1985, 3, 5, Encode("30214") + "ZZZ", u"8503051234", u'0'},  // cut to five symbols
  };
  for (const auto& c : cases) {
    TMERCRec r = DecodeRC(EncodeDate(c.Y, c.M, c.D), c.Encoded);
    EXPECT_EQ(r.Number, c.Number) << c.Encoded;
    EXPECT_EQ(r.Marker, c.Marker) << c.Encoded;
  }
}

TEST_F(MERCTest, ShortTextIsPaddedBeforeDecoding) {
  // "0" at position 5 decodes to the symbol five places back, wrapping round: V.
  TMERCRec r = DecodeRC(EncodeDate(1985, 3, 5), Encode("3021"));
  EXPECT_EQ(r.Number, u"850305123V");
  TMERCRec empty = DecodeRC(EncodeDate(1985, 3, 5), std::string_view(""));
  EXPECT_EQ(empty.Number.size(), 10u);
}

TEST_F(MERCTest, SymbolOutsideTheAlphabetIsNamed) {
  EXPECT_EQ(Message([] { DecodeRC(EncodeDate(1985, 3, 5), std::string_view("12*45")); }),
            u"Chyba při kódování rodného čísla\r\nNepovolený znak '*'");
  EXPECT_EQ(Message([] { DecodeRC(EncodeDate(1985, 3, 5), std::string_view("12a45")); }),
            u"Chyba při kódování rodného čísla\r\nNepovolený znak 'a'");
  TMERCConfig c = MERCConfig();
  c.RCPadding = "#";
  SetMERCConfig(c);
  EXPECT_EQ(Message([] { DecodeRC(EncodeDate(1985, 3, 5), std::string_view("123")); }),
            u"Chyba při kódování rodného čísla\r\nNepovolený znak '#'");
}

TEST(MERC, NormalizeRemovesSeparatorsAndTrims) {
  EXPECT_EQ(NormalizeRC(u" 850305/1234 \t"), u"8503051234");
  EXPECT_EQ(NormalizeRC(u"85.03.05-12\\34"), u"8503051234");
  EXPECT_EQ(NormalizeRC(u"8503051234"), u"8503051234");
  TMERCRec r;
  r.SetNumber(u"85/03");
  EXPECT_EQ(r.Number, u"8503");
  r.Clear();
  EXPECT_EQ(r.Number, u"");
  EXPECT_EQ(r.Marker, u' ');
}

TEST(MERC, ConfigurationFileReplacesTheConstants) {
  auto dir = std::filesystem::temp_directory_path() / ("merc_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return Utf8ToString((dir / name).string());
  };
  TMERCConfig c = LoadMERCConfig(write("ok.ini", "# codec\nRCAlphabet=ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210\n"
                                                 "RCShifts=0, 1, 2, 3, 36\nRCPadding=Z\n"));
  EXPECT_EQ(c.RCAlphabet, "ZYXWVUTSRQPONMLKJIHGFEDCBA9876543210");
  EXPECT_EQ(c.RCShifts, (std::array<int, 5>{0, 1, 2, 3, 36}));
  EXPECT_EQ(c.RCPadding, "Z");
  for (const char* bad : {"RCAlphabet=0123\n", "RCAlphabet=00123456789ABCDEFGHIJKLMNOPQRSTUVWXY\n",
                          "RCShifts=1,2,3,4,37\n", "RCShifts=1,2,3\n", "RCPadding=\n", "Unknown=1\n"}) {
    String f = write("bad.ini", bad);
    EXPECT_THROW(LoadMERCConfig(f), EMEInvalidRCError) << bad;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
