// The progress helpers, the counted base object, the compressor frame and its registry.
#include "db_toolkit/UMDBUtilsIntf.h"

#include <iostream>
#include <mutex>
#include <vector>

#include "db_toolkit/UMDBFlexCompress.h"
#include "db_toolkit/UMDBJcl7zCompress.h"
#include "db_toolkit/UMDBUtilsConst.h"
#include "platform/sysinfo.h"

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

// ---- Registry ---------------------------------------------------------------------------

namespace {

struct TCompressorRegistry {
  std::mutex Lock;
  std::vector<TMDBCompressorClass> Classes;
};

// Made on first use with the built-in compressors in their unit order (.fxc, then .7z), as
// the units' initialisation registers them when the library loads.
TCompressorRegistry& MDBCompressorList() {
  static TCompressorRegistry registry;
  static const bool builtIn = [] {
    registry.Classes.push_back(&TFBDBFlexCompressor::ClassType);
    registry.Classes.push_back(&TMDBJcl7zCompressor::ClassType);
    return true;
  }();
  (void)builtIn;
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
  for (int i = 0; i < AList.Count(); ++i)
    if (!FileExists(AList[i])) throw EMFBDBCompressError(SMDBFileNotExists, {AList[i]});
}

bool TMDBCompressor::ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) {
  if (!FCBProgress) return true;
  const bool answer = FCBProgress->ShowProgress(AKind, AData, AMsg);
  if (!answer && (AKind == pkMsg || AKind == pkProgress || AKind == pkMsgProgress)) CancelOperation();
  return answer;
}

void TMDBCompressor::CompressFiles(const TStringList& AFilenames, const String& AZipFilename) {
  if (!CanAbort()) CBSetCanAbort(FCBProgress.Get(), false);
  DeleteFile(AZipFilename);
  ResetOperation();
  CheckFilesExist(AFilenames);
  FCurrentProgressMsg = SMDBCompressProgress;
  DoCompressFiles(AFilenames, AZipFilename);
  CheckAborted();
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
  if (!FileExists(AZipFilename)) throw EMFBDBCompressError(SMDBFileNotExists, {AZipFilename});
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
