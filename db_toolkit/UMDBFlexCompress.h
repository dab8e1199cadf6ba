// TFBDBFlexCompressor: the compressor of ".fxc" archives, over our .fxc container (bzip2,
// triple DES with a key from the password).
#pragma once

#include <memory>

#include "db_toolkit/UMDBUtilsIntf.h"
#include "db_toolkit/fxc_archive.h"

class TFBDBFlexCompressor : public TMDBCompressor {
 public:
  static const TMDBCompressorClassRec ClassType;
  static String GetArchiveExt() { return u".fxc"; }

  explicit TFBDBFlexCompressor(bool AUseRefCount);
  ~TFBDBFlexCompressor() override;

  String GetCompressType() override;
  int32_t GetArchiveFilenames(const String& AZipFilename, TStringList* AFileList) override;
  void SetPassword(const String& AValue) override;

  TFxcArchive& FlexCompress() { return *FFlexCompress; }

 protected:
  void DoCompressFiles(const TStringList& AFilenames, const String& AZipFilename) override;
  void DoCompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  int32_t DoExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                         const TStringList* AFileMask) override;
  void DoExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  std::unique_ptr<TMDBEntryReader> DoOpenEntryReader(const String& AZipFilename, const String& AEntryName,
                                                     uint64_t& ASize) override;

 private:
  bool FlexCompressProgress(double APercent);
  void Prepare(const String& AArchiveName);

  std::unique_ptr<TFxcArchive> FFlexCompress;
  String FArchiveFileName;
};
