// The server setup exports under damaged installations, odd files and odd arguments: a
// clear error, and nothing the installer did not ask to change is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "platform/registry.h"
#include "rtl/ustring.h"
#include "tests/setup_library/host_support.h"
#include "tests/setup_library/instkit_loader.h"

using namespace platform;

namespace {

std::string U8(const std::u16string& s) { return StringToUtf8(s); }

void Spit(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

class InstkitBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = Prefix.Dir() + "/Firebird";
    Conf = Root + "/aliases.conf";
    Lib.Load();
    ASSERT_EQ(Lib.setup_init(0), 1u);
  }
  void TearDown() override { Lib.Unload(); }

  std::u16string LastError() {
    THostVariant v(Lib);
    Lib.setup_get_last_err_string(&v);
    return VariantText(v.V);
  }

  void RegisterRoot(const std::string& root) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Firebird Project\\Firebird Server\\Instances", true));
    reg.WriteString(u"DefaultInstance", Utf8ToString(root));
  }

  // setup_fbserver_info, then register_alias; answers the result of the registration.
  uint32_t Register(const std::u16string& alias, const std::u16string& path) {
    THostVariant root(Lib);
    EXPECT_EQ(Lib.setup_fbserver_info(&root, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
    uint8_t exists = 0;
    return Lib.setup_fbserver_register_alias(alias.c_str(), path.c_str(), &exists);
  }

  // One of the project's programs through the shell, its error output captured too.
  static TRunResult Shell(const std::string& commandLine) {
    return RunProgram({"/bin/sh", "-c", "cd '" + BinaryDir() + "/bin' && ./" + commandLine + " 2>&1 </dev/null"});
  }

  TTempPrefix Prefix;
  TInstkit Lib;
  std::string Root, Conf;
};

const std::string kAliases = "# aliases\r\nemployee = /data/employee.fdb\r\nAPP=/data/app.fdb\r\n";

TEST_F(InstkitBadInput, AnInstallationThatDiscoveryRejectsKeepsItsAliasFile) {
  struct TCase {
    const char* Name;
    void (*Damage)(const std::string& root);
  };
  const TCase cases[] = {
      {"server executable missing", [](const std::string& root) { std::remove((root + "/bin/fbserver.exe").c_str()); }},
      {"no Firebird at all", [](const std::string& root) { ASSERT_EQ(system(("rm -rf '" + root + "/bin'").c_str()), 0); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Lib.Unload();
    Lib.Load();
    ASSERT_EQ(Lib.setup_init(0), 1u);
    ASSERT_EQ(system(("rm -rf '" + Root + "'").c_str()), 0);
    MakeFbInstall(Root);
    Spit(Conf, kAliases);
    c.Damage(Root);
    RegisterRoot(Root);

    EXPECT_EQ(Register(u"new", u"/data/new.fdb"), 0u);
    EXPECT_EQ(U8(LastError()), "V adresáři \"" + Root +
                                   "\" není platná instalace serveru Firebird, alias \"new\" nelze zaregistrovat");
    EXPECT_EQ(ReadFileBytes(Conf), kAliases);
  }
}

TEST_F(InstkitBadInput, UnchangedLinesComeBackByteForByte) {
  struct TCase {
    const char* Name;
    std::string File;       // as found
    std::string Appended;   // the new entry as written
  };
  // ň is C5 88 in UTF-8; 0x81 0x83 0x88 0x90 0x98 are undefined in code page 1250.
  const TCase cases[] = {
      {"UTF-8 without a mark", "# data\r\nkon=/data/k\xC5\x88.fdb\r\n", "nov\xC3\xA9=/data/nov\xC3\xA9.fdb\r\n"},
      {"code page 1250 with undefined bytes", "# \x81\x83\x88\x90\x98\r\nkon=/data/k\xF2.fdb\r\n",
       "nov\xE9=/data/nov\xE9.fdb\r\n"},
      {"UTF-8 with a mark", "\xEF\xBB\xBFkon=/data/k\xC5\x88.fdb\r\n", "nov\xC3\xA9=/data/nov\xC3\xA9.fdb\r\n"},
  };
  MakeFbInstall(Root, "--register");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Lib.Unload();
    Lib.Load();
    ASSERT_EQ(Lib.setup_init(0), 1u);
    Spit(Conf, c.File);
    THostVariant path(Lib);
    EXPECT_EQ(Register(u"nov\u00E9", u"/data/nov\u00E9.fdb"), 1u) << U8(LastError());
    EXPECT_EQ(ReadFileBytes(Conf), c.File + c.Appended);
    ASSERT_EQ(Lib.setup_fbserver_alias_info(u"kon", &path, nullptr), 1u);
    EXPECT_EQ(VariantText(path.V), u"/data/k\u0148.fdb");
  }
}

TEST_F(InstkitBadInput, AliasesTheFileCannotHoldAreRefusedAndNothingIsWritten) {
  struct TCase {
    const char* Name;
    std::u16string Alias, Path;
    const char* Reason;
  };
  const TCase cases[] = {
      {"line break in the name", u"a\r\nevil", u"/x.fdb", "line breaks and NUL characters cannot be stored"},
      {"line break in the path", u"a", u"/x.fdb\nevil=/y.fdb", "line breaks and NUL characters cannot be stored"},
      {"empty name", u"", u"/x.fdb", "the name is empty"},
      {"= in the name", u"a=b", u"/x.fdb", "a name cannot contain \"=\""},
      {"# in the path", u"a", u"/x#1.fdb", "\"#\" would make the line a comment"},
      {"lone surrogate", std::u16string(1, u'\xD800'), u"/x.fdb", "the text is not valid UTF-16"},
      {"outside the file's code page", u"a", u"/\u4E2D.fdb", "code page 1250"},
  };
  MakeFbInstall(Root, "--register");
  Spit(Conf, kAliases);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Register(c.Alias, c.Path), 0u);
    const std::string error = U8(LastError());
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
    EXPECT_NE(error.find(c.Reason), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(Conf), kAliases);
  }
}

