// The archive compressors with real 7-Zip (the program on Linux, 7z.dll on Windows): the
// registry, masks, round trips of both formats, wrong passwords and damaged archives, the
// password kept off 7-Zip's command line, entries that would leave the folder, archives
// made on Linux, and damaged .fxc archives.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "db_toolkit/archive/UMDBFlexCompress.h"
#include "db_toolkit/archive/UMDBJcl7zCompress.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "db_toolkit/archive/fxc_archive.h"
#include "db_toolkit/archive/fxc_crypto.h"
#include "tests/db_toolkit/restore_test_support.h"
#include "tests/support/build_tree.h"

namespace {

const String kPassword = u"Heslo 'Ž\"1";

String MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  ADD_FAILURE() << "no error";
  return String();
}

TIntfPtr<IMDBCompressor> Compressor(const String& ext, const String& password = kPassword) {
  TIntfPtr<IMDBCompressor> c = TMDBCompressor::CreateCompressorForExt(ext, true);
  c->SetPassword(password);
  return c;
}

// Two files of the kind a backup set has: a larger binary one and a small text one.
struct TSourceFiles {
  TTestFolder Folder{"instkit-src"};
  std::string Big, Small;
  TStringList Names;
  explicit TSourceFiles(uint32_t bigSize = 300000) {
    std::string data;
    uint32_t x = 12345;
    for (uint32_t i = 0; i < bigSize; ++i) {
      x = x * 1103515245u + 12345u;
      data += static_cast<char>(i < 300000 ? (i * 7919u) % 251u : x >> 24);
    }
    Big = Folder.Write("data.fbk", data);
    Small = Folder.Write("notes.txt", "Žluťoučký kůň\n");
    Names.Add(Utf8ToString(Big));
    Names.Add(Utf8ToString(Small));
  }
};

TEST(CompressorRegistry, FindsCompressorsByExtensionInAnyCase) {
  struct TCase {
    const char16_t* Ext;
    const char16_t* ClassName;  // null: none
  };
  for (const TCase& c : {TCase{u".fxc", u"TFBDBFlexCompressor"}, TCase{u".FXC", u"TFBDBFlexCompressor"},
                         TCase{u".7z", u"TMDBJcl7zCompressor"}, TCase{u".7Z", u"TMDBJcl7zCompressor"},
                         TCase{u"fxc", nullptr}, TCase{u".zip", nullptr}, TCase{u"", nullptr}}) {
    SCOPED_TRACE(U8(c.Ext));
    TMDBCompressorClass found = TMDBCompressor::GetCompressorClassForArchiveExt(c.Ext, false);
    if (!c.ClassName) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(MessageOf([&] { TMDBCompressor::GetCompressorClassForArchiveExt(c.Ext, true); }),
                Format(u"Pro archiv \"%s\" není registrován žádný kompresor", {String(c.Ext)}));
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(String(found->ClassName), c.ClassName);
    }
  }
  // Registering again keeps one entry.
  TMDBCompressor::RegisterCompressor<TFBDBFlexCompressor>();
  EXPECT_EQ(RegisteredCompressors().size(), 2u);
}

TEST(CompressorRegistry, EntryPathsThatLeaveTheirFolderAreNotSafe) {
  struct TCase {
    const char16_t* Path;
    bool Safe;
  };
  for (const TCase& c : {TCase{u"backup.fbk", true}, TCase{u"dir/backup.fbk", true}, TCase{u"dir\\backup.fbk", true},
                         TCase{u"..backup", true}, TCase{u"", false}, TCase{u"..", false}, TCase{u".", false},
                         TCase{u"../backup.fbk", false}, TCase{u"dir/../../backup.fbk", false},
                         TCase{u"dir\\..\\..\\backup.fbk", false}, TCase{u"./backup.fbk", false},
                         TCase{u"dir//backup.fbk", false}, TCase{u"dir/", false}, TCase{u"/etc/passwd", false},
                         TCase{u"\\server\\share", false}, TCase{u"C:\\backup.fbk", false}, TCase{u"C:backup.fbk", false}}) {
    SCOPED_TRACE(U8(c.Path));
    EXPECT_EQ(IsSafeEntryPath(c.Path), c.Safe);
  }
}

