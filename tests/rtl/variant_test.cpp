// Variant: type names, conversions with the cast/overflow errors, and Delphi's "=".
#include <vector>

#include "rtl/sysutils.h"
#include "rtl/variant.h"
#include "rtl_test_util.h"

namespace {

TEST(Variant, ReportsItsTypeWithDelphiNames) {
  const std::vector<std::pair<Variant, const char16_t*>> cases = {
      {Variant(), u"Empty"},
      {Variant::Null(), u"Null"},
      {Variant(true), u"Boolean"},
      {Variant(int32_t(1)), u"Integer"},
      {Variant(uint32_t(1)), u"LongWord"},
      {Variant(int64_t(1)), u"Int64"},
      {Variant(1.5), u"Double"},
      {Variant(Currency{15000}), u"Currency"},
      {Variant::FromDateTime(1), u"Date"},
      {Variant(u"x"), u"UnicodeString"},
      {Variant::FromArray({Variant(1)}), u"Array Variant"},
      {Variant::FromBytes({1, 2}), u"Array Byte"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(VarTypeAsText(v.VarType()), name);
  EXPECT_EQ(VarTypeAsText(varSmallint), u"Smallint");
  EXPECT_EQ(VarTypeAsText(varOleStr), u"OleStr");
  EXPECT_EQ(VarTypeAsText(static_cast<TVarType>(varArray | varVariant)), u"Array Variant");
  EXPECT_TRUE(Variant().IsEmpty());
  EXPECT_TRUE(VarIsNull(Variant::Null()));
}

TEST(Variant, ConvertsBetweenTypesAsDelphiDoes) {
  EXPECT_EQ(Variant(42).AsString(), u"42");
  EXPECT_EQ(Variant(u" 42").AsInteger(), 42);
  EXPECT_EQ(Variant(u"2,5").AsInteger(), 2);  // rounds half to even
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  EXPECT_EQ(Variant(-2.5).AsInt64(), -2);
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(u"True").AsInteger(), -1);
  EXPECT_EQ(Variant(1.5).AsString(), u"1,5");
  EXPECT_DOUBLE_EQ(Variant(u"1,5").AsDouble(), 1.5);
  EXPECT_EQ(Variant(true).AsString(), u"True");
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  EXPECT_TRUE(Variant(2).AsBoolean());
  EXPECT_FALSE(Variant(u"0").AsBoolean());
  EXPECT_EQ(Variant(uint32_t(4000000000u)).AsInt64(), 4000000000);
  EXPECT_EQ(Variant(int64_t(1) << 40).AsString(), u"1099511627776");
  TDateTime dt = EncodeDateTime(2016, 11, 1, 19, 27, 32, 0);
  EXPECT_EQ(Variant::FromDateTime(dt).AsString(), u"1.11.2016 19:27:32");
  EXPECT_EQ(Variant(u"1.11.2016 19:27:32").AsDateTime(), dt);
  EXPECT_EQ(Variant(Currency::FromDouble(1.23456)).AsCurrency().Scaled, 12346);
  EXPECT_EQ(Variant(Currency::FromDouble(1.23456)).AsString(), u"1,2346");
  EXPECT_EQ(Variant(7).AsCurrency().Scaled, 70000);
  EXPECT_EQ(Variant(Currency{25000}).AsInteger(), 2);
  EXPECT_EQ(Variant::FromArray({Variant(1), Variant(u"a")}).AsArray().size(), 2u);
  EXPECT_EQ(Variant::FromBytes({1, 2, 3}).AsBytes()[2], 3);
}

TEST(Variant, EmptyConvertsToZeroAndNullToNothing) {
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), u"");
  EXPECT_FALSE(Variant().AsBoolean());
  EXPECT_EQ(Variant().AsDouble(), 0);
  EXPECT_EQ(VarToStr(Variant::Null()), u"");
  EXPECT_EQ(VarToStr(Variant(5)), u"5");
}

