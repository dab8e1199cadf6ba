// TMDBJcl7zCompressor: the compressor of ".7z" archives. On Linux through the 7-Zip program
// (7z) run as a child process, the password on its standard input; on Windows through
// 7-Zip's own library 7z.dll, the password through its password callback. Never on a
// command line.
#pragma once

#include <memory>
#include <vector>

#include "db_toolkit/common/UMDBUtilsIntf.h"

class TMDBJcl7zCompressor : public TMDBCompressor {
 public:
  static const TMDBCompressorClassRec ClassType;
  static String GetArchiveExt() { return u".7z"; }
  // Linux: the program run, $INSTKIT_7Z when set, else "7z" from PATH.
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
  // The entries of the archive; refuses any that would land outside a destination folder.
  std::vector<TEntry> ListEntries(const String& AZipFilename);
  int SetCompressionLevelByMemory();
  // Raises 7-Zip's account of a failure, one line of its messages a line.
  [[noreturn]] static void RaiseSevenZipError(const std::vector<String>& ALines, int AExitCode);

  // Each system's own way (sevenzip_posix.cpp: the 7z program; sevenzip_win32.cpp:
  // 7z.dll). Progress goes to CompressProgress against ATotal bytes.
  std::vector<TEntry> ReadEntries(const String& AZipFilename);
  // Packs the files under their names without folders into a new archive.
  void PackFiles(const TStringList& AFilenames, const String& AZipFilename, int ALevel, uint64_t ATotal);
  // Extracts the entries (all of them when AAll) into the folder under their paths.
  void UnpackFiles(const String& AZipFilename, const String& ADestDir, const std::vector<String>& AEntries, bool AAll,
                   uint64_t ATotal);
  // The entry's bytes as they are decompressed; the reader raises when they are not whole.
  std::unique_ptr<TMDBEntryReader> ReadEntry(const String& AZipFilename, const String& AEntryName, uint64_t ASize);

  class TSevenZip;  // the system's helpers

  String FArchiveFilename;
  TMDBStream* FExtractStream = nullptr;
  std::unique_ptr<TStringList> FFileList;
  String FPassword;
  int64_t FTotalSize = 0;
};