TEST(CompressorRegistry, FileNameMasks) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Mask;
    bool CaseSensitive;
    bool Match;
  };
  for (const TCase& c : {TCase{u"data.fbk", u"", false, true}, TCase{u"data.fbk", u"*", false, true},
                         TCase{u"noext", u"*.*", false, true}, TCase{u"DATA.FBK", u"*.fbk", false, true},
                         TCase{u"DATA.FBK", u"*.fbk", true, false}, TCase{u"data.fbk", u"d?ta.*", true, true},
                         TCase{u"noext", u"noext.", true, true}, TCase{u"data.fbk", u"*.fxc", false, false},
                         TCase{u"ab", u"a?b", false, false}}) {
    SCOPED_TRACE(U8(String(c.Name) + u" " + c.Mask));
    EXPECT_EQ(TMDBCompressor::IsFileNameMatch(c.Name, c.Mask, c.CaseSensitive), c.Match);
  }
  TStringList masks;
  masks.Add(u"*.txt");
  masks.Add(u"*.fbk");
  EXPECT_TRUE(TMDBCompressor::IsFileNameMatch(u"a.fbk", masks, false));
  EXPECT_FALSE(TMDBCompressor::IsFileNameMatch(u"a.fxc", masks, false));
}

class CompressorRoundTrip : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(CompressorRoundTrip, PacksListsAndExtractsWithProgress) {
  const String ext = GetParam();
  TSourceFiles src;
  TTestFolder work("instkit-arc");
  const String archive = work.File("backup") + ext;
  work.Write(U8(ExtractFileName(archive)), "an older archive");  // replaced, not appended to

  TRecordingProgress progress;  // outlives the compressor that refers to it
  TIntfPtr<IMDBCompressor> c = Compressor(ext);
  c->SetCBProgress(&progress);
  c->CompressFiles(src.Names, archive);
  ASSERT_FALSE(progress.Seen.empty());
  // Only 7-Zip cannot be interrupted, and says so first.
  if (ext == u".7z") {
    EXPECT_EQ(progress.Seen.front().Kind, pkSetCanAbort);
    EXPECT_FALSE(progress.Seen.front().Data.AsBoolean());
  } else {
    const std::vector<TMDBProgressKind> kinds = progress.Kinds();
    EXPECT_TRUE(std::find(kinds.begin(), kinds.end(), pkSetCanAbort) == kinds.end());
  }
  EXPECT_EQ(progress.Texts(pkProgress).back(), Format(u"Komprimuji soubor \"%s\", hotovo %d%%", {ExtractFileName(archive), 100}));

  TStringList names;
  EXPECT_EQ(c->GetArchiveFilenames(archive, &names), 2);
  names.Sort();
  EXPECT_EQ(names.Text(), u"data.fbk\r\nnotes.txt\r\n");

  TTestFolder out("instkit-out");
  TStringList extracted;
  EXPECT_EQ(c->ExtractFiles(archive, out.Str(), &extracted, nullptr), 2);
  extracted.Sort();
  EXPECT_EQ(extracted.Text(), out.File("data.fbk") + u"\r\n" + out.File("notes.txt") + u"\r\n");
  EXPECT_EQ(ReadFileBytes(out.Dir() + "/data.fbk"), ReadFileBytes(src.Big));
  EXPECT_EQ(ReadFileBytes(out.Dir() + "/notes.txt"), ReadFileBytes(src.Small));
  EXPECT_EQ(progress.Texts(pkProgress).back(), Format(u"Dekomprimuji soubor \"%s\", hotovo %d%%", {ExtractFileName(archive), 100}));

  // A mask picks entries by name.
  TTestFolder masked("instkit-out");
  TStringList masks;
  masks.Add(u"*.TXT");
  c->ExtractFiles(archive, masked.Str(), &extracted, &masks);
  EXPECT_EQ(masked.Entries(), std::vector<std::string>{"notes.txt"});

  // Streams: one entry in, the same bytes out.
  std::stringstream source(ReadFileBytes(src.Big)), packed, unpacked;
  c->CompressStream(source, packed, u"");
  c->ExtractStream(packed, unpacked, u"");
  EXPECT_EQ(unpacked.str(), ReadFileBytes(src.Big));
  EXPECT_EQ(packed.tellg(), 0);
}

TEST_P(CompressorRoundTrip, AWrongPasswordExtractsNothingAndAMissingArchiveIsNamed) {
  const String ext = GetParam();
  TSourceFiles src;
  TTestFolder work("instkit-arc");
  const String archive = work.File("backup") + ext;
  Compressor(ext)->CompressFiles(src.Names, archive);

  TTestFolder out("instkit-out");
  out.Write("data.fbk", "kept");  // a wrong password must not overwrite what is there
  TStringList extracted;
  const String message = MessageOf([&] { Compressor(ext, u"wrong")->ExtractFiles(archive, out.Str(), &extracted, nullptr); });
  if (ext == u".fxc")
    EXPECT_EQ(U8(message), "Neplatné heslo archivu");
  else
    EXPECT_NE(message.find(u"Wrong password"), String::npos) << U8(message);
  EXPECT_EQ(out.Entries(), std::vector<std::string>{"data.fbk"});
  EXPECT_EQ(ReadFileBytes(out.Dir() + "/data.fbk"), "kept");

  const String missing = work.File("missing") + ext;
  EXPECT_EQ(MessageOf([&] { Compressor(ext)->ExtractFiles(missing, out.Str(), &extracted, nullptr); }),
            Format(u"Soubor \"%s\" neexistuje", {missing}));
  TStringList withMissing;
  withMissing.Add(missing);
  EXPECT_EQ(MessageOf([&] { Compressor(ext)->CompressFiles(withMissing, archive); }),
            Format(u"Soubor \"%s\" neexistuje", {missing}));
}

