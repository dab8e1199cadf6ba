// Version numbers and privilege sets: parsing, printing, ordering and the privilege text.
#include "db_toolkit/common/UMIBDACTypes.h"

#include <gtest/gtest.h>

namespace {

struct TParseCase {
  const char16_t* Text;
  uint16_t Major, Minor, Release, Build;
};

TEST(FBDBVersion, ParsesDottedTextPartByPart) {
  const TParseCase cases[] = {
      {u"2.0", 2, 0, 0, 0},          {u"2.0.0.0", 2, 0, 0, 0},     {u"", 0, 0, 0, 0},
      {u"0", 0, 0, 0, 0},            {u"2.", 2, 0, 0, 0},          {u"1.2.3.4.5", 1, 2, 3, 4},
      {u"1.2.3.4.x", 1, 2, 3, 4},    {u"70000.1", 4464, 1, 0, 0},  {u"-1", 65535, 0, 0, 0},
      {u"65536.2", 0, 2, 0, 0},      {u" 3. 4", 3, 4, 0, 0},       {u"+7.65535.1.9", 7, 65535, 1, 9},
  };
  for (const auto& c : cases) {
    TFBDBVersion v = TFBDBVersion::FromString(c.Text);
    SCOPED_TRACE(StringToUtf8(c.Text));
    EXPECT_EQ(v.Major(), c.Major);
    EXPECT_EQ(v.Minor(), c.Minor);
    EXPECT_EQ(v.Release(), c.Release);
    EXPECT_EQ(v.Build(), c.Build);
  }
}

TEST(FBDBVersion, RefusesPartsThatAreNotIntegers) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"2..1", u"'' is not a valid integer value"},
      {u"2.x", u"'x' is not a valid integer value"},
      {u"2.0 ", u"'0 ' is not a valid integer value"},
      {u"1.0x10", u"'0x10' is not a valid integer value"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(StringToUtf8(text));
    try {
      TFBDBVersion::FromString(text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST(FBDBVersion, PacksPartsIntoOneValueMajorOnTop) {
  TFBDBVersion v(1, 2, 3, 4);
  EXPECT_EQ(v.Value(), 0x0001000200030004LL);
  v.SetRelease(0xFFFF);
  EXPECT_EQ(v.ToString(), u"1.2.65535.4");
  v.SetMajor(9);
  EXPECT_EQ(v.ToString(), u"9.2.65535.4");
  v.Clear();
  EXPECT_EQ(v.Value(), 0);
  EXPECT_EQ(TFBDBVersion::FromValue(0x0002000100000000LL), TFBDBVersion(u"2.1"));
}

TEST(FBDBVersion, OrdersBySignedPackedValue) {
  auto v = [](const char16_t* s) { return TFBDBVersion::FromString(s); };
  EXPECT_TRUE(v(u"2.0") == v(u"2.0.0.0"));
  EXPECT_FALSE(v(u"2.0") != v(u"2.0.0.0"));
  EXPECT_TRUE(v(u"2.5") > v(u"2.1"));
  EXPECT_TRUE(v(u"2.5") < v(u"2.5.0.1"));
  EXPECT_TRUE(v(u"1.2.0.5") > v(u"1.2.0.0"));
  EXPECT_TRUE(v(u"1.65535.0.0") < v(u"2.0.0.0"));
  EXPECT_TRUE(v(u"1.0.65535.0") < v(u"1.1.0.0"));   // lower half unsigned
  EXPECT_TRUE(v(u"1.0.32768.0") > v(u"1.0.32767.9"));
  EXPECT_TRUE(v(u"32768.0.0.0") < v(u"0.0.0.0"));   // negative as a signed number
  EXPECT_TRUE(v(u"3.0") >= v(u"3.0.0.0"));
  EXPECT_FALSE(v(u"2.9") >= v(u"3.0"));
}

TEST(FBDBVersion, PrintsTheRequestedNumberOfParts) {
  TFBDBVersion v(u"1.2");
  EXPECT_EQ(v.ToString(4), u"1.2.0.0");
  EXPECT_EQ(v.ToString(3), u"1.2.0");
  EXPECT_EQ(v.ToString(2), u"1.2");
  EXPECT_EQ(v.ToString(1), u"1");
  EXPECT_EQ(TFBDBVersion(u"65535.65535.65535.65535").ToString(), u"65535.65535.65535.65535");
  for (int count : {0, 5}) {
    try {
      v.ToString(count);
      ADD_FAILURE() << "no error for " << count;
    } catch (const EMIBDACError&) {
      ADD_FAILURE() << "the toolkit's error is not the one raised here";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), Format(u"Neplatný počet číslic \"%d\" pro řetězec verze", {count}));
    }
  }
}

TEST(FBDBPrivileges, TextListsMembersInBitOrder) {
  EXPECT_EQ(TFBDBPrivileges::FromInteger(255).ToString(),
            u"UNKNOWN,SELECT,INSERT,UPDATE,DELETE,EXECUTE,REFERENCES,GRANT");
  EXPECT_EQ(TFBDBPrivileges({fbpUpdate, fbpSelect}).ToString(), u"SELECT,UPDATE");
  TFBDBPrivileges none = TFBDBPrivileges::FromInteger(0);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.ToString(), u"");
}

TEST(FBDBPrivileges, SwitchesAndIntegerFormAgree) {
  TFBDBPrivileges p;
  p.SetSelect(true);
  p.SetGrant(true);
  p.SetDelete(true);
  p.SetDelete(false);
  EXPECT_EQ(p.ToInteger(), (1 << fbpSelect) | (1 << fbpGrant));
  EXPECT_TRUE(p.Select());
  EXPECT_FALSE(p.Delete());
  EXPECT_FALSE(p.IsEmpty());
  for (int mask = 0; mask < 256; ++mask) EXPECT_EQ(TFBDBPrivileges::FromInteger(mask).ToInteger(), mask);
}

}  // namespace