// A FIFO or unparseable file where configuration is expected: an answer at once, and the
// reason readable by the installer.
TEST_F(InstkitBadInput, OddConfigurationFilesAreReportedNotHiddenOrWaitedOn) {
  MakeFbInstall(Root, "--register");
  std::remove(Conf.c_str());
  ASSERT_EQ(mkfifo(Conf.c_str(), 0644), 0);
  auto info = std::async(std::launch::async, [&] {
    THostVariant root(Lib);
    return Lib.setup_fbserver_info(&root, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_EQ(info.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on the FIFO";
  EXPECT_EQ(info.get(), 1u);
  EXPECT_NE(U8(LastError()).find("\"" + Conf + "\". Not a regular file"), std::string::npos) << U8(LastError());

  // An unparseable registry: still "no server" by the result, but the reason is stored.
  Lib.Unload();
  Lib.Load();
  ASSERT_EQ(Lib.setup_init(0), 1u);
  Spit(Prefix.Dir() + "/registry.reg", "this is not a registry\n");
  THostVariant root(Lib);
  EXPECT_EQ(Lib.setup_fbserver_info(&root, nullptr, nullptr, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(root.V.vt, 1);
  EXPECT_EQ(U8(LastError()).rfind("Error in registry file", 0), 0u) << U8(LastError());

  // The console programs answer too, with the file named (svcswitch always exits with 0).
  const std::string registry = Prefix.Dir() + "/registry.reg";
  std::remove(registry.c_str());
  ASSERT_EQ(mkfifo(registry.c_str(), 0644), 0);
  for (const std::string program : {"svcswitch start", "instkit-sys reg query HKLM\\\\Software"}) {
    SCOPED_TRACE(program);
    auto run = std::async(std::launch::async, [&] { return Shell(program); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "blocked on the FIFO";
    const TRunResult r = run.get();
    EXPECT_NE(r.Output.find("Not a regular file"), std::string::npos) << r.Output;
  }
}

TEST_F(InstkitBadInput, BadArgumentsAreNamedAndQuotedShort) {
  int64_t difference = 42;
  const std::u16string huge = u"1." + std::u16string(1 << 20, u'x');
  EXPECT_EQ(Lib.setup_compare_versions(u"1.0", huge.c_str(), &difference), 0u);
  const std::string error = U8(LastError());
  // The parser's own message (installers may compare it), with the part quoted short.
  EXPECT_LT(error.size(), 400u) << error.substr(0, 400);
  EXPECT_EQ(error.rfind("'xxxxxxxx", 0), 0u) << error;
  EXPECT_NE(error.find("' is not a valid integer value"), std::string::npos) << error;
  EXPECT_EQ(difference, 42);

  EXPECT_EQ(Lib.setup_compare_versions(u"1..2", u"1.0", &difference), 0u);
  EXPECT_EQ(U8(LastError()), "'' is not a valid integer value");

  MakeFbInstall(Root, "--register");  // svcswitch checks the word after discovery
  const TRunResult svcswitch = Shell("svcswitch 'go\nnow'");
  EXPECT_NE(svcswitch.Output.find("Invalid parameter \"go\\nnow\""), std::string::npos) << svcswitch.Output;
  const TRunResult sys = Shell("instkit-sys reg add 'HKLM\\X' /v N /t '' /d 1");
  EXPECT_NE(sys.Output.find("unsupported type \"\" ("), std::string::npos) << sys.Output;
}

}  // namespace