TEST_P(CompressorRoundTrip, PackingChecksItsInputsFirstAndReplacesTheArchiveOnlyWhenWhole) {
  const String ext = GetParam();
  TSourceFiles src;
  TTestFolder work("instkit-arc");
  const String archive = work.File("backup") + ext;
  const std::string old = "the archive that was there";
  WriteFileBytes(U8(archive), old);
#ifndef _WIN32
  const std::string fifo = work.Dir() + "/pipe.fbk";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(U8(archive).c_str(), (work.Dir() + "/link" + U8(ext)).c_str()), 0);
#endif
  TTestFolder other("instkit-src");
  const String sameName = Utf8ToString(other.Write("data.fbk", "another file of the same name"));
  struct TCase {
    std::string Name;
    std::vector<String> Files;
    std::string Expected;  // contained in the message
  };
  const std::vector<TCase> cases = {
      {"a missing file", {src.Names[0], work.File("nosuch.fbk")}, "\"" + U8(work.File("nosuch.fbk")) + "\" neexistuje"},
      {"a folder", {other.Str()}, "je složka"},
#ifndef _WIN32
      {"a FIFO, which would block", {Utf8ToString(fifo)}, "není obyčejný soubor"},
      {"the archive through a link", {work.File("link") + ext}, "archiv nemůže obsahovat sám sebe"},
#endif
      {"the archive itself", {src.Names[0], archive}, "archiv nemůže obsahovat sám sebe"},
      {"the archive by another spelling", {work.Str() + u"/../" + ExtractFileName(work.Str()) + u"/backup" + ext},
       "archiv nemůže obsahovat sám sebe"},
      {"two files with one entry name", {src.Names[0], sameName}, "stejný název \"data.fbk\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStringList files;
    for (const String& f : c.Files) files.Add(f);
    const String message = MessageOf([&] { Compressor(ext)->CompressFiles(files, archive); });
    EXPECT_NE(U8(message).find(c.Expected), std::string::npos) << U8(message);
    EXPECT_EQ(ReadFileBytes(U8(archive)), old);
  }
  // A cancelled packing leaves the old archive too (only .fxc can stop part-way; 7-Zip's
  // cancel comes at the end), and nothing of the new one beside it.
  TRecordingProgress progress;  // outlives the compressor that refers to it
  progress.Answer = false;
  TIntfPtr<IMDBCompressor> c = Compressor(ext);
  c->SetCBProgress(&progress);
  EXPECT_EQ(U8(MessageOf([&] { c->CompressFiles(src.Names, archive); })), "Stornováno uživatelem");
  EXPECT_EQ(ReadFileBytes(U8(archive)), old);
#ifdef _WIN32
  EXPECT_EQ(work.Entries(), (std::vector<std::string>{"backup" + U8(ext)}));
#else
  EXPECT_EQ(work.Entries(), (std::vector<std::string>{"backup" + U8(ext), "link" + U8(ext), "pipe.fbk"}));
  // Packed through the link, the link stays and the file it names is replaced.
  Compressor(ext)->CompressFiles(src.Names, work.File("link") + ext);
  struct stat st;
  ASSERT_EQ(lstat((work.Dir() + "/link" + U8(ext)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  TStringList names;
  EXPECT_EQ(Compressor(ext)->GetArchiveFilenames(archive, &names), 2);
#endif
}

TEST_P(CompressorRoundTrip, ArchivesThatAreFoldersOrFifosAreRefusedWithoutWaiting) {
  const String ext = GetParam();
  TTestFolder work("instkit-arc");
  const std::string folder = work.Path("folder" + U8(ext));
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(folder)));
  std::vector<std::pair<std::string, std::string>> cases = {
      {folder, "\"" + folder + "\" je složka, ne soubor"},
  };
#ifndef _WIN32
  const std::string fifo = work.Dir() + "/pipe" + U8(ext);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back(
      {fifo, "\"" + fifo + "\" není obyčejný soubor (je to roura, zařízení nebo socket); čtení z něj by mohlo čekat donekonečna"});
#endif
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const String archive = Utf8ToString(path);
    TStringList list;
    TTestFolder out("instkit-out");
    for (const String& message : {MessageOf([&] { Compressor(ext)->GetArchiveFilenames(archive, &list); }),
                                  MessageOf([&] { Compressor(ext)->ExtractFiles(archive, out.Str(), &list, nullptr); }),
                                  MessageOf([&] { Compressor(ext)->OpenEntryReader(archive, u"data.fbk"); })})
      EXPECT_EQ(U8(message), expected);
  }
}

