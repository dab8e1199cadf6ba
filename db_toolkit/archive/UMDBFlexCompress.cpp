// The .fxc compressor: files and streams into and out of .fxc archives, with progress,
// cancellation and the password check before anything is extracted.
#include "db_toolkit/archive/UMDBFlexCompress.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/files.h"
#include "platform/sysinfo.h"

using namespace platform;

namespace {

TMDBCompressor* CreateFlexCompressor(bool AUseRefCount) { return new TFBDBFlexCompressor(AUseRefCount); }

// bzip2 block sizes for the archiver's fastest, normal and maximum levels.
constexpr int kLevelFastest = 1;
constexpr int kLevelNormal = 5;
constexpr int kLevelMaximum = 9;


// A file stream that would not open: the file and the system's reason.
[[noreturn]] void RaiseOpenError(const char16_t* format, const String& fileName) {
  const String reason = RuntimeErrorMessage();
  throw EMFBDBCompressError(Format(format, {ShortForMessage(fileName, kPathQuoteLength), reason}));
}

int64_t ModifiedTime(const String& fileName) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(NativePath(fileName), error);
  if (error) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::file_clock::to_sys(time).time_since_epoch())
      .count();
}

uint64_t StreamSize(std::istream& s) {
  const auto here = s.tellg();
  s.seekg(0, std::ios::end);
  const auto size = s.tellg();
  s.seekg(here);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// One entry read from an archive file of its own opening.
class TFlexEntryReader : public TMDBEntryReader {
 public:
  TFlexEntryReader(const String& AZipFilename, const std::string& APassword) : FFile(NativePath(AZipFilename), std::ios::binary) {
    FArchive.ArchiveName = AZipFilename;
    FArchive.Password = APassword;
  }
  std::ifstream FFile;
  TFxcArchive FArchive;
  std::unique_ptr<TFxcEntryReader> FReader;

  size_t Read(char* ABuffer, size_t ASize) override {
    try {
      return FReader->Read(ABuffer, ASize);
    } catch (const EFxcError& e) {
      throw EMFBDBCompressError(e.Message());
    }
  }
};

}  // namespace

const TMDBCompressorClassRec TFBDBFlexCompressor::ClassType = {u"TFBDBFlexCompressor", &TFBDBFlexCompressor::GetArchiveExt,
                                                               &CreateFlexCompressor};

namespace {
const TMDBCompressorRegistrar FlexCompressRegistrar(&TFBDBFlexCompressor::ClassType);
}  // namespace

TFBDBFlexCompressor::TFBDBFlexCompressor(bool AUseRefCount)
    : TMDBCompressor(AUseRefCount), FFlexCompress(std::make_unique<TFxcArchive>()) {
  const uint64_t mib = TotalPhysicalMemory() / 1048576;
  FFlexCompress->BlockSize100k = mib > 1500 ? kLevelMaximum : mib > 500 ? kLevelNormal : kLevelFastest;
  FFlexCompress->OnProgress = [this](double percent) { return FlexCompressProgress(percent); };
}

TFBDBFlexCompressor::~TFBDBFlexCompressor() = default;

String TFBDBFlexCompressor::GetCompressType() {
  return Format(u"%s level %d", {String(u"FlexCompress BZIP"), FFlexCompress->BlockSize100k});
}

void TFBDBFlexCompressor::SetPassword(const String& AValue) { FFlexCompress->Password = StringToAnsi(AValue); }

void TFBDBFlexCompressor::Prepare(const String& AArchiveName) {
  FArchiveFileName = AArchiveName;
  FFlexCompress->ArchiveName = AArchiveName;
  FFlexCompress->TotalBytes = 0;
}

bool TFBDBFlexCompressor::FlexCompressProgress(double APercent) {
  const int percent = static_cast<int>(APercent);
  const String text = Format(FCurrentProgressMsg, {ExtractFileName(FArchiveFileName), percent});
  const bool answer = ShowProgress(pkProgress, Variant(static_cast<int64_t>(percent)), text);
  FAborted = !answer;
  return answer;
}

void TFBDBFlexCompressor::DoCompressFiles(const TStringList& AFilenames, const String& AZipFilename) {
  Prepare(AZipFilename);
  std::fstream archive(NativePath(AZipFilename), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!archive) RaiseOpenError(u"Archiv \"%s\" nelze vytvořit: %s", AZipFilename);
  try {
    std::vector<std::unique_ptr<std::ifstream>> inputs;
    for (int i = 0; i < AFilenames.Count(); ++i) {
      inputs.push_back(std::make_unique<std::ifstream>(NativePath(AFilenames[i]), std::ios::binary));
      if (!*inputs.back())
        RaiseOpenError(u"Soubor \"%s\" nelze číst: %s", AFilenames[i]);
      FFlexCompress->TotalBytes += StreamSize(*inputs.back());
    }
    FFlexCompress->BeginWrite(archive);
    for (int i = 0; i < AFilenames.Count() && !FFlexCompress->Stopped(); ++i)
      FFlexCompress->AddEntry(ExtractFileName(AFilenames[i]), *inputs[static_cast<size_t>(i)],
                              ModifiedTime(AFilenames[i]));
    FFlexCompress->EndWrite();
  } catch (const EFxcError& e) {
    throw EMFBDBCompressError(e.Message());
  }
}

