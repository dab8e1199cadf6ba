// The .7z compressor, its part common to every system: the entries checked before anything
// is extracted, extraction through a staging folder, streams through private files, and
// progress texts. sevenzip_posix.cpp and sevenzip_win32.cpp reach 7-Zip.
#include "db_toolkit/archive/UMDBJcl7zCompress.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "rtl/scope_guard.h"
#include "rtl/textfile.h"

using namespace platform;

namespace {

TMDBCompressor* Create7zCompressor(bool AUseRefCount) { return new TMDBJcl7zCompressor(AUseRefCount); }

String FileNamePart(const String& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == String::npos ? path : path.substr(slash + 1);
}

}  // namespace

const TMDBCompressorClassRec TMDBJcl7zCompressor::ClassType = {u"TMDBJcl7zCompressor", &TMDBJcl7zCompressor::GetArchiveExt,
                                                               &Create7zCompressor};

namespace {
const TMDBCompressorRegistrar Jcl7zCompressRegistrar(&TMDBJcl7zCompressor::ClassType);
}  // namespace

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

void TMDBJcl7zCompressor::RaiseSevenZipError(const std::vector<String>& ALines, int AExitCode) {
  // 7-Zip's lines name entries as they are stored: shown escaped.
  String message;
  for (const String& line : ALines)
    message += (message.empty() ? String() : String(u"\r\n")) + ShortForMessage(line, kPathQuoteLength);
  if (message.empty()) message = Format(u"7-Zip skončil s chybou %d", {AExitCode});
  throw EMFBDBCompressError(message);
}

std::vector<TMDBJcl7zCompressor::TEntry> TMDBJcl7zCompressor::ListEntries(const String& AZipFilename) {
  std::vector<TEntry> entries = ReadEntries(AZipFilename);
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
  uint64_t total = 0;
  for (int i = 0; i < AFilenames.Count(); ++i) {
    std::error_code error;
    total += std::filesystem::file_size(NativePath(AFilenames[i]), error);
  }
  PackFiles(AFilenames, AZipFilename, SetCompressionLevelByMemory(), total);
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
  UnpackFiles(AZipFilename, staging, selected, AFileMask == nullptr, total);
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
  const String source = IncludeTrailingPathDelimiter(work) + entry;
  const String archive = IncludeTrailingPathDelimiter(work) + u"stream.7z";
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
  const String archive = IncludeTrailingPathDelimiter(work) + u"stream.7z";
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
  DoExtractFiles(archive, IncludeTrailingPathDelimiter(work) + u"out", &extracted, &masks);
  FArchiveFilename = u"stream";
  for (int i = 0; i < extracted.Count(); ++i) {
    if (!SameText(ExtractFileName(extracted[i]), FileNamePart(wanted))) continue;
    std::ifstream in(NativePath(extracted[i]), std::ios::binary);
    ADest << in.rdbuf();
    break;
  }
  FArchiveFilename.clear();
}

std::unique_ptr<TMDBEntryReader> TMDBJcl7zCompressor::DoOpenEntryReader(const String& AZipFilename,
                                                                        const String& AEntryName, uint64_t& ASize) {
  const std::vector<TEntry> entries = ListEntries(AZipFilename);
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const TEntry& e) { return !e.Directory && e.Path == AEntryName; });
  if (entry == entries.end()) throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
  ASize = entry->Size;
  return ReadEntry(AZipFilename, AEntryName, ASize);
}