TEST_P(CompressorRoundTrip, AnEntryReaderGivesTheEntrysBytesWithProgressAndChecksThePassword) {
  const String ext = GetParam();
  TSourceFiles src(2000000);
  TTestFolder work("instkit-arc");
  const String archive = work.File("backup") + ext;
  Compressor(ext)->CompressFiles(src.Names, archive);

  TRecordingProgress progress;  // outlives the compressor that refers to it
  TIntfPtr<IMDBCompressor> c = Compressor(ext);
  c->SetCBProgress(&progress);
  std::unique_ptr<TMDBEntryReader> reader = c->OpenEntryReader(archive, u"data.fbk");
  c.Reset();  // the reader keeps what it needs
  std::string bytes;
  std::vector<char> buffer(7777);  // reads that end anywhere in the decompressor's blocks
  for (size_t n; (n = reader->Read(buffer.data(), buffer.size())) > 0;) bytes.append(buffer.data(), n);
  EXPECT_EQ(bytes, ReadFileBytes(src.Big));
  EXPECT_EQ(reader->Read(buffer.data(), buffer.size()), 0u);
  const std::vector<String> percents = progress.Texts(pkProgress);
  ASSERT_GT(percents.size(), 2u);
  EXPECT_EQ(percents.back(), Format(u"Dekomprimuji soubor \"%s\", hotovo %d%%", {ExtractFileName(archive), 100}));

  // A wrong password: the .fxc check value refuses at once, 7-Zip at its first bytes.
  String message = MessageOf([&] {
    std::unique_ptr<TMDBEntryReader> wrong = Compressor(ext, u"wrong")->OpenEntryReader(archive, u"data.fbk");
    while (wrong->Read(buffer.data(), buffer.size()) > 0) {
    }
  });
  if (ext == u".fxc")
    EXPECT_EQ(U8(message), "Neplatné heslo archivu");
  else
    EXPECT_NE(message.find(u"Wrong password"), String::npos) << U8(message);
  EXPECT_EQ(U8(MessageOf([&] { Compressor(ext)->OpenEntryReader(archive, u"nosuch.fbk"); })), "Žádné soubory k extrakci");
}

INSTANTIATE_TEST_SUITE_P(Formats, CompressorRoundTrip, ::testing::Values(u".fxc", u".7z"),
                         [](const auto& info) { return std::string(info.param[1] == u'f' ? "fxc" : "sevenzip"); });

// A damaged or cut archive fails with 7-Zip's own lines, the same on every system, and
// extracts nothing.
TEST(SevenZipCompressor, DamagedArchivesFailWithSevenZipsMessages) {
  TSourceFiles src;
  TTestFolder work("instkit-arc");
  const String packed = work.File("whole.7z");
  Compressor(u".7z")->CompressFiles(src.Names, packed);
  const std::string whole = ReadFileBytes(U8(packed));
  std::string flipped = whole;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);  // in the packed data, which starts at 32
  const String archive = work.File("damaged.7z");
  const String openFailed =
      u"ERROR: " + archive + u" : " + archive + u"\r\nOpen ERROR: Cannot open the file as [7z] archive\r\nERRORS:\r\n";
  struct TCase {
    std::string Name, Bytes;
    String Expected;
  };
  const std::vector<TCase> cases = {
      {"not an archive", "PK\x03\x04 something else entirely", openFailed + u"Is not archive"},
      {"cut in half", whole.substr(0, whole.size() / 2), openFailed + u"Unexpected end of archive"},
      {"a damaged byte in the packed data", flipped,
       u"ERROR: Data Error in encrypted file. Wrong password? : data.fbk\r\n"
       u"ERROR: Data Error in encrypted file. Wrong password? : notes.txt"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(U8(archive), c.Bytes);
    TTestFolder out("instkit-out");
    TStringList extracted;
    EXPECT_EQ(U8(MessageOf([&] { Compressor(u".7z")->ExtractFiles(archive, out.Str(), &extracted, nullptr); })),
              U8(c.Expected));
    EXPECT_TRUE(out.Entries().empty());
  }
}

