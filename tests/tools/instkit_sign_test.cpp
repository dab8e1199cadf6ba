// instkit-sign as an installer author runs it: a key pair, a signed script that verifies,
// a changed one that does not, and files it must never replace.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/tools/tool_test_support.h"

namespace {

const char* kScript =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<DATABASE_UPDATE VERSION=\"2.0.0.0\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n"
    "  <VERSION_ITEM VERSION=\"1.1.0.0\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n"
    "    <SQL_SCRIPT><![CDATA[CREATE TABLE A (ID INTEGER);]]></SQL_SCRIPT>\n  </VERSION_ITEM>\n"
    "  <VERSION_ITEM VERSION=\"1.2.0.0\" CREATED_TIME=\"1.11.2016 19:27:32\" MODIFIED_TIME=\"1.11.2016 19:27:32\">\n"
    "    <SQL_SCRIPT><![CDATA[INSERT INTO A VALUES (1);]]></SQL_SCRIPT>\n  </VERSION_ITEM>\n"
    "</DATABASE_UPDATE>\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("not found: " + from);
  return text.replace(at, from.size(), to);
}

unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(InstkitSign, KeygenSignAndVerifyRoundTrip) {
  TTempFolder dir("instkit-sign");
  const std::string priv = dir.Path("private.pem"), pub = dir.Path("public.pem");
  const std::string script = dir.Write("update.xml", kScript);

  TToolRun r = RunTool("instkit-sign", {"keygen", priv, pub});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(Mode(priv), 0600u);  // readable by its owner alone
  EXPECT_NE(ReadFileBytes(pub).find("-----BEGIN PUBLIC KEY-----"), std::string::npos);

  // Unsigned steps are refused one by one.
  r = RunTool("instkit-sign", {"verify", "--key", pub, script});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "1.1.0.0 no signature\n1.2.0.0 no signature\n");

  r = RunTool("instkit-sign", {"sign", "--key", priv, script});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string signedText = ReadFileBytes(script);
  r = RunTool("instkit-sign", {"verify", "--key", pub, script});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "1.1.0.0 OK\n1.2.0.0 OK\n");

  // A changed script text fails its own step only; the key may come from the setting.
  WriteFileBytes(script, Replaced(signedText, "VALUES (1)", "VALUES (2)"));
  setenv("INSTKIT_SCRIPT_PUBLIC_KEY", pub.c_str(), 1);
  r = RunTool("instkit-sign", {"verify", script});
  unsetenv("INSTKIT_SCRIPT_PUBLIC_KEY");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "1.1.0.0 OK\n1.2.0.0 signature does not match\n");

  // A document of the old layout carries no signatures at all.
  WriteFileBytes(script, Replaced(signedText, "VERSION=\"2.0.0.0\"", "VERSION=\"1.0.0.0\""));
  r = RunTool("instkit-sign", {"verify", "--key", pub, script});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Out.find("layout 1.0.0.0 carries no signatures"), std::string::npos) << r.Out;
}

TEST(InstkitSign, RefusesWhatWouldLoseOrMisuseAKey) {
  TTempFolder dir("instkit-sign");
  const std::string priv = dir.Path("private.pem"), pub = dir.Path("public.pem");
  const std::string script = dir.Write("update.xml", kScript);
  ASSERT_EQ(RunTool("instkit-sign", {"keygen", priv, pub}).ExitCode, 0);
  const std::string privText = ReadFileBytes(priv), pubText = ReadFileBytes(pub);

  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    const char* Message;
  } cases[] = {
      {{"keygen", priv, dir.Path("other.pem")}, 1, "cannot create"},
      {{"keygen", dir.Path("new.pem"), pub}, 1, "cannot create"},
      {{"sign", "--key", pub, script}, 1, "not an unencrypted ECDSA P-256 private key"},
      {{"verify", "--key", priv, script}, 1, "does not hold an ECDSA P-256 public key"},
      {{"sign", script}, 2, "sign needs --key"},
      {{"verify", "--key"}, 2, "--key needs a file"},
  };
  for (const TCase& c : cases) {
    const TToolRun r = RunTool("instkit-sign", c.Args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Args[0] << ' ' << c.Message;
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
  }
  // Nothing was replaced, and a refused keygen leaves no half of a pair behind.
  EXPECT_EQ(ReadFileBytes(priv), privText);
  EXPECT_EQ(ReadFileBytes(pub), pubText);
  EXPECT_EQ(ReadFileBytes(script), kScript);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"private.pem", "public.pem", "update.xml"}));
}

}  // namespace