TEST(Variant, ImpossibleConversionsRaiseTheCastError) {
  using F = void (*)();
  const std::vector<std::pair<F, const char*>> cases = {
      {[] { Variant::Null().AsInteger(); }, "(Null) into type (Integer)"},
      {[] { Variant::Null().AsString(); }, "(Null) into type (UnicodeString)"},
      {[] { Variant::Null().AsBoolean(); }, "(Null) into type (Boolean)"},
      {[] { Variant::Null().AsDateTime(); }, "(Null) into type (Date)"},
      {[] { Variant(u"abc").AsInteger(); }, "(UnicodeString) into type (Integer)"},
      {[] { Variant(u"abc").AsInt64(); }, "(UnicodeString) into type (Int64)"},
      {[] { Variant(u"1.5").AsDouble(); }, "(UnicodeString) into type (Double)"},
      {[] { Variant(u"ano").AsBoolean(); }, "(UnicodeString) into type (Boolean)"},
      {[] { Variant(u"32.1.2016").AsDateTime(); }, "(UnicodeString) into type (Date)"},
      {[] { Variant::FromArray({}).AsString(); }, "(Array Variant) into type (UnicodeString)"},
      {[] { Variant::FromBytes({}).AsArray(); }, "(Array Byte) into type (Array Variant)"},
      {[] { Variant(1).AsBytes(); }, "(Integer) into type (Array Byte)"},
  };
  for (const auto& [body, text] : cases)
    EXPECT_EQ(MessageOf<EVariantTypeCastError>(body), std::string("Could not convert variant of type ") + text);
  EXPECT_EQ(MessageOf<EVariantOverflowError>([] { Variant(int64_t(1) << 40).AsInteger(); }),
            "Overflow while converting variant of type (Int64) into type (Integer)");
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantError);
}

TEST(Variant, EqualityFollowsDelphiRules) {
  struct TCase {
    Variant A, B;
    bool Equal;
  };
  const std::vector<TCase> cases = {
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(), false},
      {Variant::Null(), Variant(0), false},
      {Variant(), Variant(), true},
      {Variant(), Variant(u""), true},
      {Variant(), Variant(0), true},
      {Variant(), Variant(u"a"), false},
      {Variant(1), Variant(1.0), true},
      {Variant(1), Variant(int64_t(1)), true},
      {Variant(int64_t(9007199254740993)), Variant(int64_t(9007199254740992)), false},
      {Variant(u"a"), Variant(u"A"), false},
      {Variant(u"abc"), Variant(u"abc"), true},
      {Variant(u"1"), Variant(1), true},
      {Variant(u"1,5"), Variant(1.5), true},
      {Variant(true), Variant(-1), true},
      {Variant(u"True"), Variant(true), true},
      {Variant::FromDateTime(42675), Variant(u"1.11.2016"), true},
      {Variant(Currency{15000}), Variant(1.5), true},
      {Variant::FromArray({Variant(1), Variant(u"a")}), Variant::FromArray({Variant(1), Variant(u"a")}), true},
      {Variant::FromArray({Variant(1)}), Variant::FromArray({Variant(2)}), false},
      {Variant::FromBytes({1, 2}), Variant::FromBytes({1, 2}), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].A == cases[i].B, cases[i].Equal) << "case " << i;
    EXPECT_EQ(cases[i].B == cases[i].A, cases[i].Equal) << "case " << i << " reversed";
  }
}

TEST(Variant, EqualityOfUnrelatedTypesRaises) {
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { (void)(Variant(u"abc") == Variant(1)); }),
            "Could not convert variant of type (UnicodeString) into type (Double)");
  EXPECT_EQ(MessageOf<EVariantTypeCastError>([] { (void)(Variant::FromArray({}) == Variant(u"x")); }),
            "Could not convert variant of type (Array Variant) into type (UnicodeString)");
  EXPECT_THROW((void)(Variant(u"x") == Variant::FromBytes({})), EVariantTypeCastError);
  EXPECT_THROW((void)(Variant(u"ano") == Variant(true)), EVariantTypeCastError);
}

}  // namespace