// An archive the 7-Zip program made on Linux, with a password: listed and extracted alike
// everywhere, and refused with a wrong password.
TEST(SevenZipCompressor, AnArchiveMadeOnLinuxOpens) {
  const String archive = Utf8ToString(SourcePath("tests/fixtures/db_toolkit/made-on-linux.7z"));
  TStringList names;
  EXPECT_EQ(Compressor(u".7z")->GetArchiveFilenames(archive, &names), 2);
  EXPECT_EQ(names.Text(), u"data.fbk\r\nnotes.txt\r\n");
  TTestFolder out("instkit-out");
  TStringList extracted;
  EXPECT_EQ(Compressor(u".7z")->ExtractFiles(archive, out.Str(), &extracted, nullptr), 2);
  std::string data;
  for (uint32_t i = 0; i < 100000; ++i) data += static_cast<char>((i * 7919u) % 251u);
  EXPECT_EQ(ReadFileBytes(out.Path("data.fbk")), data);
  EXPECT_EQ(ReadFileBytes(out.Path("notes.txt")), "Žluťoučký kůň\n");
  TTestFolder wrong("instkit-out");
  const String message = MessageOf([&] { Compressor(u".7z", u"wrong")->ExtractFiles(archive, wrong.Str(), &extracted, nullptr); });
  EXPECT_NE(message.find(u"Wrong password"), String::npos) << U8(message);
  EXPECT_TRUE(wrong.Entries().empty());
}

#ifndef _WIN32
// The command lines of every running process that works on the archive.
std::vector<std::string> CommandLinesMentioning(const std::string& archive) {
  std::vector<std::string> lines;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = ReadFileBytes("/proc/" + pid + "/cmdline");
    for (char& ch : cmd)
      if (ch == '\0') ch = ' ';
    if (cmd.find(archive) != std::string::npos && pid != std::to_string(getpid())) lines.push_back(cmd);
  }
  if (proc) closedir(proc);
  return lines;
}

TEST(SevenZipCompressor, ThePasswordNeverAppearsOnSevenZipsCommandLine) {
  TSourceFiles src(20000000);  // long enough to find 7-Zip running
  TTestFolder work("instkit-arc");
  const String archive = work.File("backup.7z");
  TRecordingProgress progress;  // outlives the compressor that refers to it
  TIntfPtr<IMDBCompressor> c = Compressor(u".7z");
  std::vector<std::string> seen;
  // Progress arrives while 7z runs: look at the processes then.
  progress.OnShow = [&](TMDBProgressKind kind, const String&) {
    if (kind != pkProgress) return;
    for (const std::string& line : CommandLinesMentioning(U8(archive))) seen.push_back(line);
  };
  c->SetCBProgress(&progress);
  c->CompressFiles(src.Names, archive);
  TTestFolder out("instkit-out");
  TStringList extracted;
  c->ExtractFiles(archive, out.Str(), &extracted, nullptr);
  ASSERT_FALSE(seen.empty());
  for (const std::string& line : seen) EXPECT_EQ(line.find(U8(kPassword)), std::string::npos) << line;
}

