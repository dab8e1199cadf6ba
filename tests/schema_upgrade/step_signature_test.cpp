// Signed update steps: the documented test vector, what the canonical form covers, the
// checked load refusing every kind of tampering only while a key is set, and the key
// setting (text, file, unusable values).
#include "schema_upgrade/step_signature.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>

#include "rtl/scope_guard.h"
#include "rtl/textfile.h"
#include "tests/support/test_support.h"
#include "tools/instkit-sign/step_signer.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";

// The fenced block that starts with the given opening line ("```xml"), without its fences.
std::string DocBlock(const std::string& doc, const std::string& fence) {
  const size_t open = doc.find("\n" + fence + "\n");
  if (open == std::string::npos) throw std::runtime_error("no block " + fence);
  const size_t begin = open + fence.size() + 2;
  const size_t end = doc.find("\n```\n", begin);
  return doc.substr(begin, end + 1 - begin);
}

std::string Sha256Hex(const std::string& bytes) {
  const std::string digest = Sha256(bytes);
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char c : digest) text += {hex[c >> 4], hex[c & 15]};
  return text;
}

// Sets an environment variable for the scope; nullptr unsets it.
class TEnv {
 public:
  TEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old, FHad = true;
    value ? SetEnvironment(name, value) : ClearEnvironment(name);
  }
  ~TEnv() { FHad ? SetEnvironment(FName, FOld) : ClearEnvironment(FName); }

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

String LoadError(const std::function<void()>& load) {
  try {
    load();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(no error)";
}

TEST(StepSignature, DocumentedVectorVerifiesWithItsCanonicalFormAndHash) {
  const std::string doc = ReadFileBytes(SourcePath("docs/update-script-signatures.md"));
  const auto key = ParseStepPublicKey(doc);
  ASSERT_TRUE(key);
  TTempFolder dir("step-signature");
  const String file = Utf8ToString(dir.Write("vector.xml", kBom + DocBlock(doc, "```xml")));

  TXMLDBScript script(u"XMLDBScript1");
  LoadUpdateScriptFile(script, file, key);
  ASSERT_EQ(script.Versions().Count(), 1);
  const TXMLDBVersion& step = script.Versions()[0];
  const std::string canonical = StepCanonicalForm(step);
  EXPECT_EQ(canonical, DocBlock(doc, "```text"));
  EXPECT_EQ(canonical.size(), 282u);
  EXPECT_NE(doc.find("Its SHA-256: `" + Sha256Hex(canonical) + "`"), std::string::npos);

  // The documented private key signs the step anew: another signature, as valid.
  const TStepSigner signer(doc);
  const String again = signer.Sign(step);
  EXPECT_NE(again, step.Signature());
  EXPECT_EQ(CheckStepSignature(*key, step, again), ssValid);
}

// One change to a step, and whether the signed form must change with it.
struct TFormCase {
  const char* Name;
  std::function<void(TXMLDBVersion&)> Change;
  bool Covered;
};

TEST(StepSignature, CanonicalFormCoversWhatDecidesTheStepAndNothingElse) {
  auto fresh = [](TXMLDBScript& script) -> TXMLDBVersion& {
    TXMLDBVersion& step = script.Versions().Add();
    step.SetVersionString(u"1.2.0.0");
    step.SetScriptLanguage(u"SQL");
    step.SetCondition(u"A = 1\nAND B = 2");
    step.SetScriptText(u"UPDATE T SET A = 1;\nUPDATE T SET B = 2;\n");
    step.SetDescription(u"Krok");
    return step;
  };
  const TFormCase cases[] = {
      {"script text", [](TXMLDBVersion& s) { s.SetScriptText(u"UPDATE T SET A = 2;\nUPDATE T SET B = 2;\n"); }, true},
      {"script line added", [](TXMLDBVersion& s) { s.SetScriptText(u"UPDATE T SET A = 1;\nUPDATE T SET B = 2;\nX;"); }, true},
      {"condition", [](TXMLDBVersion& s) { s.SetCondition(u"A = 1\nOR B = 2"); }, true},
      {"version", [](TXMLDBVersion& s) { s.SetVersionString(u"1.2.0.1"); }, true},
      {"language letter case", [](TXMLDBVersion& s) { s.SetScriptLanguage(u"sql"); }, true},
      {"disabled", [](TXMLDBVersion& s) { s.SetEnabled(false); }, true},
      {"script with CR LF", [](TXMLDBVersion& s) { s.SetScriptText(u"UPDATE T SET A = 1;\r\nUPDATE T SET B = 2;\r\n"); }, false},
      {"script without its last line end", [](TXMLDBVersion& s) { s.SetScriptText(u"UPDATE T SET A = 1;\rUPDATE T SET B = 2;"); }, false},
      {"condition with CR LF and blanks around", [](TXMLDBVersion& s) { s.SetCondition(u" \tA = 1\r\nAND B = 2\r\n"); }, false},
      {"description", [](TXMLDBVersion& s) { s.SetDescription(u"Jiný popis"); }, false},
      {"times", [](TXMLDBVersion& s) { s.SetCreatedTime(1), s.SetModifiedTime(2); }, false},
  };
  TXMLDBScript reference;
  const std::string original = StepCanonicalForm(fresh(reference));
  for (const TFormCase& c : cases) {
    TXMLDBScript script;
    TXMLDBVersion& step = fresh(script);
    c.Change(step);
    EXPECT_EQ(StepCanonicalForm(step) != original, c.Covered) << c.Name;
  }
}

TEST(StepSignature, Base64IsStandardAndStrict) {
  for (const std::string& raw : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                 std::string("foob"), std::string("\xff\xfe\x00\x01", 4)}) {
    std::string back;
    ASSERT_TRUE(Base64Decode(Base64Encode(raw), back)) << Base64Encode(raw);
    EXPECT_EQ(back, raw);
  }
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  std::string out;
  // Wrong length, letters outside the alphabet, padding inside, bits left over after padding.
  for (const char* text : {"Zm8", "Zm8=Zm8=", "Zm!=", "Z=8=", "Zm9=", "Zg==Zg==", " Zm8="})
    EXPECT_FALSE(Base64Decode(text, out)) << text;
}

