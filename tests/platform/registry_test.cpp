// The emulated registry: round trips, access rules, the file format and concurrent writers.
#include <sys/wait.h>
#include <unistd.h>

#include "platform/emulation/registry_file.h"
#include "platform/registry.h"
#include "platform_test_util.h"

using namespace platform;

namespace {

class RegistryTest : public TPrefixTest {
 protected:
  String RegFile() const { return Utf8ToString(Path("registry.reg")); }
};

constexpr const char16_t* kInstances = u"Software\\Firebird Project\\Firebird Server\\Instances";

TEST_F(RegistryTest, ValuesSurviveTheFileAndAreFoundWithoutLetterCase) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kInstances, true));
    reg.WriteString(u"DefaultInstance", u"C:\\Program Files\\Firebird \"3\"\r\nsecond line");
    reg.WriteInteger(u"Count", 42);
    reg.WriteInteger(u"Negative", -1);
    reg.WriteString(u"", u"default value");
  }
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\firebird project\\FIREBIRD SERVER\\instances", false));
  EXPECT_EQ(reg.ReadString(u"defaultinstance"), u"C:\\Program Files\\Firebird \"3\"\r\nsecond line");
  EXPECT_EQ(reg.ReadInteger(u"COUNT"), 42);
  EXPECT_EQ(reg.ReadInteger(u"Negative"), -1);
  EXPECT_EQ(reg.ReadString(u""), u"default value");
  EXPECT_EQ(reg.GetDataType(u"Count"), rdInteger);
  EXPECT_EQ(reg.GetValueNames(), (std::vector<String>{u"DefaultInstance", u"Count", u"Negative", u""}));
  EXPECT_EQ(reg.CurrentPath(), u"SOFTWARE\\firebird project\\FIREBIRD SERVER\\instances");

  // The file is the readable text the design shows.
  std::string text = ReadFile(Path("registry.reg"));
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Firebird Project\\Firebird Server\\Instances]\n"
                      "\"DefaultInstance\"=\"C:\\\\Program Files\\\\Firebird \\\"3\\\"\\r\\nsecond line\"\n"
                      "\"Count\"=dword:0000002a\n"),
            std::string::npos)
      << text;
}

TEST_F(RegistryTest, KeysOpenRelativeOrAbsoluteAndEnumerate) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(u"Software\\A", true));
  ASSERT_TRUE(reg.OpenKey(u"B", true));  // relative to the open key
  EXPECT_EQ(reg.CurrentPath(), u"Software\\A\\B");
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\C", true));  // absolute
  EXPECT_EQ(reg.CurrentPath(), u"Software\\C");
  ASSERT_TRUE(reg.OpenKey(u"\\Software", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<String>{u"A", u"C"}));
  EXPECT_TRUE(reg.KeyExists(u"a\\b"));
  EXPECT_FALSE(reg.KeyExists(u"A\\X"));
  reg.CloseKey();
  EXPECT_FALSE(reg.OpenKey(u"Software\\Missing", false));
  EXPECT_FALSE(reg.KeyExists(u"Software\\Missing"));
  EXPECT_FALSE(reg.OpenKey(u"Software\\Line\r\nBreak", true)) << "a name the file cannot hold";
  EXPECT_TRUE(reg.KeyExists(u"Software\\A")) << "and the file still reads";
  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(machine.KeyExists(u"Software\\A")) << "roots are separate";
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
  TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", true));
  reg.WriteString(u"Firebird", u"x");
  EXPECT_TRUE(reg.DeleteValue(u"FIREBIRD"));
  EXPECT_FALSE(reg.DeleteValue(u"Firebird")) << "already gone";
  EXPECT_FALSE(reg.ValueExists(u"Firebird"));
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Deeper", true));
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey(u"Software\\Microsoft\\Windows"));  // with its subkeys
  EXPECT_FALSE(reg.KeyExists(u"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Deeper"));
  EXPECT_TRUE(reg.KeyExists(u"Software\\Microsoft"));
  EXPECT_FALSE(reg.DeleteKey(u"Software\\Microsoft\\Windows"));
}

TEST_F(RegistryTest, ReadErrorsCarryTheRegistryTexts) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(u"Software\\X", true));
  reg.WriteString(u"Text", u"abc");
  reg.WriteInteger(u"Number", 7);
  EXPECT_EQ(reg.ReadString(u"Missing"), u"") << "a missing string reads empty";
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { reg.ReadInteger(u"Missing"); }, "Failed to get data for 'Missing'"},
      {[&] { reg.ReadInteger(u"Text"); }, "Invalid data type for 'Text'"},
      {[&] { reg.ReadString(u"Number"); }, "Invalid data type for 'Number'"},
  };
  for (const TCase& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << "no error for " << c.Message;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(Utf8Of(e.Message()), c.Message);
    }
  }
}

TEST_F(RegistryTest, AReadOnlyFileRefusesFullAccessButReadsAndLosesNothing) {
  {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(u"Software\\X", true));
    reg.WriteString(u"Kept", u"yes");
  }
  std::string before = ReadFile(Path("registry.reg"));
  chmod(Path("registry.reg").c_str(), 0444);  // owner-write clear counts even for root

  EXPECT_FALSE(RegistryWritable());
  TRegistry full(KEY_ALL_ACCESS);
  full.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(full.OpenKey(u"Software\\X", false));
  EXPECT_FALSE(full.OpenKey(u"Software\\New", true));

  TRegistry reader;
  reader.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reader.OpenKeyReadOnly(u"Software\\X"));
  EXPECT_EQ(reader.ReadString(u"Kept"), u"yes");
  try {
    reader.WriteString(u"Kept", u"no");
    ADD_FAILURE() << "a read-only key accepted a write";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(Utf8Of(e.Message()), "Failed to set data for 'Kept'");
  }
  EXPECT_FALSE(reader.DeleteValue(u"Kept"));
  EXPECT_EQ(ReadFile(Path("registry.reg")), before);
}

