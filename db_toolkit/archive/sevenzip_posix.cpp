// The .7z compressor on Linux: the 7z program as a child process, the password on its
// standard input; listing (-slt), percentages from its progress output, its messages kept.
#include <cstdlib>

#include "db_toolkit/archive/UMDBJcl7zCompress.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "rtl/scope_guard.h"

using namespace platform;

namespace {

constexpr const char* kPasswordPrompt = "Enter password (will not be echoed):";
constexpr size_t kMaxMessageLines = 40;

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

}  // namespace

String TMDBJcl7zCompressor::SevenZipProgram() {
  const char* program = std::getenv("INSTKIT_7Z");
  return program && *program ? Utf8ToString(program) : String(u"7z");
}

class TMDBJcl7zCompressor::TSevenZip {
 public:
  // Starts 7z with the arguments and hands it the password when asked for.
  static void Start(TMDBJcl7zCompressor& AOwner, TPipedProcess& AProcess, const std::vector<String>& AArgs,
                    bool AWithPassword) {
    if (AWithPassword && AOwner.FPassword.find_first_of(u"\r\n") != String::npos)
      throw EMFBDBCompressError(String(SMDBArchivePasswordLineBreak));
    std::vector<String> args{SevenZipProgram()};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    // UTF-8 names and password whatever the caller's locale; the installer's archive
    // password setting is ours, not 7-Zip's.
    if (!AProcess.Start(args, {u"LC_ALL=C.UTF-8", u"INSTKIT_ARCHIVE_PASSWORD"}))
      throw EMFBDBCompressError(SMDBCannot7zStart, {args[0], SystemErrorMessage(GetLastError())});
    // 7-Zip asks for the password on its input when it needs one; it reads one line.
    if (AWithPassword) AProcess.WriteInput(StringToUtf8(AOwner.FPassword) + "\n");
    AProcess.CloseInput();
  }

  // Runs 7z with the arguments. Percent reports go to the progress handler against the
  // total bytes; other output lines are kept as the error text. Raises with 7-Zip's
  // message when it fails.
  static void Run(TMDBJcl7zCompressor& AOwner, const std::vector<String>& AArgs, bool AWithPassword, uint64_t ATotal,
                  std::string* AOutput = nullptr) {
    TPipedProcess process;
    Start(AOwner, process, AArgs, AWithPassword);
    TOutputParser parser;
    parser.SkipListing = AOutput != nullptr;
    char buffer[16384];
    for (;;) {
      const ptrdiff_t n = process.ReadOutput(buffer, sizeof buffer);
      if (n <= 0) break;
      if (AOutput) AOutput->append(buffer, static_cast<size_t>(n));
      if (parser.Feed(buffer, static_cast<size_t>(n)) && ATotal > 0) {
        const int64_t total = static_cast<int64_t>(ATotal);
        AOwner.CompressProgress(static_cast<int64_t>(static_cast<double>(total) * parser.Percent / 100.0), total);
      }
    }
    parser.Finish();
    const DWORD exitCode = process.Wait();
    if (exitCode != 0) RaiseSevenZipError(parser.Lines, static_cast<int>(exitCode));
  }

  // 7z writing the entry to its standard output (-so), nothing else there: its messages
  // are switched off, and asked for again from a test run when it fails.
  class TEntryReader : public TMDBEntryReader {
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
      if (n < 0 || exitCode != 0 || FDone != FSize) RaiseFailure(exitCode);
      FEnded = true;
      return 0;
    }

   private:
    // 7-Zip's own account of why the entry cannot be read: a test run with its messages.
    [[noreturn]] void RaiseFailure(DWORD AExitCode) {
      Run(*FOwner, {u"t", u"-bso0", u"-bsp0", u"-bse1", u"-spd", u"--", FZipFilename, FEntryName}, true, 0);
      throw EMFBDBCompressError(Format(u"7-Zip skončil s chybou %d", {static_cast<int>(AExitCode)}));
    }

    TMDBJcl7zCompressor* FOwner;
    String FZipFilename, FEntryName;
    uint64_t FSize;
    uint64_t FDone = 0;
    bool FEnded = false;
  };
};

std::vector<TMDBJcl7zCompressor::TEntry> TMDBJcl7zCompressor::ReadEntries(const String& AZipFilename) {
  std::string output;
  TSevenZip::Run(*this, {u"l", u"-slt", u"-ba", u"-bse1", u"-bsp0", u"--", AZipFilename}, true, 0, &output);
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
  return entries;
}

void TMDBJcl7zCompressor::PackFiles(const TStringList& AFilenames, const String& AZipFilename, int ALevel, uint64_t ATotal) {
  std::vector<String> args{u"a", u"-t7z", Format(u"-mx=%d", {ALevel}), u"-bso0", u"-bsp1", u"-bse1", u"-spd"};
  const bool encrypt = !FPassword.empty();
  // Asks for the password on its input. The entry names stay readable (as the 7-zip
  // classes write by default): listing then needs no key, only extraction does.
  if (encrypt) args.push_back(u"-p");
  args.push_back(u"--");
  args.push_back(AZipFilename);
  const String cwd = IncludeTrailingPathDelimiter(GetCurrentDirectoryW());
  for (int i = 0; i < AFilenames.Count(); ++i) {
    // Absolute names make 7-Zip store the file name alone, without folders.
    const String& name = AFilenames[i];
    args.push_back(!name.empty() && name[0] == u'/' ? name : cwd + name);
  }
  TSevenZip::Run(*this, args, encrypt, ATotal);
}

void TMDBJcl7zCompressor::UnpackFiles(const String& AZipFilename, const String& ADestDir,
                                      const std::vector<String>& AEntries, bool AAll, uint64_t ATotal) {
  std::vector<String> args{u"x", u"-y", u"-aoa", u"-bso0", u"-bsp1", u"-bse1", u"-spd", u"-o" + ADestDir, u"--",
                           AZipFilename};
  if (!AAll) args.insert(args.end(), AEntries.begin(), AEntries.end());
  TSevenZip::Run(*this, args, true, ATotal);
}

std::unique_ptr<TMDBEntryReader> TMDBJcl7zCompressor::ReadEntry(const String& AZipFilename, const String& AEntryName,
                                                                uint64_t ASize) {
  auto reader = std::make_unique<TSevenZip::TEntryReader>(this, AZipFilename, AEntryName, ASize);
  TSevenZip::Start(*this, reader->FProcess, {u"x", u"-so", u"-bso0", u"-bsp0", u"-bse0", u"-spd", u"--", AZipFilename, AEntryName},
                   true);
  return reader;
}
