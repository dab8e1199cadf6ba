// Where the .7z compressor finds 7z.dll on Windows: beside our module, then through the
// registry's 7-Zip installations; a library of the other architecture, a file that is no
// library, or none at all is named in a clear message.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "db_toolkit/archive/sevenzip_library.h"
#include "db_toolkit/common/UMDBUtilsIntf.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "rtl/textfile.h"
#include "tests/support/test_support.h"
#include "tests/support/utf8.h"

namespace {

namespace fs = std::filesystem;

// The test program's folder holds 7z.dll of its own architecture, and the other
// architecture's in a subfolder (both copied there by the build).
fs::path OwnDir() { return NativePath(platform::OwnModuleFileName()).parent_path(); }

// HKCU\Software\7-Zip with the given values while the object lives.
class TSevenZipRegistration {
 public:
  explicit TSevenZipRegistration(const std::vector<std::pair<String, String>>& AValues) {
    platform::TRegistry registry;
    EXPECT_TRUE(registry.OpenKey(u"Software\\7-Zip", true));
    for (const auto& [name, value] : AValues) registry.WriteString(name, value);
  }
  ~TSevenZipRegistration() { platform::TRegistry().DeleteKey(u"Software\\7-Zip"); }
};

TEST(SevenZipLibrary, IsFoundBesideTheModuleThenThroughTheRegistry) {
  const fs::path fitting = OwnDir() / "7z.dll";
  const fs::path other = OwnDir() / "7z-other-architecture" / "7z.dll";
  ASSERT_TRUE(fs::exists(fitting)) << "7z.dll is copied beside the test program by the build";
  const bool haveOther = fs::exists(other);
  const int own = sevenzip::OwnMachine() == 0x8664 ? 64 : 32;
  const String ownValue = own == 64 ? u"Path64" : u"Path32";

  enum TContent { None, Fitting, Other, NotALibrary };
  struct TCase {
    const char* Name;
    TContent Beside;                // what the module's folder holds
    TContent Registered;            // what the folder the registry's "Path" names holds
    TContent RegisteredOwn;         // what the folder of this architecture's value holds
    const char* Found;              // "beside", "registered", "own"; null: a message
    std::string Message;            // contained in the message
  };
  const std::string wrongBits = std::to_string(own == 64 ? 32 : 64) + "bitová, tento program je " +
                                std::to_string(own) + "bitový a potřebuje " + std::to_string(own) + "bitovou 7z.dll";
  const std::vector<TCase> cases = {
      {"beside the module", Fitting, None, None, "beside", ""},
      {"beside the module before the registry", Fitting, Fitting, None, "beside", ""},
      {"through the registry", None, Fitting, None, "registered", ""},
      {"this architecture's value first", None, Other, Fitting, "own", ""},
      {"the wrong architecture beside, the right one registered", Other, Fitting, None, "registered", ""},
      {"the wrong architecture only", Other, None, None, nullptr, wrongBits},
      {"a file that is no library", NotALibrary, None, None, nullptr, "není knihovna pro Windows"},
      {"none anywhere", None, None, None, nullptr, "nebyla nalezena"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The dependencies' script builds the other architecture's 7z.dll only where it can.
    if (!haveOther && (c.Beside == Other || c.Registered == Other)) {
      std::cerr << "skipped: no 7z.dll of the other architecture at " << other.string() << "\n";
      continue;
    }
    TTempFolder beside("instkit-7z"), registered("instkit-7z"), registeredOwn("instkit-7z");
    auto place = [&](const TTempFolder& AFolder, TContent AContent) {
      const fs::path target = fs::u8path(AFolder.Path("7z.dll"));
      if (AContent == Fitting) fs::copy_file(fitting, target);
      if (AContent == Other) fs::copy_file(other, target);
      if (AContent == NotALibrary) AFolder.Write("7z.dll", "not a library");
    };
    place(beside, c.Beside);
    place(registered, c.Registered);
    place(registeredOwn, c.RegisteredOwn);
    std::vector<std::pair<String, String>> values;
    if (c.Registered != None) values.emplace_back(u"Path", Utf8ToString(registered.Dir()));
    if (c.RegisteredOwn != None) values.emplace_back(ownValue, Utf8ToString(registeredOwn.Dir()));
    std::optional<TSevenZipRegistration> registration;
    if (!values.empty()) registration.emplace(values);

    String found, message;
    try {
      found = sevenzip::FindLibrary(Utf8ToString(beside.Dir()));
    } catch (const EMFBDBCompressError& e) {
      message = e.Message();
    }
    if (c.Found) {
      const TTempFolder& where = std::string(c.Found) == "beside" ? beside : std::string(c.Found) == "own" ? registeredOwn : registered;
      EXPECT_EQ(U8(found), where.Path("7z.dll")) << U8(message);
    } else {
      EXPECT_TRUE(found.empty()) << U8(found);
      EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    }
  }
}

TEST(SevenZipLibrary, MachineTypesAreReadFromThePeHeader) {
  EXPECT_EQ(sevenzip::PeMachine((OwnDir() / "7z.dll").u16string()), sevenzip::OwnMachine());
  TTempFolder folder("instkit-7z");
  for (const char* content : {"", "MZ", "MZ but nothing where the PE header should be"}) {
    SCOPED_TRACE(content);
    EXPECT_EQ(sevenzip::PeMachine(Utf8ToString(folder.Write("x.dll", content))), 0);
  }
  EXPECT_EQ(sevenzip::PeMachine(Utf8ToString(folder.Path("missing.dll"))), 0);
}

}  // namespace
