// The progress helpers, the counted base object, the compressor frame and its registry.
#include "db_toolkit/common/UMDBUtilsIntf.h"

#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "rtl/filesystem.h"
#include "rtl/scope_guard.h"
#include "rtl/textfile.h"

using namespace platform;

int32_t TMDBInterfacedObject::_AddRef() {
  if (!FUseRefCount) return -1;
  return ++FRefCount;
}

int32_t TMDBInterfacedObject::_Release() {
  if (!FUseRefCount) return -1;
  const int32_t count = --FRefCount;
  if (count == 0) delete this;
  return count;
}

bool CBShowProgress(IMDBProgress* ACBProgress, TMDBProgressKind AKind, const Variant& AData, const String& AMsg) {
  if (!ACBProgress) return true;
  return ACBProgress->ShowProgress(AKind, AData, AMsg);
}

void CBSetCanAbort(IMDBProgress* ACBProgress, bool ACanAbort) {
  if (ACBProgress) ACBProgress->ShowProgress(pkSetCanAbort, Variant(ACanAbort), String());
}

String GetTempDir() { return ExcludeTrailingPathDelimiter(GetTempPathW()); }

void CheckRegularFile(const String& AFileName, bool AMustExist) {
  const String shown = ShortForMessage(AFileName, kPathQuoteLength);
  switch (FileSystem::GetFileKind(PathToNative(AFileName))) {
    case FileSystem::TFileKind::fkRegular:
      return;
    case FileSystem::TFileKind::fkMissing:
      if (AMustExist) throw EMFBDBCompressError(SMDBFileNotExists, {shown});
      return;
    case FileSystem::TFileKind::fkDirectory:
      throw EMFBDBCompressError(SMDBPathIsFolder, {shown});
    default:
      throw EMFBDBCompressError(SMDBPathNotRegularFile, {shown});
  }
}

bool IsSafeEntryPath(const String& APath) {
  if (APath.empty() || APath[0] == u'/' || APath[0] == u'\\') return false;
  if (APath.size() >= 2 && APath[1] == u':') return false;
  size_t start = 0;
  while (start <= APath.size()) {
    size_t end = APath.find_first_of(u"/\\", start);
    if (end == String::npos) end = APath.size();
    const StringView part = StringView(APath).substr(start, end - start);
    if (part.empty() || part == u"." || part == u"..") return false;
    start = end + 1;
  }
  return true;
}

// ---- Registry ---------------------------------------------------------------------------

