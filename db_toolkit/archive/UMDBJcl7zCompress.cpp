// The .7z compressor over the 7z program: listing (-slt), extraction with masks through a
// staging folder, compression with encrypted headers, percentages from its progress output.
#include "db_toolkit/archive/UMDBJcl7zCompress.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/files.h"
#include "platform/sysinfo.h"

using namespace platform;

namespace {

TMDBCompressor* Create7zCompressor(bool AUseRefCount) { return new TMDBJcl7zCompressor(AUseRefCount); }

constexpr const char* kPasswordPrompt = "Enter password (will not be echoed):";
constexpr size_t kMaxMessageLines = 40;


String FileNamePart(const String& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == String::npos ? path : path.substr(slash + 1);
}

// Splits 7z's output into progress percentages and text lines. Progress is drawn with
// backspaces; messages end with line breaks.
class TOutputParser {
 public:
  std::vector<String> Lines;
  int Percent = -1;  // the latest percentage seen, -1 before the first
  bool SkipListing = false;  // "Key = value" lines are a listing, not a message

  // Feeds a block; answers whether a new percentage arrived.
  bool Feed(const char* data, size_t size) {
    bool changed = false;
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\b' || c == '\r' || c == '\n') {
        changed = Segment() || changed;
      } else {
        FSegment += c;
      }
    }
    return changed;
  }
  void Finish() { Segment(); }

 private:
  bool Segment() {
    std::string s = FSegment;
    FSegment.clear();
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return false;
    s = s.substr(a, s.find_last_not_of(' ') - a + 1);
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits > 0 && digits <= 3 && digits < s.size() && s[digits] == '%') {
      const int p = std::atoi(s.substr(0, digits).c_str());
      if (p == Percent) return false;
      Percent = p;
      return true;
    }
    if (digits > 0 && s.compare(digits, 6, "M Scan") == 0) return false;
    if (s.rfind(kPasswordPrompt, 0) == 0) s = s.substr(std::string(kPasswordPrompt).size());
    if (s.find_first_not_of(' ') == std::string::npos) return false;
    if (SkipListing && s.find(" = ") != std::string::npos) return false;
    if (Lines.size() < kMaxMessageLines) Lines.push_back(Utf8ToString(s));
    return false;
  }
  std::string FSegment;
};

// Runs a scope's cleanup on every path.
template <class F>
struct TFinally {
  F Fn;
  ~TFinally() { Fn(); }
};
template <class F>
TFinally(F) -> TFinally<F>;

}  // namespace

const TMDBCompressorClassRec TMDBJcl7zCompressor::ClassType = {u"TMDBJcl7zCompressor", &TMDBJcl7zCompressor::GetArchiveExt,
                                                               &Create7zCompressor};

namespace {
const TMDBCompressorRegistrar Jcl7zCompressRegistrar(&TMDBJcl7zCompressor::ClassType);
}  // namespace

String TMDBJcl7zCompressor::SevenZipProgram() {
  const char* program = std::getenv("INSTKIT_7Z");
  return program && *program ? Utf8ToString(program) : String(u"7z");
}

TMDBJcl7zCompressor::TMDBJcl7zCompressor(bool AUseRefCount)
    : TMDBCompressor(AUseRefCount), FFileList(std::make_unique<TStringList>()) {
  FTotalSize = 0;
  ResetOperation();
}

TMDBJcl7zCompressor::~TMDBJcl7zCompressor() = default;

int TMDBJcl7zCompressor::SetCompressionLevelByMemory() {
  const uint64_t mib = TotalPhysicalMemory() / 1048576;
  return mib > 2000 ? 7 : mib > 1000 ? 4 : 1;
}

void TMDBJcl7zCompressor::CompressProgress(int64_t AValue, int64_t AMaxValue) {
  if (FTotalSize == 0) FTotalSize = AMaxValue;
  const int64_t percent = AMaxValue <= 100 ? 0 : AValue / (AMaxValue / 100);
  const String text = Format(FCurrentProgressMsg, {ExtractFileName(FArchiveFilename), static_cast<int>(percent)});
  FAborted = !ShowProgress(pkProgress, Variant(percent), text);
}

void TMDBJcl7zCompressor::ExtractProgress(int64_t AValue, int64_t AMaxValue) { CompressProgress(AValue, AMaxValue); }

