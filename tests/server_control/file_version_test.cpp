// Version resource strings of a file and the version text of the root-change question.
#include "server_control/uFileVersion.h"
#include "server_control/uServerConfig.h"
#include "tests/server_control/fbsim_fixture.h"

#include <fstream>

namespace {

class FileVersionTest : public TServerControlTest {
 protected:
  String MakePe(const std::string& name, const std::string& args) {
    std::string path = Dir + "/" + name;
    EXPECT_EQ(Shell("'" + BinaryDir() + "/bin/mkpe' '" + path + "' " + args + " >/dev/null"), 0);
    return Utf8ToString(path);
  }
};

TEST_F(FileVersionTest, ReadsTheTenStringsOfTheUsEnglishBlock) {
  String file = MakePe("fbserver.exe",
                       "--file-version 2.5.9.27139 --string CompanyName=Firebird\\ Project "
                       "--string 'FileDescription=Firebird Server' --string FileVersion=2.5.9.27139 "
                       "--string InternalName=fbserver --string 'LegalCopyright=(c) ČR' "
                       "--string LegalTradeMarks=TM --string OriginalFilename=fbserver.exe "
                       "--string ProductName=Firebird --string ProductVersion=2.5.9 "
                       "--string Comments=none");
  TFileVersionData data;
  data.SetWorkFileName(file);
  EXPECT_EQ(data.WorkFileName(), file);
  EXPECT_EQ(data.CompanyName(), u"Firebird Project");
  EXPECT_EQ(data.FileDescription(), u"Firebird Server");
  EXPECT_EQ(data.FileVersion(), u"2.5.9.27139");
  EXPECT_EQ(data.InternalName(), u"fbserver");
  EXPECT_EQ(data.LegalCopyright(), u"(c) ČR");
  EXPECT_EQ(data.LegalTrademarks(), u"TM");
  EXPECT_EQ(data.OriginalFilename(), u"fbserver.exe");
  EXPECT_EQ(data.ProductName(), u"Firebird");
  EXPECT_EQ(data.ProductVersion(), u"2.5.9");
  EXPECT_EQ(data.Comments(), u"none");
  EXPECT_GT(data.InfoSize(), 0u);
  EXPECT_EQ(GetFileVersionText(file), u"Firebird Server 2.5.9.27139");

  data.SetCompanyName(u"Someone else");  // shown, not edited
  EXPECT_EQ(data.CompanyName(), u"Firebird Project");
}

TEST_F(FileVersionTest, FileWithoutResourceClearsValuesAndKeepsTheSize) {
  String pe = MakePe("a.exe", "--file-version 1.0.0.0 --string FileVersion=1.0 --string FileDescription=A");
  std::string plain = Dir + "/plain.txt";
  std::ofstream(plain) << "no resources here";

  TFileVersionData data;
  data.SetWorkFileName(pe);
  uint32_t size = data.InfoSize();
  data.SetWorkFileName(Utf8ToString(plain));
  EXPECT_EQ(data.FileVersion(), u"");
  EXPECT_EQ(data.FileDescription(), u"");
  EXPECT_EQ(data.InfoSize(), size);
  EXPECT_EQ(GetFileVersionText(Utf8ToString(plain)), u" ");
  EXPECT_EQ(GetFileVersionText(Utf8ToString(Dir + "/missing.exe")), u" ");
}

TEST_F(FileVersionTest, StringsOfAnotherCodePageAreNotRead) {
  String file = MakePe("u.exe", "--file-version 3.0.0.1 --block 040904B0 --string FileVersion=3.0 "
                                "--string FileDescription=Unicode");
  TFileVersionData data;
  data.SetWorkFileName(file);
  EXPECT_GT(data.InfoSize(), 0u);
  EXPECT_EQ(data.FileVersion(), u"");
  EXPECT_EQ(data.FileDescription(), u"");
}

}  // namespace
