// instkit-archive: makes and checks the backup archives an installer ships, with the same
// compressors (and so the same formats and password handling) the library restores with.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "db_toolkit/common/UMDBUtilsIntf.h"
#include "platform/console.h"
#include "platform/files.h"

using namespace platform;

namespace {

const char* kUsage =
    "usage: instkit-archive [PASSWORD OPTION] [--quiet] pack ARCHIVE FILE...\n"
    "       instkit-archive [PASSWORD OPTION] list ARCHIVE\n"
    "       instkit-archive [PASSWORD OPTION] [--quiet] test ARCHIVE\n"
    "       instkit-archive [PASSWORD OPTION] [--quiet] extract ARCHIVE DIR\n"
    "The archive's extension chooses the format: .fxc or .7z. pack stores the files without\n"
    "their folders and replaces an existing archive once the new one is whole; test unpacks\n"
    "into a private temporary folder and removes it again.\n"
    "The password is asked on the terminal without echo unless one of these is given:\n"
    "  --password-stdin     read it as one line from standard input\n"
    "  --library-password   use the library's archive password ($INSTKIT_ARCHIVE_PASSWORD,\n"
    "                       else the one built in)\n"
    "  --no-password        no password (an archive without encryption)\n";

struct TUsageError {
  std::string Message;
};

std::string Utf8(StringView s) { return StringToUtf8(s); }

// Progress on standard error: redrawn in place on a terminal, else a line every 10 %.
class TConsoleProgress : public IMDBProgress {
 public:
  explicit TConsoleProgress(bool quiet) : FQuiet(quiet) {
    DWORD mode = 0;
    FTerminal = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
  }
  ~TConsoleProgress() override { Finish(); }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  bool IsAborted() override { return false; }
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) override {
    if (FQuiet || AKind != pkProgress) return true;
    const int64_t percent = AData.AsInt64();
    if (FTerminal) {
      std::cerr << '\r' << Utf8(AMsg) << "   " << std::flush;
      FOpenLine = true;
    } else if (percent / 10 != FLastTenth) {
      FLastTenth = percent / 10;
      std::cerr << Utf8(AMsg) << '\n';
    }
    return true;
  }
  void Finish() {
    if (FOpenLine) std::cerr << '\n';
    FOpenLine = false;
  }

 private:
  bool FQuiet;
  bool FTerminal = false;
  bool FOpenLine = false;
  int64_t FLastTenth = -1;
};

std::string ReadLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks on the terminal with echo off, and twice when a new archive is made.
String AskPassword(bool confirm) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode))
    throw TUsageError{"no terminal to ask the password on: give --password-stdin, --library-password or --no-password"};
  auto ask = [&](const char* prompt) {
    std::cerr << prompt << std::flush;
    SetConsoleMode(input, mode & ~ENABLE_ECHO_INPUT);
    std::string line = ReadLine(std::cin);
    SetConsoleMode(input, mode);
    std::cerr << '\n';
    return Utf8ToString(line);
  };
  String password = ask("Password: ");
  if (confirm && ask("Password (again): ") != password) throw TUsageError{"the passwords differ"};
  return password;
}

int Run(const std::vector<std::string>& args) {
  enum { psAsk, psStdin, psLibrary, psNone } source = psAsk;
  bool quiet = false;
  size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--password-stdin") source = psStdin;
    else if (args[i] == "--library-password") source = psLibrary;
    else if (args[i] == "--no-password") source = psNone;
    else if (args[i] == "--quiet") quiet = true;
    else if (args[i] == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      throw TUsageError{"unknown option " + args[i]};
    }
  }
  if (args.size() - i < 2) throw TUsageError{""};
  const std::string command = args[i];
  const String archive = Utf8ToString(args[i + 1]);
  std::vector<String> rest;
  for (size_t k = i + 2; k < args.size(); ++k) rest.push_back(Utf8ToString(args[k]));
  if ((command == "pack" && rest.empty()) || (command == "extract" && rest.size() != 1) ||
      ((command == "list" || command == "test") && !rest.empty()) ||
      (command != "pack" && command != "extract" && command != "list" && command != "test"))
    throw TUsageError{""};

  TConsoleProgress progress(quiet);  // outlives the compressor that refers to it
  TIntfPtr<IMDBCompressor> compressor = TMDBCompressor::CreateCompressorForExt(ExtractFileExt(ExtractFileName(archive)), true);
  String password;
  switch (source) {
    case psAsk: password = AskPassword(command == "pack"); break;
    case psStdin: password = Utf8ToString(ReadLine(std::cin)); break;
    case psLibrary: password = ArchivePassword(); break;
    case psNone: break;
  }
  compressor->SetPassword(password);
  compressor->SetCBProgress(&progress);

  if (command == "pack") {
    TStringList files;
    for (const String& f : rest) files.Add(f);
    compressor->CompressFiles(files, archive);
    progress.Finish();
    if (!quiet) std::cerr << "packed " << files.Count() << " file(s) into " << Utf8(archive) << '\n';
  } else if (command == "list") {
    TStringList names;
    compressor->GetArchiveFilenames(archive, &names);
    for (int n = 0; n < names.Count(); ++n) std::cout << Utf8(names[n]) << '\n';
  } else if (command == "test") {
    const String work = CreatePrivateDirectory(GetTempDir(), u"instkit-archive-test-");
    struct TRemove {
      String Dir;
      ~TRemove() { RemoveDirectoryTree(Dir); }
    } remove{work};
    TStringList files;
    const int count = compressor->ExtractFiles(archive, work, &files, nullptr);
    progress.Finish();
    std::cout << Utf8(archive) << ": OK, " << count << " file(s)\n";
  } else {
    TStringList files;
    const int count = compressor->ExtractFiles(archive, rest[0], &files, nullptr);
    progress.Finish();
    if (!quiet) std::cerr << "extracted " << count << " file(s) into " << Utf8(rest[0]) << '\n';
  }
  return 0;
}

}  // namespace

// On Windows the wide entry point: argv in the ANSI code page would change a file name or
// password it cannot spell.
#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int k = 1; k < argc; ++k) args.push_back(StringToUtf8(String(reinterpret_cast<const char16_t*>(argv[k]))));
#else
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
#endif
  try {
    return Run(args);
  } catch (const TUsageError& e) {
    if (!e.Message.empty()) std::cerr << "instkit-archive: " << e.Message << '\n';
    std::cerr << kUsage;
    return 2;
  } catch (const Exception& e) {
    std::cerr << "\ninstkit-archive: " << Utf8(e.Message()) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "\ninstkit-archive: " << e.what() << '\n';
    return 1;
  }
}