void TFBDBFlexCompressor::DoCompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  Prepare(u"stream");
  try {
    FFlexCompress->TotalBytes = StreamSize(ASrc);
    FFlexCompress->BeginWrite(ADest);
    FFlexCompress->AddEntry(AFilename.empty() ? String(u"stream") : AFilename, ASrc, 0);
    FFlexCompress->EndWrite();
  } catch (const EFxcError& e) {
    throw EMFBDBCompressError(e.Message());
  }
}

int32_t TFBDBFlexCompressor::DoExtractFiles(const String& AZipFilename, const String& ADestDir,
                                            TStringList* AFileList, const TStringList* AFileMask) {
  Prepare(AZipFilename);
  TStringList ownList;
  TStringList& list = AFileList ? *AFileList : ownList;
  std::ifstream archive(NativePath(AZipFilename), std::ios::binary);
  if (!archive) RaiseOpenError(u"Soubor \"%s\" nelze číst: %s", AZipFilename);
  TStringList written;
  String current;
  try {
    FFlexCompress->Open(archive);
    const String dir = IncludeTrailingPathDelimiter(ADestDir);
    std::vector<const TFxcEntry*> selected;
    for (const TFxcEntry& entry : FFlexCompress->Entries()) {
      if (entry.Encrypted && !FFlexCompress->PasswordValid())
        throw EMFBDBCompressError(String(SMDBInvalidArchivePassword));
      list.Add(dir + entry.Name);
      if (!AFileMask || TMDBCompressor::IsFileNameMatch(entry.Name, *AFileMask, false)) {
        selected.push_back(&entry);
        FFlexCompress->TotalBytes += entry.Size;
      }
    }
    if (!DirectoryExists(ADestDir)) ForceDirectories(ADestDir);
    for (const TFxcEntry* entry : selected) {
      current = dir + entry->Name;
      // Never write through a link someone left in the folder.
      const DWORD attributes = GetFileAttributesW(current.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        throw EMFBDBCompressError(Format(SMDBUnsafeArchiveEntry, {ShortForMessage(AZipFilename, kPathQuoteLength),
                                                                  ShortForMessage(entry->Name)}));
      std::ofstream out(NativePath(current), std::ios::binary | std::ios::trunc);
      if (!out) RaiseOpenError(u"Soubor \"%s\" nelze vytvořit: %s", current);
      written.Add(current);
      FFlexCompress->Extract(*entry, out);
      current.clear();
      if (FFlexCompress->Stopped()) break;
    }
  } catch (const Exception& e) {
    // A file cut short by the failure is not left behind as if it were whole.
    if (!current.empty()) DeleteFile(current);
    if (FAborted) {
      for (int i = 0; i < written.Count(); ++i) DeleteFile(written[i]);
      list.Clear();
    }
    if (dynamic_cast<const EFxcError*>(&e)) throw EMFBDBCompressError(e.Message());
    throw;
  }
  if (FAborted) {
    for (int i = 0; i < written.Count(); ++i) DeleteFile(written[i]);
    list.Clear();
  }
  return list.Count();
}

void TFBDBFlexCompressor::DoExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  Prepare(u"stream");
  const String name = AFilename.empty() ? String(u"stream") : AFilename;
  try {
    FFlexCompress->Open(ASrc);
    for (const TFxcEntry& entry : FFlexCompress->Entries()) {
      if (!SameText(entry.Name, name)) continue;
      if (entry.Encrypted && !FFlexCompress->PasswordValid())
        throw EMFBDBCompressError(String(SMDBInvalidArchivePassword));
      FFlexCompress->TotalBytes = entry.Size;
      FFlexCompress->Extract(entry, ADest);
      return;
    }
  } catch (const EFxcError& e) {
    throw EMFBDBCompressError(e.Message());
  }
  throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
}

std::unique_ptr<TMDBEntryReader> TFBDBFlexCompressor::DoOpenEntryReader(const String& AZipFilename,
                                                                        const String& AEntryName, uint64_t& ASize) {
  auto reader = std::make_unique<TFlexEntryReader>(AZipFilename, FFlexCompress->Password);
  if (!reader->FFile) RaiseOpenError(u"Soubor \"%s\" nelze číst: %s", AZipFilename);
  try {
    reader->FArchive.Open(reader->FFile);
    for (const TFxcEntry& entry : reader->FArchive.Entries()) {
      if (entry.Name != AEntryName) continue;
      if (entry.Encrypted && !reader->FArchive.PasswordValid())
        throw EMFBDBCompressError(String(SMDBInvalidArchivePassword));
      ASize = entry.Size;
      reader->FReader = std::make_unique<TFxcEntryReader>(reader->FArchive, entry);
      return reader;
    }
  } catch (const EFxcError& e) {
    throw EMFBDBCompressError(e.Message());
  }
  throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
}

int32_t TFBDBFlexCompressor::GetArchiveFilenames(const String& AZipFilename, TStringList* AFileList) {
  Prepare(AZipFilename);
  TStringList ownList;
  TStringList& list = AFileList ? *AFileList : ownList;
  list.Clear();
  CheckRegularFile(AZipFilename, true);
  std::ifstream archive(NativePath(AZipFilename), std::ios::binary);
  if (!archive) RaiseOpenError(u"Soubor \"%s\" nelze číst: %s", AZipFilename);
  try {
    FFlexCompress->Open(archive);
  } catch (const EFxcError& e) {
    throw EMFBDBCompressError(e.Message());
  }
  for (const TFxcEntry& entry : FFlexCompress->Entries()) list.Add(entry.Name);
  return list.Count();
}