// A signed script of three steps, with the key pair it was signed with.
class SignedScript : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string doc =
        kBom +
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<DATABASE_UPDATE VERSION=\"2.0.0.0\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n" +
        Item("1.1.0.0", "", "CREATE TABLE A (ID INTEGER);") + Item("1.2.0.0", "ID > 0", "INSERT INTO A VALUES (1);") +
        Item("1.3.0.0", "", "INSERT INTO A VALUES (2);") + "</DATABASE_UPDATE>\n";
    FFile = Utf8ToString(FDir.Write("update.xml", doc));
    SignUpdateScriptFile(FSigner, FFile);
    FSigned = ReadFileBytes(FFile);
  }
  static std::string Item(const std::string& version, const std::string& condition, const std::string& script) {
    return "  <VERSION_ITEM VERSION=\"" + version +
           "\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\" DESCRIPTION=\"Krok\">\n"
           "    <SQL_CONDITION>" + condition + "</SQL_CONDITION>\n    <SQL_SCRIPT><![CDATA[" + script +
           "]]></SQL_SCRIPT>\n  </VERSION_ITEM>\n";
  }
  std::shared_ptr<const TP256PublicKey> Key() const { return ParseStepPublicKey(FSigner.PublicPem()); }

  TTempFolder FDir{"step-signature"};
  TStepSigner FSigner{GenerateStepKeyPair().PrivatePem};
  String FFile;
  std::string FSigned;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not found: " + from);
  return text.replace(at, from.size(), to);
}

std::string SignatureOf(const std::string& doc, const std::string& version) {
  const size_t item = doc.find("VERSION=\"" + version + "\"");
  const size_t begin = doc.find("<SIGNATURE>", item) + 11;
  return doc.substr(begin, doc.find("</SIGNATURE>", begin) - begin);
}

// A change to the signed document and the step whose signature must then fail (empty: the
// layout is refused).
struct TTamperCase {
  const char* Name;
  std::function<std::string(const std::string&)> Tamper;
  const char16_t* Refused;
};

