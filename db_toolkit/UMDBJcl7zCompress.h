// TMDBJcl7zCompressor: the compressor of ".7z" archives, through the 7-Zip program (7z of
// p7zip-full) run as a child process. The password reaches 7-Zip on its standard input,
// never on its command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db_toolkit/UMDBUtilsIntf.h"
#include "platform/process.h"

class TMDBJcl7zCompressor : public TMDBCompressor {
 public:
  static const TMDBCompressorClassRec ClassType;
  static String GetArchiveExt() { return u".7z"; }
  // The program run: $INSTKIT_7Z when set, else "7z" from PATH.
  static String SevenZipProgram();

  explicit TMDBJcl7zCompressor(bool AUseRefCount);
  ~TMDBJcl7zCompressor() override;

  bool CanAbort() override { return false; }
  String GetCompressType() override { return u"Jcl 7-zip"; }
  int32_t GetArchiveFilenames(const String& AZipFilename, TStringList* AFileList) override;
  void SetPassword(const String& AValue) override { FPassword = AValue; }

  // One entry as the archive lists it.
  struct TEntry {
    String Path;
    uint64_t Size = 0;
    bool Directory = false;
    bool Link = false;
  };

 protected:
  void DoCompressFiles(const TStringList& AFilenames, const String& AZipFilename) override;
  void DoCompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  int32_t DoExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                         const TStringList* AFileMask) override;
  void DoExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  std::unique_ptr<TMDBEntryReader> DoOpenEntryReader(const String& AZipFilename, const String& AEntryName,
                                                     uint64_t& ASize) override;

  // The 7z progress handlers: value and maximum in bytes.
  void CompressProgress(int64_t AValue, int64_t AMaxValue);
  void ExtractProgress(int64_t AValue, int64_t AMaxValue);

 private:
  // Runs 7z with the arguments; the password (when asked for) goes to its input. Percent
  // reports go to the progress handler against total bytes; other output lines are kept
  // as the error text. Raises with 7-Zip's message when it fails.
  void Run7z(const std::vector<String>& AArgs, bool AWithPassword, bool ACompress, uint64_t ATotal,
             std::string* AOutput = nullptr);
  // The entries of the archive; refuses any that would land outside a destination folder.
  std::vector<TEntry> ListEntries(const String& AZipFilename);
  int SetCompressionLevelByMemory();
  // Starts 7z with the arguments and hands it the password when asked for.
  void Start7z(platform::TPipedProcess& AProcess, const std::vector<String>& AArgs, bool AWithPassword);
  // 7-Zip's own account of why the entry cannot be read: a test run with its messages.
  [[noreturn]] void RaiseEntryFailure(const String& AZipFilename, const String& AEntryName, platform::DWORD AExitCode);

  class TEntryReader;

  String FArchiveFilename;
  TMDBStream* FExtractStream = nullptr;
  std::unique_ptr<TStringList> FFileList;
  platform::TPipedProcess* FJcl7zCompress = nullptr;    // the running 7z writer
  platform::TPipedProcess* FJcl7zDecompress = nullptr;  // the running 7z reader
  String FPassword;
  int64_t FTotalSize = 0;
};