namespace {

struct TCompressorRegistry {
  std::mutex Lock;
  std::vector<TMDBCompressorClass> Classes;
};

// Made on first use: the compressors' units register themselves while the program starts,
// in an order no unit can rely on.
TCompressorRegistry& MDBCompressorList() {
  static TCompressorRegistry registry;
  return registry;
}

// Wildcard match of whole texts: '*' any run (also none), '?' one character.
bool WildcardMatch(StringView text, StringView mask) {
  size_t t = 0, m = 0;
  size_t starMask = StringView::npos, starText = 0;
  while (t < text.size()) {
    if (m < mask.size() && (mask[m] == u'?' || (mask[m] != u'*' && mask[m] == text[t]))) {
      ++t;
      ++m;
    } else if (m < mask.size() && mask[m] == u'*') {
      starMask = m++;
      starText = t;
    } else if (starMask != StringView::npos) {
      m = starMask + 1;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == u'*') ++m;
  return m == mask.size();
}


// The files to pack (regular files already): none of them the archive (by any spelling or
// link), no two with the same entry name (entries keep the file name alone).
void CheckCompressInputs(const TStringList& AFilenames, const String& AZipFilename) {
  for (int i = 0; i < AFilenames.Count(); ++i) {
    std::error_code error;
    if (std::filesystem::equivalent(NativePath(AFilenames[i]), NativePath(AZipFilename), error))
      throw EMFBDBCompressError(SMDBPackInputIsArchive, {ShortForMessage(AFilenames[i], kPathQuoteLength),
                                                         ShortForMessage(AZipFilename, kPathQuoteLength)});
    for (int j = 0; j < i; ++j)
      if (ExtractFileName(AFilenames[j]) == ExtractFileName(AFilenames[i]))
        throw EMFBDBCompressError(SMDBPackSameEntryName, {ShortForMessage(AFilenames[j], kPathQuoteLength),
                                                          ShortForMessage(AFilenames[i], kPathQuoteLength),
                                                          ShortForMessage(ExtractFileName(AFilenames[i]))});
  }
}

// Where a new archive is put in place: the file a link names, so that the link stays.
String ArchiveTarget(const String& AZipFilename) {
  std::error_code error;
  if (!std::filesystem::is_symlink(NativePath(AZipFilename), error)) return AZipFilename;
  const std::filesystem::path target = std::filesystem::weakly_canonical(NativePath(AZipFilename), error);
  return error ? AZipFilename : Utf8ToString(target.string());
}

// Position 0 for reading and writing (a stream left at its end by an earlier read too).
void Rewind(TMDBStream& stream) {
  stream.clear();
  stream.seekg(0);
  stream.seekp(0);
}

}  // namespace

std::vector<TMDBCompressorClass> RegisteredCompressors() {
  TCompressorRegistry& registry = MDBCompressorList();
  std::lock_guard<std::mutex> guard(registry.Lock);
  return registry.Classes;
}

void TMDBCompressor::RegisterCompressor(TMDBCompressorClass AClass) {
  if (!AClass) return;
  TCompressorRegistry& registry = MDBCompressorList();
  std::lock_guard<std::mutex> guard(registry.Lock);
  for (TMDBCompressorClass c : registry.Classes)
    if (c == AClass) return;
  registry.Classes.push_back(AClass);
}

TMDBCompressorClass TMDBCompressor::GetCompressorClassForArchiveExt(const String& AExt, bool ARaiseError) {
  {
    TCompressorRegistry& registry = MDBCompressorList();
    std::lock_guard<std::mutex> guard(registry.Lock);
    const String wanted = UpperCase(AExt);
    for (TMDBCompressorClass c : registry.Classes)
      if (UpperCase(c->GetArchiveExt()) == wanted) return c;
  }
  if (ARaiseError) throw Exception(SMDBNoCompressorForArchive, {AExt});
  return nullptr;
}

TMDBCompressor* TMDBCompressor::CreateCompressorForExt(const String& AExt, bool AUseRefCount) {
  return GetCompressorClassForArchiveExt(AExt, true)->Create(AUseRefCount);
}

bool TMDBCompressor::IsFileNameMatch(const String& AFileName, const String& AMask, bool ACaseSensitive) {
  if (AMask.empty() || AMask == u"*" || AMask == u"*.*") return true;
  String name = AFileName;
  if (name.find(u'.') == String::npos) name += u'.';
  if (!ACaseSensitive) return WildcardMatch(AnsiUpperCase(name), AnsiUpperCase(AMask));
  return WildcardMatch(name, AMask);
}

bool TMDBCompressor::IsFileNameMatch(const String& AFileName, const TStringList& AMasks, bool ACaseSensitive) {
  for (int i = 0; i < AMasks.Count(); ++i)
    if (IsFileNameMatch(AFileName, AMasks[i], ACaseSensitive)) return true;
  return false;
}

// ---- The operations' frame --------------------------------------------------------------

TMDBCompressor::TMDBCompressor(bool AUseRefCount) : TMDBInterfacedObject(AUseRefCount) { FAborted = false; }

TMDBCompressor::~TMDBCompressor() = default;

void TMDBCompressor::CancelOperation() {
  if (CanAbort()) FAborted = true;
}

void TMDBCompressor::CheckAborted() {
  if (FAborted) throw EMFBDBCompressError(String(SMDBCanceledByUser));
}

void TMDBCompressor::CheckFilesExist(const TStringList& AList) {
  for (int i = 0; i < AList.Count(); ++i) CheckRegularFile(AList[i], true);
}

bool TMDBCompressor::ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) {
  if (!FCBProgress) return true;
  const bool answer = FCBProgress->ShowProgress(AKind, AData, AMsg);
  if (!answer && (AKind == pkMsg || AKind == pkProgress || AKind == pkMsgProgress)) CancelOperation();
  return answer;
}