TEST_F(SignedScript, TamperedDocumentsAreRefusedWithAKeyAndLoadWithout) {
  const std::string sig2 = SignatureOf(FSigned, "1.2.0.0"), sig3 = SignatureOf(FSigned, "1.3.0.0");
  const TTamperCase cases[] = {
      {"script text", [](const std::string& d) { return Replaced(d, "VALUES (1)", "VALUES (666)"); }, u"1.2.0.0"},
      {"condition", [](const std::string& d) { return Replaced(d, "ID &gt; 0", "1 = 1"); }, u"1.2.0.0"},
      {"versions swapped",
       [](const std::string& d) {
         return Replaced(Replaced(Replaced(d, "VERSION=\"1.3.0.0\"", "VERSION=\"X\""), "VERSION=\"1.2.0.0\"",
                                  "VERSION=\"1.3.0.0\""),
                         "VERSION=\"X\"", "VERSION=\"1.2.0.0\"");
       },
       u"1.3.0.0"},  // document order: the first step read that fails
      {"signatures swapped",
       [&](const std::string& d) { return Replaced(Replaced(Replaced(d, sig2, "S2"), sig3, sig2), "S2", sig3); },
       u"1.2.0.0"},
      {"signature removed", [&](const std::string& d) { return Replaced(d, sig3, ""); }, u"1.3.0.0"},
      {"step disabled", [](const std::string& d) { return Replaced(d, "ENABLED=\"true\"", "ENABLED=\"false\""); }, u"1.1.0.0"},
      {"old layout", [](const std::string& d) { return Replaced(d, "VERSION=\"2.0.0.0\"", "VERSION=\"1.5.0.0\""); }, nullptr},
  };
  const auto key = Key();
  for (const TTamperCase& c : cases) {
    WriteFileBytes(StringToUtf8(FFile), c.Tamper(FSigned));
    TXMLDBScript script(u"XMLDBScript1");
    const String refused = LoadError([&] { LoadUpdateScriptFile(script, FFile, key); });
    if (c.Refused) {
      EXPECT_EQ(refused, String(u"XMLDBScript1\r\nNesouhlasí podpis verze ") + c.Refused) << c.Name;
    } else {
      EXPECT_EQ(refused, u"XMLDBScript1\r\nAktualizační skript ve formátu verze 1.5.0.0 nenese podpisy kroků, s "
                         u"nastaveným veřejným klíčem jej nelze použít")
          << c.Name;
      EXPECT_EQ(script.Versions().Count(), 0) << c.Name;  // nothing unchecked is left to run
    }
    EXPECT_EQ(LoadError([&] { LoadUpdateScriptFile(script, FFile, nullptr); }), u"(no error)") << c.Name;
    EXPECT_EQ(script.Versions().Count(), 3) << c.Name;
  }

  // Untouched, every step passes; another key refuses the first.
  WriteFileBytes(StringToUtf8(FFile), FSigned);
  TXMLDBScript script(u"XMLDBScript1");
  EXPECT_EQ(LoadError([&] { LoadUpdateScriptFile(script, FFile, key); }), u"(no error)");
  const auto otherKey = ParseStepPublicKey(GenerateStepKeyPair().PublicPem);
  EXPECT_EQ(LoadError([&] { LoadUpdateScriptFile(script, FFile, otherKey); }),
            u"XMLDBScript1\r\nNesouhlasí podpis verze 1.1.0.0");
}

TEST_F(SignedScript, SigningWritesTheDocumentAsTheLibraryDoesWithEveryStepSigned) {
  TXMLDBScript script(u"XMLDBScript1");
  LoadUpdateScriptFile(script, FFile, Key());
  for (int i = 0; i < script.Versions().Count(); ++i)
    EXPECT_EQ(script.Versions()[i].Signature().size(), 88u) << i;
  // Written back unchanged by the library: the file is what the library writes.
  const std::string before = ReadFileBytes(FFile);
  script.SaveToFile(FFile);
  EXPECT_EQ(ReadFileBytes(FFile), before);
}