void TMDBJcl7zCompressor::Run7z(const std::vector<String>& AArgs, bool AWithPassword, bool ACompress,
                                uint64_t ATotal, std::string* AOutput) {
  TPipedProcess process;
  Start7z(process, AArgs, AWithPassword);
  (ACompress ? FJcl7zCompress : FJcl7zDecompress) = &process;
  TFinally clear{[this, ACompress] { (ACompress ? FJcl7zCompress : FJcl7zDecompress) = nullptr; }};

  TOutputParser parser;
  parser.SkipListing = AOutput != nullptr;
  char buffer[16384];
  for (;;) {
    const ptrdiff_t n = process.ReadOutput(buffer, sizeof buffer);
    if (n <= 0) break;
    if (AOutput) AOutput->append(buffer, static_cast<size_t>(n));
    if (parser.Feed(buffer, static_cast<size_t>(n)) && ATotal > 0) {
      const int64_t total = static_cast<int64_t>(ATotal);
      CompressProgress(static_cast<int64_t>(static_cast<double>(total) * parser.Percent / 100.0), total);
    }
  }
  parser.Finish();
  const DWORD exitCode = process.Wait();
  if (exitCode == 0) return;
  // 7-Zip's lines name entries as they are stored: shown escaped.
  String message;
  for (const String& line : parser.Lines)
    message += (message.empty() ? String() : String(u"\r\n")) + ShortForMessage(line, kPathQuoteLength);
  if (message.empty()) message = Format(u"7-Zip skončil s chybou %d", {static_cast<int>(exitCode)});
  throw EMFBDBCompressError(message);
}

void TMDBJcl7zCompressor::Start7z(TPipedProcess& AProcess, const std::vector<String>& AArgs, bool AWithPassword) {
  if (AWithPassword && FPassword.find_first_of(u"\r\n") != String::npos)
    throw EMFBDBCompressError(String(SMDBArchivePasswordLineBreak));
  std::vector<String> args{SevenZipProgram()};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  // UTF-8 names and password whatever the caller's locale; the installer's archive password
  // setting is ours, not 7-Zip's.
  if (!AProcess.Start(args, {u"LC_ALL=C.UTF-8", u"INSTKIT_ARCHIVE_PASSWORD"}))
    throw EMFBDBCompressError(SMDBCannot7zStart, {args[0], SystemErrorMessage(GetLastError())});
  // 7-Zip asks for the password on its input when it needs one; it reads one line.
  if (AWithPassword) AProcess.WriteInput(StringToUtf8(FPassword) + "\n");
  AProcess.CloseInput();
}

std::vector<TMDBJcl7zCompressor::TEntry> TMDBJcl7zCompressor::ListEntries(const String& AZipFilename) {
  std::string output;
  Run7z({u"l", u"-slt", u"-ba", u"-bse1", u"-bsp0", u"--", AZipFilename}, true, false, 0, &output);
  std::vector<TEntry> entries;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const String value = Utf8ToString(line.substr(eq + 3));
    if (key == "Path") {
      entries.emplace_back();
      entries.back().Path = value;
    } else if (entries.empty()) {
      continue;
    } else if (key == "Size") {
      entries.back().Size = static_cast<uint64_t>(StrToInt64Def(value, 0));
    } else if (key == "Folder") {
      entries.back().Directory = value == u"+";
    } else if (key == "Attributes") {
      // Windows letters, then the Unix mode ("D drwxr-xr-x", "A lrwxrwxrwx").
      entries.back().Directory = entries.back().Directory || value.find(u'D') < value.find(u' ');
      const size_t space = value.find(u' ');
      if (space != String::npos && space + 1 < value.size() && value[space + 1] == u'l') entries.back().Link = true;
    } else if (key == "Symbolic Link" || key == "Hard Link" || key == "Link") {
      if (!value.empty()) entries.back().Link = true;
    }
  }
  for (const TEntry& e : entries)
    if (e.Link || !IsSafeEntryPath(e.Path))
      throw EMFBDBCompressError(SMDBUnsafeArchiveEntry, {ShortForMessage(AZipFilename, kPathQuoteLength), ShortForMessage(e.Path)});
  return entries;
}

int32_t TMDBJcl7zCompressor::GetArchiveFilenames(const String& AZipFilename, TStringList* AFileList) {
  FFileList->Clear();
  CheckRegularFile(AZipFilename, true);
  for (const TEntry& e : ListEntries(AZipFilename)) FFileList->Add(e.Path);
  if (AFileList) AFileList->Assign(*FFileList);
  return FFileList->Count();
}

