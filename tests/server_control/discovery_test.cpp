// Discovery: the root from the registry, the kind from the executables, the names.
#include <filesystem>

#include "platform/registry.h"
#include "server_control/FB_Consts.h"
#include "server_control/uServerConfig.h"
#include "tests/server_control/fbsim_fixture.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

const char16_t* const FirebirdKey = u"\\Software\\Firebird Project\\Firebird Server\\Instances";
const char16_t* const InterBaseKey = u"\\Software\\Borland\\InterBase\\CurrentVersion";

void WriteHklm(const String& key, const String& name, const String& value) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(key, true));
  reg.WriteString(name, value);
}

String InitError(TFBServerConfig& config) {
  try {
    config.Init();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(no error)";
}

class DiscoveryTest : public TServerControlTest {};

TEST_F(DiscoveryTest, NameTablesFollowTheServerKind) {
  struct TCase {
    uint8_t Kind;
    const char16_t* Names[6];
  } cases[] = {
      {0, {u"", u"", u"", u"", u"", u""}},
      {1, {u"ibserver.exe", u"ibguard.exe", u"IB_Server", u"IB_Guard", u"InterBaseServer", u"InterBaseGuardian"}},
      {2, {u"fbserver.exe", u"fbguard.exe", u"FB_Server", u"FB_Guard", u"FirebirdServerDefaultInstance",
           u"FirebirdGuardianDefaultInstance"}},
      {3, {u"fbserver.exe", u"fbguard.exe", u"FB_Server", u"FB_Guard", u"FirebirdServerDefaultInstance",
           u"FirebirdGuardianDefaultInstance"}},
      {4, {u"", u"", u"", u"", u"", u""}},
  };
  for (const TCase& c : cases) {
    SetServerKind(c.Kind);
    EXPECT_EQ(GetServerKind(), c.Kind);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(ServerKindName(static_cast<TFBNameIndex>(i)), c.Names[i]) << int(c.Kind) << " " << i;
  }
}

TEST_F(DiscoveryTest, FindsFirebirdAndInterBaseInstallations) {
  struct TCase {
    const char* Kind;
    bool Nt;
    uint8_t ExpectedKind;
    const char16_t* ServerExe;
    const char16_t* ServerClass;
    const char16_t* ServerService;
    const char16_t* GuardService;
  } cases[] = {
      {"firebird", true, 2, u"fbserver.exe", u"FB_Server", u"FirebirdServerDefaultInstance",
       u"FirebirdGuardianDefaultInstance"},
      {"firebird", false, 2, u"fbserver.exe", u"FB_Server", u"FirebirdServerDefaultInstance",
       u"FirebirdGuardianDefaultInstance"},
      {"interbase", true, 1, u"ibserver.exe", u"IB_Server", u"InterBaseServer", u"InterBaseGuardian"},
      {"interbase", false, 1, u"ibserver.exe", u"IB_Server", u"InterBaseServer", u"InterBaseGuardian"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + (c.Nt ? " NT" : " 9x"));
    KillAll();
    fs::remove(Prefix + "/registry.reg");
    UseOsFamily9x(!c.Nt);
    String root = MakeInstall("fb" + std::to_string(n++), std::string("--register --kind ") + c.Kind);

    TFBServerConfig config;
    config.Init();
    EXPECT_TRUE(config.Initialized());
    EXPECT_EQ(GetServerKind(), c.ExpectedKind);
    EXPECT_EQ(config.FBRootDir(), root);
    EXPECT_EQ(config.FBBinDir(), root + u"/bin");
    EXPECT_EQ(config.FBServerExe(), root + u"/bin/" + c.ServerExe);
    EXPECT_EQ(config.FBServerClass(), c.ServerClass);
    EXPECT_EQ(config.FBServerName(), c.ServerService);
    EXPECT_EQ(config.FBGuardianName(), c.GuardService);
    EXPECT_TRUE(config.ServerFound());
    EXPECT_TRUE(config.GuardFound());
    EXPECT_EQ(config.FBClientLibrary(), root + u"/bin/fbclient.dll");
    EXPECT_GT(config.AliasList().Count(), 0);
    EXPECT_FALSE(config.AliasList().Modified());
  }
}

TEST_F(DiscoveryTest, FirebirdKeyWinsOverInterBaseKey) {
  String fb = MakeInstall("fb");
  String ib = MakeInstall("ib", "--kind interbase");
  WriteHklm(InterBaseKey, u"RootDirectory", ib);
  TFBServerConfig config;
  config.Init();
  EXPECT_EQ(config.FBRootDir(), ib);
  WriteHklm(FirebirdKey, u"DefaultInstance", fb);
  config.Init();
  EXPECT_EQ(config.FBRootDir(), fb);
  EXPECT_EQ(GetServerKind(), 2);
}

TEST_F(DiscoveryTest, GuardianCountsOnNtOnlyWithItsService) {
  String root = MakeInstall("fb");
  WriteHklm(FirebirdKey, u"DefaultInstance", root);
  TFBServerConfig config;
  config.Init();
  EXPECT_TRUE(config.ServerFound());
  EXPECT_FALSE(config.GuardFound());  // fbguard.exe is there, its service is not

  UseOsFamily9x(true);
  config.Init();
  EXPECT_TRUE(config.GuardFound());

  String noGuard = MakeInstall("noguard", "--no-guardian");
  WriteHklm(FirebirdKey, u"DefaultInstance", noGuard);
  config.Init();
  EXPECT_FALSE(config.GuardFound());
}

TEST_F(DiscoveryTest, FailuresNameWhatIsMissing) {
  TFBServerConfig config;
  EXPECT_EQ(InitError(config), u"Firebird Registry Entries not found!\r\nCheck if Firebird is installed!");

  WriteHklm(FirebirdKey, u"DefaultInstance", Utf8ToString(Dir + "/nowhere"));
  EXPECT_EQ(InitError(config), u"Path not found: " + Utf8ToString(Dir + "/nowhere"));

  String root = MakeInstall("fb");
  fs::remove(Utf8(root) + "/bin/fbserver.exe");
  WriteHklm(FirebirdKey, u"DefaultInstance", root);
  SetServerKind(2);
  EXPECT_EQ(InitError(config), u"File not found:  ibserver.exe/fbserver.exe");
  EXPECT_EQ(GetServerKind(), 0);
  EXPECT_FALSE(config.Initialized());
}

TEST_F(DiscoveryTest, InitWithoutAliasFileKeepsTheList) {
  String root = MakeInstall("fb");
  fs::remove(Utf8(root) + "/aliases.conf");
  WriteHklm(FirebirdKey, u"DefaultInstance", root);
  TFBServerConfig config;
  config.AliasList().Add(u"kept=/x.fdb");
  config.Init();
  EXPECT_FALSE(config.LoadAliasConf());
  EXPECT_EQ(config.AliasList().GetAlias(u"kept"), u"/x.fdb");
}

// A save that can fail is an explicit call whose error reaches the caller; destruction
// writes nothing.
TEST_F(DiscoveryTest, OnlyAnExplicitSaveWritesTheAliasFile) {
  String root = MakeInstall("fb");
  WriteHklm(FirebirdKey, u"DefaultInstance", root);
  std::string conf = Utf8(root) + "/aliases.conf";
  {
    TFBServerConfig config;
    config.Init();
    config.AliasList().SetAlias(u"unsaved", u"/data/unsaved.fdb");
  }
  TAliasList list;
  list.LoadFromFile(Utf8ToString(conf));
  EXPECT_EQ(list.GetAlias(u"unsaved"), u"");
  {
    TFBServerConfig config;
    config.Init();
    config.AliasList().SetAlias(u"app", u"/data/app.fdb");
    config.SaveAliasConf();
  }
  list.LoadFromFile(Utf8ToString(conf));
  EXPECT_EQ(list.GetAlias(u"app"), u"/data/app.fdb");
}

TEST_F(DiscoveryTest, ClientLibraryPathIgnoresATrailingDelimiter) {
  String root = MakeInstall("fb");
  WriteHklm(FirebirdKey, u"DefaultInstance", root + u"/");
  TFBServerConfig config;
  config.Init();
  EXPECT_EQ(config.FBRootDir(), root + u"/");
  EXPECT_EQ(config.FBClientLibrary(), root + u"/bin/fbclient.dll");
  EXPECT_EQ(config.FBServerExe(), root + u"/bin/fbserver.exe");
}

}  // namespace