// A public key of another curve (P-384).
const char* const kP384PublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEubeCc4K0w1w+m+6Fvfo5xnI2hZjIoYRw\n"
    "kZjflIwqzlSyfP0OUFGjmFvUg1XG00LQZ1MHl1CowI3qr5LMLkkFOLwxj8yiaBF6\n"
    "Z/6VT+NfwYsNfh/rihVFxPEtcDET8Ro2\n"
    "-----END PUBLIC KEY-----\n";

// A setting and what it gives: a key, no key, or a refusal containing the text.
struct TSettingCase {
  const char* Name;
  std::function<std::string()> Value;
  const char* Result;                  // "key", "none" or a part of the message
};

TEST_F(SignedScript, KeySettingTakesTextOrFileAndNeverTreatsAnUnusableOneAsNone) {
  const std::string pem = FSigner.PublicPem();
  std::string oneLine;  // as an environment variable often holds it
  for (char c : pem) oneLine += c == '\n' ? ' ' : c;
  const std::string keyFile = FDir.Write("public.pem", pem);
  const std::string privateFile = FDir.Write("private.pem", GenerateStepKeyPair().PrivatePem);
  const std::string p384File = FDir.Write("p384.pem", kP384PublicPem);
  const std::string noise = FDir.Write("noise.pem", "not a key");

  const TSettingCase cases[] = {
      {"empty", [] { return std::string(); }, "none"},
      {"blanks", [] { return std::string("  \n"); }, "none"},
      {"PEM text", [&] { return pem; }, "key"},
      {"PEM on one line", [&] { return oneLine; }, "key"},
      {"PEM file", [&] { return keyFile; }, "key"},
      {"missing file", [&] { return FDir.Path("missing.pem"); }, "missing.pem"},
      {"folder", [&] { return FDir.Dir(); }, "Cannot open file"},
      {"file without a key", [&] { return noise; }, "neobsahuje veřejný klíč ECDSA P-256"},
      {"private key file", [&] { return privateFile; }, "neobsahuje veřejný klíč ECDSA P-256"},
      {"key of another curve", [&] { return p384File; }, "neobsahuje veřejný klíč ECDSA P-256"},
      {"damaged PEM text", [&] { return Replaced(pem, "MFkw", "MFkx"); }, "text není veřejný klíč ECDSA P-256"},
  };
  for (const TSettingCase& c : cases) {
    const std::string value = c.Value();
    TEnv env("INSTKIT_SCRIPT_PUBLIC_KEY", value.c_str());
    TXMLDBScript script(u"XMLDBScript1");
    // The tampered third step tells a key (refused) from none (loaded).
    WriteFileBytes(StringToUtf8(FFile), Replaced(FSigned, "VALUES (2)", "VALUES (3)"));
    const std::string outcome = StringToUtf8(LoadError([&] { LoadUpdateScriptFile(script, FFile); }));
    if (std::string(c.Result) == "key") {
      EXPECT_EQ(outcome, "XMLDBScript1\r\nNesouhlasí podpis verze 1.3.0.0") << c.Name;
    } else if (std::string(c.Result) == "none") {
      EXPECT_EQ(outcome, "(no error)") << c.Name;
    } else {
      EXPECT_EQ(outcome.rfind("Veřejný klíč pro ověřování podpisů aktualizačních skriptů (proměnná prostředí "
                              "INSTKIT_SCRIPT_PUBLIC_KEY) nelze použít:\r\n",
                              0),
                0u)
          << c.Name << ": " << outcome;
      EXPECT_NE(outcome.find(c.Result), std::string::npos) << c.Name << ": " << outcome;
      EXPECT_EQ(script.Versions().Count(), 0) << c.Name;  // refused before the file is read
    }
  }
  // Unset, the value built in counts (empty in this build).
  TEnv unset("INSTKIT_SCRIPT_PUBLIC_KEY", nullptr);
  EXPECT_FALSE(StepKeySetting().FromEnvironment);
  {
    TEnv set("INSTKIT_SCRIPT_PUBLIC_KEY", "");
    EXPECT_TRUE(StepKeySetting().FromEnvironment);
  }
}

}  // namespace