void TMDBJcl7zCompressor::DoCompressFiles(const TStringList& AFilenames, const String& AZipFilename) {
  FTotalSize = 0;
  FArchiveFilename = AZipFilename;
  TFinally reset{[this] {
    FTotalSize = 0;
    FArchiveFilename.clear();
  }};
  std::vector<String> args{u"a", u"-t7z", Format(u"-mx=%d", {SetCompressionLevelByMemory()}),
                           u"-bso0", u"-bsp1", u"-bse1", u"-spd"};
  const bool encrypt = !FPassword.empty();
  // Asks for the password on its input. The entry names stay readable (as the 7-zip classes
  // write by default): listing then needs no key, only extraction does.
  if (encrypt) args.push_back(u"-p");
  args.push_back(u"--");
  args.push_back(AZipFilename);
  uint64_t total = 0;
  const String cwd = IncludeTrailingPathDelimiter(GetCurrentDirectoryW());
  for (int i = 0; i < AFilenames.Count(); ++i) {
    // Absolute names make 7-Zip store the file name alone, without folders.
    String name = AFilenames[i];
    if (name.empty() || name[0] != u'/') name = cwd + name;
    args.push_back(name);
    std::error_code error;
    total += std::filesystem::file_size(NativePath(name), error);
  }
  Run7z(args, encrypt, true, total);
  CompressProgress(static_cast<int64_t>(FTotalSize ? FTotalSize : total), static_cast<int64_t>(FTotalSize ? FTotalSize : total));
}

int32_t TMDBJcl7zCompressor::DoExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                                            const TStringList* AFileMask) {
  FTotalSize = 0;
  FArchiveFilename = AZipFilename;
  FExtractStream = nullptr;
  TFinally reset{[this] {
    FTotalSize = 0;
    FArchiveFilename.clear();
  }};
  FFileList->Clear();
  const std::vector<TEntry> entries = ListEntries(AZipFilename);
  // SelectFilesByMasks: the file-name part of the entry against the masks.
  std::vector<String> selected;
  uint64_t total = 0;
  const String dir = IncludeTrailingPathDelimiter(ADestDir);
  for (const TEntry& e : entries) {
    if (e.Directory) continue;
    if (AFileMask && !IsFileNameMatch(FileNamePart(e.Path), *AFileMask, false)) continue;
    selected.push_back(e.Path);
    total += e.Size;
    FFileList->Add(dir + e.Path);
  }
  if (FFileList->Count() == 0) throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
  if (AFileList) AFileList->Assign(*FFileList);

  // Into a staging folder first: a wrong password or a damaged archive then overwrites
  // nothing that was in the destination.
  if (!DirectoryExists(ADestDir)) ForceDirectories(ADestDir);
  const String staging = CreatePrivateDirectory(ADestDir, u".instkit-extract-");
  TFinally removeStaging{[&staging] { RemoveDirectoryTree(staging); }};
  std::vector<String> args{u"x", u"-y", u"-aoa", u"-bso0", u"-bsp1", u"-bse1", u"-spd", u"-o" + staging, u"--",
                           AZipFilename};
  if (AFileMask) args.insert(args.end(), selected.begin(), selected.end());
  Run7z(args, true, false, total);
  for (const String& path : selected) {
    const String from = IncludeTrailingPathDelimiter(staging) + path;
    const String to = dir + path;
    const DWORD attributes = GetFileAttributesW(from.c_str());
    const String shownArchive = ShortForMessage(AZipFilename, kPathQuoteLength);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      throw EMFBDBCompressError(SMDBUnsafeArchiveEntry, {shownArchive, ShortForMessage(path)});
    const DWORD target = GetFileAttributesW(to.c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
      throw EMFBDBCompressError(SMDBUnsafeArchiveEntry, {shownArchive, ShortForMessage(path)});
    ForceDirectories(ExtractFileDir(to));
    std::error_code error;
    std::filesystem::rename(NativePath(from), NativePath(to), error);
    if (error)
      throw EMFBDBCompressError(
          Format(u"Soubor \"%s\" nelze vytvořit: %s", {ShortForMessage(to, kPathQuoteLength), Utf8ToString(error.message())}));
  }
  ExtractProgress(static_cast<int64_t>(FTotalSize ? FTotalSize : total), static_cast<int64_t>(FTotalSize ? FTotalSize : total));
  return FFileList->Count();
}

void TMDBJcl7zCompressor::DoCompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  // Through a private folder: the stream becomes a file of that name, packed, read back.
  const String entry = AFilename.empty() ? String(u"stream") : AFilename;
  if (!IsSafeEntryPath(entry) || entry.find_first_of(u"/\\") != String::npos)
    throw EMFBDBCompressError(SMDBUnsafeArchiveEntry, {String(u"stream"), ShortForMessage(entry)});
  const String work = CreatePrivateDirectory(GetTempDir(), u"instkit-7z-");
  TFinally remove{[&work] { RemoveDirectoryTree(work); }};
  const String source = work + u"/" + entry;
  const String archive = work + u"/stream.7z";
  {
    std::ofstream out(NativePath(source), std::ios::binary);
    out << ASrc.rdbuf();
    if (!out) {
      const String reason = RuntimeErrorMessage();
      throw EMFBDBCompressError(
          Format(u"Soubor \"%s\" nelze vytvořit: %s", {ShortForMessage(source, kPathQuoteLength), reason}));
    }
  }
  TStringList files;
  files.Add(source);
  DoCompressFiles(files, archive);
  FArchiveFilename = u"stream";
  std::ifstream in(NativePath(archive), std::ios::binary);
  ADest << in.rdbuf();
  FArchiveFilename.clear();
}