TEST(SevenZipCompressor, SevenZipDoesNotGetTheArchivePasswordSetting) {
  // A stand-in 7z notes its environment, then runs the real one.
  TTestFolder work("instkit-arc");
  const std::string seen = work.Dir() + "/environment";
  const std::string wrapper = work.Write("7z", "#!/bin/sh\nenv >> '" + seen + "'\nexec 7z \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  setenv("INSTKIT_7Z", wrapper.c_str(), 1);
  setenv("INSTKIT_ARCHIVE_PASSWORD", "the installer's setting", 1);
  TSourceFiles src;
  const String archive = work.File("backup.7z");
  Compressor(u".7z")->CompressFiles(src.Names, archive);
  TStringList names;
  Compressor(u".7z")->GetArchiveFilenames(archive, &names);
  unsetenv("INSTKIT_ARCHIVE_PASSWORD");
  unsetenv("INSTKIT_7Z");
  const std::string environment = ReadFileBytes(seen);
  EXPECT_NE(environment.find("LC_ALL=C.UTF-8"), std::string::npos);
  EXPECT_EQ(environment.find("INSTKIT_ARCHIVE_PASSWORD"), std::string::npos);
  EXPECT_EQ(environment.find("the installer's setting"), std::string::npos);
}

#endif  // the 7-Zip program's command line and environment

TEST(SevenZipCompressor, EntriesThatWouldLeaveTheFolderAreRefused) {
  TSourceFiles src;
  TTestFolder work("instkit-arc");
#ifndef _WIN32
  const std::string link = work.Dir() + "/link";
  symlink("/etc/passwd", link.c_str());
#endif
  struct TCase {
    std::string Name, Command;
  };
  const std::vector<TCase> cases = {
      {"absolute", "7z a -bso0 -bsp0 -spf '" + work.Dir() + "/absolute.7z' '" + src.Small + "'"},
      {"link", "cd '" + work.Dir() + "' && 7z a -bso0 -bsp0 -snl link.7z link"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
#ifdef _WIN32
    // No 7-Zip program here: the same kinds of archive, made by it on Linux.
    const String archive = Utf8ToString(SourcePath("tests/fixtures/db_toolkit/unsafe-" + c.Name + ".7z"));
#else
    ASSERT_EQ(std::system(c.Command.c_str()), 0);
    const String archive = work.File(c.Name + ".7z");
#endif
    TTestFolder out("instkit-out");
    TStringList extracted;
    const String message =
        MessageOf([&] { Compressor(u".7z", u"")->ExtractFiles(archive, out.Str(), &extracted, nullptr); });
    EXPECT_NE(message.find(u"mimo cílovou složku"), String::npos) << U8(message);
    EXPECT_TRUE(out.Entries().empty());
  }
}

// ---- .fxc: the container itself ----

std::string FxcOf(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& password) {
  std::stringstream out;
  TFxcArchive archive;
  archive.Password = password;
  archive.BeginWrite(out);
  for (const auto& [name, data] : entries) {
    std::stringstream in(data);
    archive.AddEntry(Utf8ToString(name), in, 0);
  }
  archive.EndWrite();
  return out.str();
}

TEST(FxcArchive, StreamWithoutANameHoldsOneEntryNamedStream) {
  std::stringstream source("payload"), packed;
  TFBDBFlexCompressor compressor(false);
  compressor.CompressStream(source, packed, u"");
  TFxcArchive archive;
  archive.Open(packed);
  ASSERT_EQ(archive.Entries().size(), 1u);
  EXPECT_EQ(archive.Entries()[0].Name, u"stream");
  EXPECT_FALSE(archive.Encrypted());
}

TEST(FxcArchive, DamagedAndCutArchivesFailClearlyAndLeaveNoFile) {
  std::string data;
  for (uint32_t i = 0; i < 200000; ++i) data += static_cast<char>(u8"a"[0] + (i * 31u) % 26u);
  const std::string whole = FxcOf({{"backup.fbk", data}}, "secret");
  const size_t header = 68, entryHeader = 48 + 10;
  struct TCase {
    std::string Name, Bytes, Expected;
  };
  auto flip = [&](size_t at) {
    std::string s = whole;
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  const std::vector<TCase> cases = {
      {"empty", "", "není archiv .fxc"},
      {"not an archive", "PK\x03\x04 something else entirely, long enough to be read", "není archiv .fxc"},
      {"cut in the header", whole.substr(0, 40), "není archiv .fxc"},
      {"cut in an entry header", whole.substr(0, header + 20), "je poškozený nebo neúplný"},
      {"cut in the data", whole.substr(0, whole.size() / 2), "je poškozený nebo neúplný"},
      {"damaged header", flip(20), "je poškozený nebo neúplný"},
      {"damaged entry name", flip(header + 50), "je poškozený nebo neúplný"},
      {"damaged data", flip(header + entryHeader + 100), "je poškozený"},
      {"damaged last block", flip(whole.size() - 3), "je poškozený"},
  };
  TTestFolder work("instkit-fxc");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const String archive = Utf8ToString(work.Write("damaged.fxc", c.Bytes));
    TTestFolder out("instkit-out");
    TStringList extracted;
    const String message = MessageOf([&] { Compressor(u".fxc", u"secret")->ExtractFiles(archive, out.Str(), &extracted, nullptr); });
    EXPECT_NE(U8(message).find(c.Expected), std::string::npos) << U8(message);
    EXPECT_TRUE(out.Entries().empty());
  }
}

TEST(FxcArchive, NamesThatAreNotPlainFileNamesAreRefused) {
  for (const char* name : {"../escape.fbk", "/etc/passwd", "sub/file", "..", "a\\b"}) {
    SCOPED_TRACE(name);
    std::stringstream out, in("x");
    TFxcArchive archive;
    archive.BeginWrite(out);
    EXPECT_THROW(archive.AddEntry(Utf8ToString(name), in, 0), EFxcError);
  }
  // A crafted archive with such a name (its checksums right) is refused before extraction.
  std::string bytes = FxcOf({{"aa.fbk", "data"}}, "");
  const size_t nameAt = 68 + 48;
  bytes.replace(nameAt, 6, "../aaa");
  // Entry header checksum over the header and the name, recomputed as a forger would.
  uint32_t crc = TFxcArchive::Crc32(TFxcArchive::Crc32(0, bytes.data() + 68, 44), bytes.data() + nameAt, 6);
  for (int i = 0; i < 4; ++i) bytes[68 + 44 + i] = static_cast<char>(crc >> (8 * i));
  TTestFolder work("instkit-fxc");
  const String archive = Utf8ToString(work.Write("forged.fxc", bytes));
  TStringList extracted;
  const String message = MessageOf([&] { Compressor(u".fxc", u"")->ExtractFiles(archive, work.Str(), &extracted, nullptr); });
  EXPECT_NE(message.find(u"mimo cílovou složku"), String::npos) << U8(message);
  EXPECT_EQ(work.Entries(), std::vector<std::string>{"forged.fxc"});
}

TEST(FxcArchive, AnEntryReaderFindsDamageBeforeItsEnd) {
  std::string data;
  for (uint32_t i = 0; i < 3000000; ++i) data += static_cast<char>(u8"a"[0] + (i * 31u) % 26u);
  const std::string whole = FxcOf({{"backup.fbk", data}}, "secret");
  const size_t dataAt = 68 + 48 + 10;
  // A wrong CRC of the original bytes (the entry header's own checksum put right): every
  // byte comes out, and the last read says the entry is not whole.
  std::string wrongCrc = whole;
  wrongCrc[68 + 24] = static_cast<char>(wrongCrc[68 + 24] ^ 1);
  const uint32_t crc = TFxcArchive::Crc32(TFxcArchive::Crc32(0, wrongCrc.data() + 68, 44), wrongCrc.data() + 68 + 48, 10);
  for (int i = 0; i < 4; ++i) wrongCrc[68 + 44 + i] = static_cast<char>(crc >> (8 * i));
  std::string damaged = whole;
  const size_t middle = dataAt + (whole.size() - dataAt) / 2;
  damaged[middle] = static_cast<char>(damaged[middle] ^ 0x55);
  TTestFolder work("instkit-fxc");
  for (const auto& [name, bytes] : {std::pair{"wrong checksum", wrongCrc}, std::pair{"damaged data", damaged}}) {
    SCOPED_TRACE(name);
    const String archive = Utf8ToString(work.Write("damaged.fxc", bytes));
    std::unique_ptr<TMDBEntryReader> reader = Compressor(u".fxc", u"secret")->OpenEntryReader(archive, u"backup.fbk");
    std::vector<char> buffer(65536);
    size_t total = 0;
    const String message = MessageOf([&] {
      for (size_t n; (n = reader->Read(buffer.data(), buffer.size())) > 0;) total += n;
    });
    EXPECT_NE(message.find(u"je poškozený"), String::npos) << U8(message);
    EXPECT_LE(total, data.size());
  }
}

TEST(FxcArchive, EntryNamesInMessagesAreEscaped) {
  // A crafted name with a terminal escape sequence, its checksums right.
  const std::string hostile = "\x1b]0;x\x07.fbk";
  std::string bytes = FxcOf({{std::string(hostile.size(), 'a'), "data"}}, "");
  const size_t nameAt = 68 + 48;
  bytes.replace(nameAt, hostile.size(), hostile);
  const uint32_t crc =
      TFxcArchive::Crc32(TFxcArchive::Crc32(0, bytes.data() + 68, 44), bytes.data() + nameAt, hostile.size());
  for (int i = 0; i < 4; ++i) bytes[68 + 44 + i] = static_cast<char>(crc >> (8 * i));
  TTestFolder work("instkit-fxc");
  const String archive = Utf8ToString(work.Write("hostile.fxc", bytes));
  TStringList names;
  const String message = MessageOf([&] { Compressor(u".fxc", u"")->GetArchiveFilenames(archive, &names); });
  EXPECT_NE(message.find(u"\"\\x1B]0;x\\x07.fbk\""), String::npos) << U8(message);
  EXPECT_EQ(message.find(u'\x1b'), String::npos);
}

TEST(FxcArchive, ACancelledExtractionRemovesWhatItWrote) {
  std::string data(3000000, 'x');
  TTestFolder work("instkit-fxc");
  const String archive = Utf8ToString(work.Write("big.fxc", FxcOf({{"one.fbk", data}, {"two.fbk", data}}, "")));
  TRecordingProgress progress;  // outlives the compressor that refers to it
  TIntfPtr<IMDBCompressor> c = Compressor(u".fxc", u"");
  progress.AnswerFor = [&progress](TMDBProgressKind kind, const String&) {
    if (kind != pkProgress) return true;
    const int64_t percent = progress.Seen.back().Data.AsInt64();
    return percent == 0 || percent == 100;  // refused part-way
  };
  c->SetCBProgress(&progress);
  TTestFolder out("instkit-out");
  TStringList extracted;
  EXPECT_EQ(U8(MessageOf([&] { c->ExtractFiles(archive, out.Str(), &extracted, nullptr); })), "Stornováno uživatelem");
  EXPECT_TRUE(out.Entries().empty());
  EXPECT_EQ(extracted.Count(), 0);
  EXPECT_TRUE(c->GetAborted());
}

// Archives packed by instkit-archive of the Linux and of the Windows build (the three files
// below, kPassword): each build opens both, and refuses a wrong password for both.
TEST(FxcArchive, ArchivesOfEitherBuildOpenInBoth) {
  std::string block;
  for (uint32_t i = 0; i < 4096; ++i) block += static_cast<char>((i * 7919u) % 251u);
  const std::pair<const char*, std::string> entries[] = {
      {"notes.txt", "Žluťoučký kůň\n"}, {"empty.txt", ""}, {"block.bin", block}};
  for (const char* fixture : {"made_on_linux.fxc", "made_on_windows.fxc"}) {
    SCOPED_TRACE(fixture);
    const String archive = Utf8ToString(SourcePath(std::string("tests/fixtures/db_toolkit/") + fixture));
    TTestFolder out("instkit-out");
    TStringList extracted;
    EXPECT_EQ(Compressor(u".fxc")->ExtractFiles(archive, out.Str(), &extracted, nullptr), 3);
    for (const auto& [name, bytes] : entries) EXPECT_EQ(ReadFileBytes(out.Path(name)), bytes) << name;
    for (const char16_t* wrong : {u"wrong", u""}) {
      TTestFolder none("instkit-out");
      EXPECT_EQ(U8(MessageOf([&] { Compressor(u".fxc", wrong)->ExtractFiles(archive, none.Str(), &extracted, nullptr); })),
                "Neplatné heslo archivu");
      EXPECT_TRUE(none.Entries().empty());
    }
  }
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
  return text;
}

// Runs the cipher over text fed in pieces of the given size; empty when it fails.
std::optional<std::string> Cipher(bool encrypt, const std::string& text, size_t piece, const uint8_t* key = nullptr) {
  uint8_t defaultKey[FxcCrypto::kKeySize], iv[FxcCrypto::kBlockSize];
  for (uint8_t i = 0; i < sizeof defaultKey; ++i) defaultKey[i] = i;
  for (uint8_t i = 0; i < sizeof iv; ++i) iv[i] = i;
  TFxcCipher cipher(key ? key : defaultKey, iv, encrypt);
  std::string result;
  std::vector<char> out(piece + FxcCrypto::kBlockSize);
  size_t n = 0;
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!cipher.Update(text.data() + at, std::min(piece, text.size() - at), out.data(), n)) return std::nullopt;
    result.append(out.data(), n);
  }
  if (!cipher.Final(out.data(), n)) return std::nullopt;
  return result.append(out.data(), n);
}