// The prefix turns read-only after the key was opened for writing: the write fails with a
// message that names the registry file, and the file keeps what it held.
TEST_F(RegistryTest, AWriteIntoAReadOnlyPrefixNamesTheFileAndLosesNothing) {
  TRegistry reg;
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(u"Software\\X", true));
  reg.WriteString(u"Kept", u"yes");
  const std::string before = ReadFile(Path("registry.reg"));
  chmod(Path("").c_str(), 0555);
  try {
    reg.WriteString(u"New", u"value");
    ADD_FAILURE() << "the write into a read-only prefix succeeded";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(Utf8Of(e.Message()), "Failed to set data for 'New'\r\nCannot create file \"" + Path("registry.reg") +
                                       "\". Access is denied.");
  }
  chmod(Path("").c_str(), 0755);
  EXPECT_EQ(ReadFile(Path("registry.reg")), before);
}

TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey(u"Software", false));
  EXPECT_TRUE(reg.OpenKey(u"", false)) << "the root itself always opens";
  EXPECT_TRUE(reg.GetKeyNames().empty());
  EXPECT_TRUE(RegistryWritable());
}

TEST_F(RegistryTest, AHandWrittenFileInRegeditFormReads) {
  std::string fixture = SourcePath("tests/fixtures/platform/sample.reg");
  WriteFile(Path("registry.reg"), ReadFile(fixture));
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(kInstances, false));
  EXPECT_EQ(reg.ReadString(u"DefaultInstance"), u"/opt/firebird");
  EXPECT_EQ(reg.ReadInteger(u"Count"), 42);
  ASSERT_TRUE(reg.OpenKey(u"\\SYSTEM\\CurrentControlSet\\Services\\FirebirdServerDefaultInstance", false));
  EXPECT_EQ(reg.GetDataType(u"ImagePath"), rdExpandString);
  EXPECT_EQ(reg.ReadString(u"ImagePath"), u"/opt/firebird/bin/fbserver.exe -s DefaultInstance");
  EXPECT_EQ(reg.ReadString(u""), u"default");
  EXPECT_EQ(reg.ReadString(u"DisplayName"), u"Firebird Server – DefaultInstance");
  // The same key named twice merges; the root key appears with its short name too.
  reg.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey(u"Software\\Test", false));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<String>{u"First", u"Second"}));
}

TEST_F(RegistryTest, AMalformedLineNamesFileAndLineAndNothingIsRewritten) {
  struct TCase {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"[HKEY_LOCAL_MACHINE\\A]\n\"ok\"=\"1\"\n\"broken=\"2\"\n", "line 3: expected '=' after the value name"},
      {"\"orphan\"=\"1\"\n", "line 1: a value outside of any [key] section"},
      {"[HKEY_NOWHERE\\A]\n", "line 1: unknown root key in [HKEY_NOWHERE\\A]"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\n\"n\"=dword:xyz\n", "line 3: \"xyz\" is not a dword"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"n\"=\"unterminated\n", "line 2: a quoted text without its closing"},
      {"[HKEY_LOCAL_MACHINE\\A\n", "line 1: a key section must end with ']'"},
      {"[HKEY_LOCAL_MACHINE\\A]\n\"n\"=\"a\\qb\"\n", "line 2: unknown escape \\q"},
  };
  for (const TCase& c : cases) {
    WriteFile(Path("registry.reg"), c.Text);
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    try {
      reg.OpenKey(u"B", true);
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const ERegistryException& e) {
      std::string message = Utf8Of(e.Message());
      EXPECT_NE(message.find(Path("registry.reg")), std::string::npos) << message;
      EXPECT_NE(message.find(c.Error), std::string::npos) << message;
    }
    EXPECT_EQ(ReadFile(Path("registry.reg")), c.Text) << "the broken file stays as it was";
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWrites = 60;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        try {
          TRegistry reg;
          reg.SetRootKey(HKEY_LOCAL_MACHINE);
          String key = u"Software\\Writer" + Utf8ToString(std::to_string(child));
          if (!reg.OpenKey(key, true)) ++failures;
          reg.WriteInteger(Utf8ToString("V" + std::to_string(i)), i);
        } catch (...) {
          ++failures;
        }
      }
      _exit(failures ? 1 : 0);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  for (int child = 0; child < 2; ++child) {
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Writer" + Utf8ToString(std::to_string(child)), false));
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(reg.ReadInteger(u"V59"), 59);
  }
}

TEST(RegistryKeyNames, RootNamesAndAbbreviationsSplit) {
  struct TCase {
    const char16_t* Key;
    HKEY Root;
    const char16_t* Path;
  } cases[] = {
      {u"HKLM\\Software\\X", HKEY_LOCAL_MACHINE, u"Software\\X"},
      {u"hkey_current_user\\A\\", HKEY_CURRENT_USER, u"A"},
      {u"HKCU", HKEY_CURRENT_USER, u""},
      {u"HKCR\\.txt", HKEY_CLASSES_ROOT, u".txt"},
      {u"HKU\\S-1", HKEY_USERS, u"S-1"},
  };
  for (const TCase& c : cases) {
    HKEY root{};
    String path;
    ASSERT_TRUE(SplitRootKey(c.Key, root, path)) << Utf8Of(c.Key);
    EXPECT_EQ(root, c.Root);
    EXPECT_EQ(path, c.Path);
  }
  HKEY root;
  String path;
  EXPECT_FALSE(SplitRootKey(u"HKXX\\A", root, path));
}

}  // namespace