void TMDBJcl7zCompressor::DoExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  const String work = CreatePrivateDirectory(GetTempDir(), u"instkit-7z-");
  TFinally remove{[&work] { RemoveDirectoryTree(work); }};
  const String archive = work + u"/stream.7z";
  {
    std::ofstream out(NativePath(archive), std::ios::binary);
    out << ASrc.rdbuf();
  }
  FFileList->Clear();
  std::vector<TEntry> entries = ListEntries(archive);
  String wanted;
  for (const TEntry& e : entries) {
    if (e.Directory) continue;
    if (AFilename.empty() || SameText(e.Path, AFilename) || SameText(FileNamePart(e.Path), AFilename)) {
      wanted = e.Path;
      FFileList->Add(AFilename);
      break;
    }
  }
  if (wanted.empty()) return;  // nothing matches: nothing is written
  TStringList masks;
  // A name without a dot matches only as "name." (masks see such names with a dot added).
  String mask = FileNamePart(wanted);
  if (mask.find(u'.') == String::npos) mask += u'.';
  masks.Add(mask);
  TStringList extracted;
  FExtractStream = &ADest;
  TFinally reset{[this] { FExtractStream = nullptr; }};
  DoExtractFiles(archive, work + u"/out", &extracted, &masks);
  FArchiveFilename = u"stream";
  for (int i = 0; i < extracted.Count(); ++i) {
    if (!SameText(ExtractFileName(extracted[i]), FileNamePart(wanted))) continue;
    std::ifstream in(NativePath(extracted[i]), std::ios::binary);
    ADest << in.rdbuf();
    break;
  }
  FArchiveFilename.clear();
}

// ---- Reading one entry ------------------------------------------------------------------

// 7z writing the entry to its standard output (-so), nothing else there: its messages are
// switched off, and asked for again from a test run when it fails.
class TMDBJcl7zCompressor::TEntryReader : public TMDBEntryReader {
 public:
  TEntryReader(TMDBJcl7zCompressor* AOwner, String AZipFilename, String AEntryName, uint64_t ASize)
      : FOwner(AOwner), FZipFilename(std::move(AZipFilename)), FEntryName(std::move(AEntryName)), FSize(ASize) {}
  TPipedProcess FProcess;

  size_t Read(char* ABuffer, size_t ASize) override {
    if (FEnded) return 0;
    const ptrdiff_t n = FProcess.ReadOutput(ABuffer, ASize);
    if (n > 0) {
      FDone += static_cast<uint64_t>(n);
      return static_cast<size_t>(n);
    }
    const DWORD exitCode = FProcess.Wait();
    if (n < 0 || exitCode != 0 || FDone != FSize) FOwner->RaiseEntryFailure(FZipFilename, FEntryName, exitCode);
    FEnded = true;
    return 0;
  }

 private:
  TMDBJcl7zCompressor* FOwner;
  String FZipFilename, FEntryName;
  uint64_t FSize;
  uint64_t FDone = 0;
  bool FEnded = false;
};

std::unique_ptr<TMDBEntryReader> TMDBJcl7zCompressor::DoOpenEntryReader(const String& AZipFilename,
                                                                        const String& AEntryName, uint64_t& ASize) {
  const std::vector<TEntry> entries = ListEntries(AZipFilename);
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const TEntry& e) { return !e.Directory && e.Path == AEntryName; });
  if (entry == entries.end()) throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
  ASize = entry->Size;
  auto reader = std::make_unique<TEntryReader>(this, AZipFilename, AEntryName, ASize);
  Start7z(reader->FProcess, {u"x", u"-so", u"-bso0", u"-bsp0", u"-bse0", u"-spd", u"--", AZipFilename, AEntryName},
          true);
  return reader;
}

void TMDBJcl7zCompressor::RaiseEntryFailure(const String& AZipFilename, const String& AEntryName, DWORD AExitCode) {
  Run7z({u"t", u"-bso0", u"-bsp0", u"-bse1", u"-spd", u"--", AZipFilename, AEntryName}, true, false, 0);
  throw EMFBDBCompressError(Format(u"7-Zip skončil s chybou %d", {static_cast<int>(AExitCode)}));
}