// The triple-DES stream against libcrypto's own output (key 00..17, IV 00..07, PKCS#7
// padding), fed whole and in pieces that split blocks anywhere; and back again.
TEST(FxcArchive, TheCipherStreamGivesTheSameBytesHowEverItIsFed) {
  const struct {
    std::string Plain, CipherHex;
  } cases[] = {
      {"", "8c45c6184f568863"},
      {"01234567", "7638a27f4c46e0fcf5d10a9d871f158a"},
      {"Žluťoučký kůň\n", "cdaffe3a91a955001a316821a3c078aae612c305f6681563"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plain);
    for (size_t piece : {1, 3, 8, 9, 64}) {
      const std::optional<std::string> encrypted = Cipher(true, c.Plain, piece);
      ASSERT_TRUE(encrypted) << piece;
      EXPECT_EQ(Hex(*encrypted), c.CipherHex) << piece;
      EXPECT_EQ(Cipher(false, *encrypted, piece), c.Plain) << piece;
    }
  }
  // Bad padding, a cut last block or another key fail in the end, never pass as text.
  std::string damaged = *Cipher(true, "01234567", 64);
  damaged.back() ^= 1;
  uint8_t otherKey[FxcCrypto::kKeySize] = {1};
  for (const std::string& bad : {damaged, damaged.substr(0, 12), std::string(), *Cipher(true, "0123", 64, otherKey)})
    EXPECT_FALSE(Cipher(false, bad, 5)) << Hex(bad);
}

}  // namespace