void TMDBCompressor::CompressFiles(const TStringList& AFilenames, const String& AZipFilename) {
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  ResetOperation();
  CheckFilesExist(AFilenames);
  CheckCompressInputs(AFilenames, AZipFilename);
  FCurrentProgressMsg = SMDBCompressProgress;
  // The new archive is written in a folder of its own beside the old one and takes its
  // place only when whole: a failure or a cancel leaves the old archive as it was.
  const String target = ArchiveTarget(AZipFilename);
  const String shown = ShortForMessage(AZipFilename, kPathQuoteLength);
  String work;
  try {
    const String dir = ExtractFileDir(target);
    work = CreatePrivateDirectory(dir.empty() ? String(u".") : dir, u"." + ExtractFileName(target) + u".");
  } catch (const EOSError& e) {
    throw EMFBDBCompressError(SMDBArchiveNotWritable, {shown, SysErrorMessage(e.ErrorCode)});
  }
  TFinally removeWork([&] { RemoveDirectoryTree(work); });
  const String written = IncludeTrailingPathDelimiter(work) + ExtractFileName(target);
  DoCompressFiles(AFilenames, written);
  CheckAborted();
  std::error_code error;
  std::filesystem::rename(NativePath(written), NativePath(target), error);
  if (error) throw EMFBDBCompressError(SMDBArchiveNotWritable, {shown, Utf8ToString(error.message())});
}

void TMDBCompressor::CompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  ResetOperation();
  Rewind(ASrc);
  FCurrentProgressMsg = SMDBCompressProgress;
  DoCompressStream(ASrc, ADest, AFilename);
  Rewind(ASrc);
  Rewind(ADest);
  CheckAborted();
}

int32_t TMDBCompressor::ExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                                     const TStringList* AFileMask) {
  ResetOperation();
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  CheckRegularFile(AZipFilename, true);
  FCurrentProgressMsg = SMDBDecompressProgress;
  if (AFileList) AFileList->Clear();
  const int32_t result = DoExtractFiles(AZipFilename, ADestDir, AFileList, AFileMask);
  CheckAborted();
  return result;
}

void TMDBCompressor::ExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) {
  ResetOperation();
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  Rewind(ASrc);
  FCurrentProgressMsg = SMDBDecompressProgress;
  DoExtractStream(ASrc, ADest, AFilename);
  Rewind(ASrc);
  Rewind(ADest);
  CheckAborted();
}

// ---- Reading one entry ------------------------------------------------------------------

// The concrete reader with the frame around it: percentages against the entry's size, the
// cancel (at once where the compressor can stop, else at the end) and the compressor kept
// alive while the reader lives.
class TMDBCompressor::TEntryProgressReader : public TMDBEntryReader {
 public:
  TEntryProgressReader(TMDBCompressor* ACompressor, std::unique_ptr<TMDBEntryReader> AReader, uint64_t ASize,
                       String AArchiveName)
      : FCompressor(ACompressor), FReader(std::move(AReader)), FSize(ASize), FArchiveName(std::move(AArchiveName)) {}

  size_t Read(char* ABuffer, size_t ASize) override {
    const size_t n = FReader->Read(ABuffer, ASize);
    FDone += n;
    const int percent = n == 0 ? 100 : FSize == 0 ? 0 : static_cast<int>(std::min<uint64_t>(100, FDone * 100 / FSize));
    if (percent != FPercent) {
      FPercent = percent;
      const String text = Format(FCompressor->FCurrentProgressMsg, {FArchiveName, percent});
      if (!FCompressor->ShowProgress(pkProgress, Variant(static_cast<int64_t>(percent)), text))
        FCompressor->FAborted = true;
    }
    if (n == 0 || FCompressor->CanAbort()) FCompressor->CheckAborted();
    return n;
  }

 private:
  TIntfPtr<TMDBCompressor> FCompressor;
  std::unique_ptr<TMDBEntryReader> FReader;
  uint64_t FSize;
  uint64_t FDone = 0;
  int FPercent = -1;
  String FArchiveName;
};

std::unique_ptr<TMDBEntryReader> TMDBCompressor::OpenEntryReader(const String& AZipFilename, const String& AEntryName) {
  ResetOperation();
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  CheckRegularFile(AZipFilename, true);
  FCurrentProgressMsg = SMDBDecompressProgress;
  uint64_t size = 0;
  std::unique_ptr<TMDBEntryReader> reader = DoOpenEntryReader(AZipFilename, AEntryName, size);
  return std::make_unique<TEntryProgressReader>(this, std::move(reader), size, ExtractFileName(AZipFilename));
}
