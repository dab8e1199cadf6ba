// The .7z compressor on Windows: 7-Zip's own library 7z.dll, loaded on first use, driven
// through its archive interfaces. The password goes through its password callbacks.
// Messages follow the 7-Zip program's, so that they read the same as on Linux.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "db_toolkit/archive/UMDBJcl7zCompress.h"
#include "db_toolkit/archive/sevenzip_interfaces.h"
#include "db_toolkit/archive/sevenzip_library.h"
#include "db_toolkit/common/UMDBUtilsConst.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "rtl/win32/win32_util.h"

using namespace sevenzip;

namespace {

// Lists, packs and extracts .7z archives through handler objects made by 7z.dll, lending them COM
// objects of our own for files, progress and passwords. Library() loads the DLL once,
// CreateHandler makes a handler for each operation, and OpenArchive attaches an archive file to
// it. Extracted bytes go to files or, for ReadEntry, through a bounded pipe filled by a second
// thread. A callback can answer the library just with an HRESULT, so callbacks keep their error
// texts and the operation raises them once the library has returned.
constexpr GUID kIUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---- COM objects of our own, and references to the library's ----------------------------

template <class First, class... Rest>
class TComObject : public First, public Rest... {
 public:
  // Release deletes through this class, and the COM interfaces have no virtual destructor; without
  // this one the derived object's strings, handles and references would not be freed.
  virtual ~TComObject() = default;
  // Answers for IUnknown and the interfaces listed as template arguments, by exact id. Their base
  // interfaces are not matched: an object made for IInStream gives E_NOINTERFACE for
  // ISequentialInStream.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID AIid, void** AOut) override {
    *AOut = nullptr;
    // Each interface base brings its own IUnknown, so a request for IUnknown is answered with
    // First every time: COM compares those pointers to tell objects apart. The fold below stops at
    // the first match.
    if (IsEqualGUID(AIid, kIUnknown) || IsEqualGUID(AIid, First::IID))
      *AOut = static_cast<First*>(this);
    else
      static_cast<void>(((IsEqualGUID(AIid, Rest::IID) && (*AOut = static_cast<Rest*>(this))) || ...));
    if (!*AOut) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, FRefs included, is gone after the delete.
    const ULONG n = --FRefs;
    if (n == 0) delete this;
    return n;
  }

 private:
  // Starts at zero, not one: the first TComPtr or AddRef takes the first reference, so a new
  // object must be put into a TComPtr at once or it leaks.
  std::atomic<ULONG> FRefs{0};
};

// Holds one counted reference. The constructor and Set add a reference of their own, whereas Out
// receives a pointer that the callee has already counted.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  explicit TComPtr(T* p) : FPtr(p) {
    if (FPtr) FPtr->AddRef();
  }
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  ~TComPtr() { Reset(); }
  void Reset() {
    // The member is emptied before Release, so a destructor triggered by it cannot meet the old
    // pointer here.
    if (T* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  void Set(T* p) {
    // The new reference is taken before the old one is dropped; setting the pointer already held
    // would otherwise delete the object first.
    if (p) p->AddRef();
    Reset();
    FPtr = p;
  }
  // For the out parameters of CreateObject and QueryInterface. The old reference is released
  // first, because the callee overwrites the pointer.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&FPtr);
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

// A property value read from the library, cleared when it goes.
struct TProp {
  PROPVARIANT Value;
  // An initialised value is empty, so clearing it is valid even when the library wrote nothing
  // into it.
  TProp() { PropVariantInit(&Value); }
  ~TProp() { PropVariantClear(&Value); }
  TProp(const TProp&) = delete;
  TProp& operator=(const TProp&) = delete;
  String Str() const {
    // The length comes from the BSTR's own prefix, not from a terminator. Any other type, a
    // missing property included, reads as an empty string.
    return Value.vt == VT_BSTR && Value.bstrVal ? Win32::S(Value.bstrVal, SysStringLen(Value.bstrVal)) : String();
  }
  uint64_t UInt() const {
    // The library picks the width, so the unsigned types are all accepted. A missing property
    // reads as 0 and cannot be told from a stored 0.
    switch (Value.vt) {
      case VT_UI8: return Value.uhVal.QuadPart;
      case VT_UI4: return Value.ulVal;
      case VT_UI2: return Value.uiVal;
      case VT_UI1: return Value.bVal;
      default: return 0;
    }
  }
  bool Bool() const { return Value.vt == VT_BOOL && Value.boolVal != VARIANT_FALSE; }
};

// A copy of the password the library frees itself.
BSTR PasswordCopy(const String& APassword) {
  return SysAllocStringLen(Win32::W(APassword), static_cast<UINT>(APassword.size()));
}

String WindowsErrorText(DWORD ACode) { return SysErrorMessage(static_cast<int>(ACode)); }

// ---- Files as the library's streams -----------------------------------------------------

class TFileHandle {
 public:
  ~TFileHandle() {
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
  }
  // Owned, and closed by the destructor. CreateFileW reports failure with INVALID_HANDLE_VALUE,
  // not null, so that value stands for no file.
  HANDLE FHandle = INVALID_HANDLE_VALUE;

  HRESULT Seek(INT64 AOffset, UINT32 AOrigin, UINT64* ANewPosition) {
    LARGE_INTEGER distance, position;
    distance.QuadPart = AOffset;
    // The library's origins 0, 1 and 2 are the same numbers as FILE_BEGIN, FILE_CURRENT and
    // FILE_END, so they pass through unchanged.
    if (!::SetFilePointerEx(FHandle, distance, &position, AOrigin)) return HRESULT_FROM_WIN32(::GetLastError());
    if (ANewPosition) *ANewPosition = static_cast<UINT64>(position.QuadPart);
    return S_OK;
  }
};

class TInFileStream : public TComObject<IInStream>, public TFileHandle {
 public:
  // False with the system's last error when the file cannot be opened.
  bool Open(const String& AFileName) {
    // Others may read the file meanwhile but not write to it; the open fails if someone already
    // has it open for writing.
    FHandle = ::CreateFileW(Win32::W(AFileName), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return FHandle != INVALID_HANDLE_VALUE;
  }
  HRESULT STDMETHODCALLTYPE Read(void* AData, UINT32 ASize, UINT32* AProcessed) override {
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which becomes S_OK with nothing
    // processed: the library's sign for the end.
    const BOOL ok = ::ReadFile(FHandle, AData, ASize, &n, nullptr);
    if (AProcessed) *AProcessed = n;
    return ok ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 AOffset, UINT32 AOrigin, UINT64* ANewPosition) override {
    return TFileHandle::Seek(AOffset, AOrigin, ANewPosition);
  }
};

class TOutFileStream : public TComObject<IOutStream>, public TFileHandle {
 public:
  bool Create(const String& AFileName) {
    // An existing file is emptied, and nobody else can open it until the handle closes.
    FHandle = ::CreateFileW(Win32::W(AFileName), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return FHandle != INVALID_HANDLE_VALUE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* AData, UINT32 ASize, UINT32* AProcessed) override {
    DWORD n = 0;
    const BOOL ok = ::WriteFile(FHandle, AData, ASize, &n, nullptr);
    if (AProcessed) *AProcessed = n;
    // The code is fetched right after the failure and kept, since the library's final HRESULT need
    // not carry it. A later successful write does not reset it.
    if (!ok) FError = ::GetLastError();
    return ok ? S_OK : HRESULT_FROM_WIN32(FError);
  }
  HRESULT STDMETHODCALLTYPE Seek(INT64 AOffset, UINT32 AOrigin, UINT64* ANewPosition) override {
    return TFileHandle::Seek(AOffset, AOrigin, ANewPosition);
  }
  // SetEndOfFile cuts or extends at the current position, so the position moves to the new size
  // and then back. With the position at 40 and a new size of 100 it goes to 100, sets the end and
  // returns to 40. The return is tried after a failure too, and the first error is the one
  // reported.
  HRESULT STDMETHODCALLTYPE SetSize(UINT64 ANewSize) override {
    UINT64 here = 0;
    HRESULT r = Seek(0, FILE_CURRENT, &here);
    if (r == S_OK) r = Seek(static_cast<INT64>(ANewSize), FILE_BEGIN, nullptr);
    if (r == S_OK && !::SetEndOfFile(FHandle)) r = HRESULT_FROM_WIN32(::GetLastError());
    const HRESULT back = Seek(static_cast<INT64>(here), FILE_BEGIN, nullptr);
    return r == S_OK ? back : r;
  }
  DWORD FError = 0;  // the last failed write's reason
};

[[noreturn]] void RaiseFileError(const char16_t* AFormat, const String& AFileName, DWORD ACode) {
  throw EMFBDBCompressError(Format(AFormat, {ShortForMessage(AFileName, kPathQuoteLength), WindowsErrorText(ACode)}));
}
constexpr const char16_t* kCannotCreate = u"Soubor \"%s\" nelze vytvořit: %s";
constexpr const char16_t* kCannotOpen = u"Soubor \"%s\" nelze otevřít: %s";

// ---- The library ------------------------------------------------------------------------

constexpr uint16_t kMachineX86 = 0x14C;
constexpr uint16_t kMachineX64 = 0x8664;

// Zero stands for any other machine, and also for PeMachine's answer about a file that is no PE
// file.
int MachineBits(uint16_t AMachine) { return AMachine == kMachineX64 ? 64 : AMachine == kMachineX86 ? 32 : 0; }

// Loaded once and kept for the life of the process: archives may be open on other threads.
TCreateObject Library() {
  // Held during the search and the load as well, so two threads starting together do not both load
  // the library. After a failure createObject is still null, and the next call searches again.
  static std::mutex lock;
  static TCreateObject createObject = nullptr;
  std::lock_guard guard(lock);
  if (createObject) return createObject;
  const String path = FindLibrary(ExtractFilePath(platform::OwnModuleFileName()));
  String error;
  platform::TModuleHandle module = platform::LoadModule(path, error);
  if (!module)
    throw EMFBDBCompressError(
        Format(u"Knihovnu 7-Zip \"%s\" nelze načíst: %s", {ShortForMessage(path, kPathQuoteLength), error}));
  auto create = reinterpret_cast<TCreateObject>(platform::GetModuleSymbol(module, "CreateObject"));
  if (!create) {
    // Some other DLL under that name: it is let go, as nothing will use it.
    platform::UnloadModule(module);
    throw EMFBDBCompressError(Format(u"Soubor \"%s\" není knihovna 7-Zip: nemá funkci CreateObject",
                                     {ShortForMessage(path, kPathQuoteLength)}));
  }
  createObject = create;
  return createObject;
}

// T chooses the direction: IInArchive asks for a handler that reads, IOutArchive for one that
// writes. Raises when the library succeeds without giving an object, too.
template <class T>
void CreateHandler(TComPtr<T>& AObject) {
  const HRESULT r = Library()(&CLSID_7zFormat, &T::IID, AObject.Out());
  if (FAILED(r) || !AObject)
    throw EMFBDBCompressError(Format(u"Knihovna 7-Zip neumí archivy .7z: %s", {WindowsErrorText(static_cast<DWORD>(r))}));
}

// ---- 7-Zip's messages -------------------------------------------------------------------

String ItemResultText(INT32 AResult, bool AEncrypted) {
  // A wrong password often shows up merely as damaged data, so for an encrypted item the data and
  // CRC texts name it as a possible cause. Codes without a text of their own keep their number.
  switch (AResult) {
    case kResultUnsupportedMethod: return u"Unsupported Method";
    case kResultDataError: return AEncrypted ? u"Data Error in encrypted file. Wrong password?" : u"Data Error";
    case kResultCRCError: return AEncrypted ? u"CRC Failed in encrypted file. Wrong password?" : u"CRC Failed";
    case kResultUnavailable: return u"Unavailable data";
    case kResultUnexpectedEnd: return u"Unexpected end of data";
    case kResultDataAfterEnd: return u"There are some data after the end of the payload data";
    case kResultIsNotArc: return u"Is not archive";
    case kResultHeadersError: return u"Headers Error";
    case kResultWrongPassword: return u"Wrong password";
    default: return Format(u"Error #%d", {static_cast<int>(AResult)});
  }
}

// The archive's error flags, one text each, in 7-Zip's order.
std::vector<String> ErrorFlagTexts(uint64_t AFlags) {
  static const char16_t* const texts[] = {u"Is not archive",
                                          u"Headers Error",
                                          u"Headers Error in encrypted archive. Wrong password?",
                                          u"Unavailable start of archive",
                                          u"Unconfirmed start of archive",
                                          u"Unexpected end of archive",
                                          u"There are data after the end of archive",
                                          u"Unsupported method",
                                          u"Unsupported feature",
                                          u"Data Error",
                                          u"CRC Error"};
  std::vector<String> lines;
  // The position in the table is the bit number: flags 0x21 have bits 0 and 5 set and give "Is not
  // archive" and "Unexpected end of archive". Higher bits than the table covers add no line.
  for (size_t i = 0; i < std::size(texts); ++i)
    if (AFlags & (uint64_t(1) << i)) lines.push_back(texts[i]);
  return lines;
}

// ---- Opening an archive -----------------------------------------------------------------

class TOpenCallback : public TComObject<IArchiveOpenCallback, ICryptoGetTextPassword> {
 public:
  explicit TOpenCallback(String APassword) : FPassword(std::move(APassword)) {}
  HRESULT STDMETHODCALLTYPE SetTotal(const UINT64*, const UINT64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64*, const UINT64*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* APassword) override {
    // Noted for OpenArchive: the library asks while opening when the archive's headers are
    // encrypted, so a failure after that points to the password.
    PasswordAsked = true;
    *APassword = PasswordCopy(FPassword);
    return S_OK;
  }
  bool PasswordAsked = false;

 private:
  String FPassword;
};

// An open archive: its handler and item count, its items' properties.
struct TArchive {
  TComPtr<IInArchive> Handler;
  UINT32 Count = 0;

  // The result of GetProperty is not looked at: when it fails the value stays empty, and this
  // gives an empty string, as UInt gives 0 and Bool false.
  String Str(UINT32 AIndex, PROPID AProp) const {
    TProp p;
    Handler->GetProperty(AIndex, AProp, &p.Value);
    return p.Str();
  }
  uint64_t UInt(UINT32 AIndex, PROPID AProp) const {
    TProp p;
    Handler->GetProperty(AIndex, AProp, &p.Value);
    return p.UInt();
  }
  bool Bool(UINT32 AIndex, PROPID AProp) const {
    TProp p;
    Handler->GetProperty(AIndex, AProp, &p.Value);
    return p.Bool();
  }
  // The index of the file entry stored under the path; Count when there is none.
  UINT32 Find(const String& APath) const {
    // Compares whole paths and takes the first match, so of several files stored under one path
    // the later ones are not reachable by name. The scan is linear and asks the library about each
    // item.
    for (UINT32 i = 0; i < Count; ++i)
      if (!Bool(i, kpidIsDir) && Str(i, kpidPath) == APath) return i;
    return Count;
  }
};

using TRaise = void (*)(const std::vector<String>&);

// Opens the archive, raising with the 7-Zip program's lines for an archive it cannot read.
void OpenArchive(TArchive& AArchive, const String& AZipFilename, const String& APassword, TRaise ARaise) {
  CreateHandler(AArchive.Handler);
  // By COM's rules the handler takes its own reference to a stream it keeps, so the file stays
  // open after ours ends with this function.
  TComPtr<TInFileStream> stream(new TInFileStream);
  if (!stream->Open(AZipFilename)) RaiseFileError(kCannotOpen, AZipFilename, ::GetLastError());
  TComPtr<TOpenCallback> callback(new TOpenCallback(APassword));
  // 8388608 bytes: the signature may lie up to 8 MiB into the file, behind a self-extractor for
  // example.
  const UINT64 maxCheckStart = UINT64(1) << 23;
  const HRESULT r = AArchive.Handler->Open(stream.Get(), &maxCheckStart, callback.Get());
  TProp flags;
  AArchive.Handler->GetArchiveProperty(kpidErrorFlags, &flags.Value);
  // S_OK is not enough by itself: the handler can open a damaged archive and report the damage
  // through the flags.
  if (r == S_OK && flags.UInt() == 0) {
    AArchive.Handler->GetNumberOfItems(&AArchive.Count);
    return;
  }
  std::vector<String> lines;
  // The error flags are not consulted in this case; a failure after the question is put down to
  // the password.
  if (callback->PasswordAsked) {
    lines = {u"ERROR: " + AZipFilename + u" : Cannot open encrypted archive. Wrong password?", u"ERRORS:",
             u"Headers Error"};
  } else {
    lines = {u"ERROR: " + AZipFilename + u" : " + AZipFilename, u"Open ERROR: Cannot open the file as [7z] archive",
             u"ERRORS:"};
    std::vector<String> reasons = ErrorFlagTexts(flags.UInt());
    // Reached with S_OK when the flags set have no text. S_FALSE is the number 1, which as a
    // Windows error code would give an unrelated message, so it gets this text as well.
    if (reasons.empty())
      reasons.push_back(r == S_FALSE || r == S_OK ? String(u"Is not archive") : WindowsErrorText(static_cast<DWORD>(r)));
    lines.insert(lines.end(), reasons.begin(), reasons.end());
  }
  // The handler lets go of the file before the error is raised.
  AArchive.Handler->Close();
  ARaise(lines);
}

// ---- Extracting -------------------------------------------------------------------------

// Percentages to the owner's progress handler, once each.
class TPercentReporter {
 public:
  TPercentReporter(std::function<void(int64_t, int64_t)> AReport, uint64_t ATotal)
      : FReport(std::move(AReport)), FTotal(ATotal) {}
  void Done(uint64_t ADone) {
    // An empty handler or a zero total switches reporting off, which also keeps the division below
    // from a zero divisor.
    if (!FReport || FTotal == 0) return;
    // 50 bytes of 200 give 25. More bytes than the total are held at 100, as the total comes from
    // the caller and not from the library.
    const int percent = static_cast<int>(std::min<uint64_t>(100, ADone * 100 / FTotal));
    if (percent == FPercent) return;
    FPercent = percent;
    FReport(static_cast<int64_t>(ADone), static_cast<int64_t>(FTotal));
  }

 private:
  std::function<void(int64_t, int64_t)> FReport;
  uint64_t FTotal;
  // Starts below any real percentage, so 0 % is reported too.
  int FPercent = -1;
};

// Writes each extracted item to a file under the folder, or (with a sink) the one item to
// the sink. Collects 7-Zip's line for every item that does not come out whole.
class TExtractCallback : public TComObject<IArchiveExtractCallback, ICryptoGetTextPassword> {
 public:
  TExtractCallback(const TArchive& AArchive, String APassword, String ADestDir, ISequentialOutStream* ASink,
                   TPercentReporter AProgress)
      : FArchive(AArchive), FPassword(std::move(APassword)), FDestDir(std::move(ADestDir)), FSink(ASink),
        FProgress(std::move(AProgress)) {}

  // The library's total is ignored: progress is measured against the total given to
  // TPercentReporter.
  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* AValue) override {
    if (AValue) FProgress.Done(*AValue);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 AIndex, ISequentialOutStream** AStream, INT32 AAskMode) override {
    *AStream = nullptr;
    // SetOperationResult is not told which item it is about, so the index is remembered for its
    // message.
    FIndex = AIndex;
    FOpenFile.Reset();
    // In a solid archive the library has to decode items that precede a wanted one and announces
    // them as skipped. They get no stream, and S_OK lets the work go on.
    if (AAskMode != kAskExtract) return S_OK;
    if (FSink) {
      // The reference returned here belongs to the library, which releases it; FSink itself holds
      // none.
      FSink->AddRef();
      *AStream = FSink;
      return S_OK;
    }
    // Joined without a separator, because UnpackFiles passes the folder with its trailing
    // delimiter.
    const String path = FDestDir + FArchive.Str(AIndex, kpidPath);
    // UnpackFiles selects file entries alone, so folders come into being here, as the files in
    // them need them.
    ForceDirectories(ExtractFileDir(path));
    TComPtr<TOutFileStream> file(new TOutFileStream);
    if (!file->Create(path)) {
      Failure = Format(kCannotCreate, {ShortForMessage(path, kPathQuoteLength), WindowsErrorText(::GetLastError())});
      // Stops the whole extraction; Extract then raises the text in Failure instead of this code.
      return E_FAIL;
    }
    FCurrentFile = path;
    // Two references to one stream: this one for the library, and the one in FOpenFile to read
    // FError after the library has released its own.
    file->AddRef();
    *AStream = file.Get();
    FOpenFile.Set(file.Get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PrepareOperation(INT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 AResult) override {
    // A failed write reaches the library as an HRESULT, so the reason is fetched from the stream
    // here. The first failure is kept, since later ones may just follow from it.
    if (FOpenFile && FOpenFile->FError && Failure.empty())
      Failure = Format(kCannotCreate, {ShortForMessage(FCurrentFile, kPathQuoteLength), WindowsErrorText(FOpenFile->FError)});
    // Normally the last reference, so the file is closed before the next item begins.
    FOpenFile.Reset();
    // A damaged item adds a line but still answers S_OK, so the remaining items are extracted.
    if (AResult != kResultOK)
      Lines.push_back(u"ERROR: " + ItemResultText(AResult, FArchive.Bool(FIndex, kpidEncrypted)) + u" : " +
                      FArchive.Str(FIndex, kpidPath));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* APassword) override {
    *APassword = PasswordCopy(FPassword);
    return S_OK;
  }

  std::vector<String> Lines;  // 7-Zip's account of the items that failed
  String Failure;             // our own: a file that could not be written

 private:
  // Borrowed: the archive must outlive the callback, which asks it for paths during the
  // extraction.
  const TArchive& FArchive;
  String FPassword, FDestDir;
  // Not counted; whoever passes it holds a reference until the extraction is over.
  ISequentialOutStream* FSink;
  TPercentReporter FProgress;
  UINT32 FIndex = 0;
  TComPtr<TOutFileStream> FOpenFile;  // the file being written, closed when its item ends
  String FCurrentFile;
};

// Runs the extraction and raises what went wrong: our own failure first, then 7-Zip's
// lines, then the library's own error.
void Extract(const TArchive& AArchive, std::vector<UINT32> AIndices, TExtractCallback* ACallback, TRaise ARaise) {
  // The library expects ascending indices, while callers give them in the order of their own
  // lists.
  std::sort(AIndices.begin(), AIndices.end());
  // Takes over the caller's new object, which has no reference yet, and frees it on return or
  // throw. The caller must not use the pointer afterwards.
  TComPtr<TExtractCallback> callback(ACallback);
  const HRESULT r = AArchive.Handler->Extract(AIndices.data(), static_cast<UINT32>(AIndices.size()), 0, callback.Get());
  if (!callback->Failure.empty()) throw EMFBDBCompressError(callback->Failure);
  if (!callback->Lines.empty()) ARaise(callback->Lines);
  if (r != S_OK) ARaise({u"ERROR: " + WindowsErrorText(static_cast<DWORD>(r))});
}

// ---- Packing ----------------------------------------------------------------------------

struct TSourceFile {
  // Path is where the file is read from, Name what the archive stores.
  String Path, Name;
  WIN32_FILE_ATTRIBUTE_DATA Data{};
};

// The library pulls what it needs by index: first whether the item is new, then its properties,
// then its data. The index is the position in FFiles.
class TUpdateCallback : public TComObject<IArchiveUpdateCallback, ICryptoGetTextPassword2> {
 public:
  TUpdateCallback(std::vector<TSourceFile> AFiles, String APassword, TPercentReporter AProgress)
      : FFiles(std::move(AFiles)), FPassword(std::move(APassword)), FProgress(std::move(AProgress)) {}

  HRESULT STDMETHODCALLTYPE SetTotal(UINT64) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* AValue) override {
    if (AValue) FProgress.Done(*AValue);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UINT32, INT32* ANewData, INT32* ANewProps, UINT32* AIndexInArchive) override {
    // The item brings new data and new properties and has no counterpart in an older archive,
    // hence the index -1. The library may pass null for answers it does not want.
    if (ANewData) *ANewData = 1;
    if (ANewProps) *ANewProps = 1;
    if (AIndexInArchive) *AIndexInArchive = static_cast<UINT32>(-1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperty(UINT32 AIndex, PROPID AProp, PROPVARIANT* AValue) override {
    // Makes the value valid to clear on each way out, the refused index included.
    PropVariantInit(AValue);
    if (AIndex >= FFiles.size()) return E_INVALIDARG;
    const TSourceFile& f = FFiles[AIndex];
    switch (AProp) {
      case kpidPath:
        AValue->vt = VT_BSTR;
        AValue->bstrVal = SysAllocStringLen(Win32::W(f.Name), static_cast<UINT>(f.Name.size()));
        break;
      case kpidIsDir:
      case kpidIsAnti:
        AValue->vt = VT_BOOL;
        AValue->boolVal = VARIANT_FALSE;
        break;
      case kpidSize:
        AValue->vt = VT_UI8;
        // Windows gives the size in two halves: high 1 and low 5 make 4294967301.
        AValue->uhVal.QuadPart = (uint64_t(f.Data.nFileSizeHigh) << 32) | f.Data.nFileSizeLow;
        break;
      case kpidAttrib:
        AValue->vt = VT_UI4;
        AValue->ulVal = f.Data.dwFileAttributes;
        break;
      case kpidMTime:
        AValue->vt = VT_FILETIME;
        AValue->filetime = f.Data.ftLastWriteTime;
        break;
      // The value stays empty with S_OK, which tells the library that the item has no such
      // property; an error here could end the packing.
      default:
        break;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStream(UINT32 AIndex, ISequentialInStream** AStream) override {
    *AStream = nullptr;
    if (AIndex >= FFiles.size()) return E_INVALIDARG;
    // Opened when its turn comes rather than with all the others up front, so a long list does not
    // need a handle for each file at once.
    TComPtr<TInFileStream> file(new TInFileStream);
    if (!file->Open(FFiles[AIndex].Path)) {
      Failure = Format(kCannotOpen, {ShortForMessage(FFiles[AIndex].Path, kPathQuoteLength), WindowsErrorText(::GetLastError())});
      // Ends the packing; PackFiles finds the reason in Failure.
      return E_FAIL;
    }
    file->AddRef();
    *AStream = file.Get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOperationResult(INT32) override { return S_OK; }
  // An empty password counts as none, and the archive is then written unencrypted.
  HRESULT STDMETHODCALLTYPE CryptoGetTextPassword2(INT32* ADefined, BSTR* APassword) override {
    *ADefined = FPassword.empty() ? 0 : 1;
    *APassword = PasswordCopy(FPassword);
    return S_OK;
  }

  String Failure;  // a source that could not be read

 private:
  std::vector<TSourceFile> FFiles;
  String FPassword;
  TPercentReporter FProgress;
};

// ---- Streaming one entry ----------------------------------------------------------------

// The bytes between the extracting thread and the reader, a bounded amount at a time.
struct TPipeState {
  // 1 MiB. It is a threshold for starting a write, not a hard limit on the queue.
  static constexpr size_t kCapacity = size_t(1) << 20;
  std::mutex Lock;
  // Signals both ways, room for the writer and data for the reader, so it is followed by
  // rechecking a condition.
  std::condition_variable Changed;
  std::deque<char> Bytes;
  bool Finished = false;  // the extraction has ended
  bool Closed = false;    // the reader has gone: the extraction stops
};

class TPipeStream : public TComObject<ISequentialOutStream> {
 public:
  explicit TPipeStream(TPipeState& AState) : FState(AState) {}
  HRESULT STDMETHODCALLTYPE Write(const void* AData, UINT32 ASize, UINT32* AProcessed) override {
    // Set first, so that an aborted write reports nothing taken.
    if (AProcessed) *AProcessed = 0;
    std::unique_lock lock(FState.Lock);
    // Waits for the queue to fall below the capacity, then takes the block whole. With 1048575
    // bytes queued a write of 65536 still goes in and makes 1114111, so the excess stays under one
    // write.
    FState.Changed.wait(lock, [&] { return FState.Closed || FState.Bytes.size() < TPipeState::kCapacity; });
    // The error makes the library give up the extraction, which lets the reader's destructor
    // finish its join.
    if (FState.Closed) return E_ABORT;
    const char* data = static_cast<const char*>(AData);
    FState.Bytes.insert(FState.Bytes.end(), data, data + ASize);
    if (AProcessed) *AProcessed = ASize;
    FState.Changed.notify_all();
    return S_OK;
  }

 private:
  // Belongs to the TEntryReader, which joins the extracting thread before the state is destroyed.
  TPipeState& FState;
};

}  // namespace

// ---- The library's location -------------------------------------------------------------

uint16_t sevenzip::PeMachine(const String& AFileName) {
  TFileHandle file;
  file.FHandle = ::CreateFileW(Win32::W(AFileName), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file.FHandle == INVALID_HANDLE_VALUE) return 0;
  // A short read counts as failure, so a truncated file ends up as no PE file.
  auto readAt = [&](INT64 AOffset, void* AData, DWORD ASize) {
    DWORD n = 0;
    return file.Seek(AOffset, FILE_BEGIN, nullptr) == S_OK && ::ReadFile(file.FHandle, AData, ASize, &n, nullptr) &&
           n == ASize;
  };
  char mz[2];
  uint32_t peOffset = 0;
  char pe[6];
  // A PE file begins with MZ and holds at 0x3C the offset of its PE signature, four bytes followed
  // by the machine number. The checks run in order, so the offset is used only after it was read.
  if (!readAt(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !readAt(0x3C, &peOffset, 4) || !readAt(peOffset, pe, 6) ||
      pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0)
    return 0;
  // The number is stored low byte first: 0x64, 0x86 give 0x8664. Without the casts to uint8_t a
  // char of 0x86 would be negative and spoil the high byte.
  return static_cast<uint16_t>(static_cast<uint8_t>(pe[4]) | (static_cast<uint8_t>(pe[5]) << 8));
}

uint16_t sevenzip::OwnMachine() { return sizeof(void*) == 8 ? kMachineX64 : kMachineX86; }

String sevenzip::FindLibrary(const String& AModuleDir) {
  // The order of this list is the order of preference: our own folder first, then what the
  // registry adds.
  std::vector<String> candidates{IncludeTrailingPathDelimiter(AModuleDir) + u"7z.dll"};
  // This architecture's own value first: an installation may name its twin of the other one.
  const std::vector<String> values = OwnMachine() == kMachineX64 ? std::vector<String>{u"Path64", u"Path", u"Path32"}
                                                                  : std::vector<String>{u"Path32", u"Path", u"Path64"};
  for (const char16_t* key : {u"HKLM\\Software\\7-Zip", u"HKCU\\Software\\7-Zip"}) {
    platform::HKEY root;
    String path;
    platform::SplitRootKey(key, root, path);
    platform::TRegistry registry(KEY_READ);
    registry.SetRootKey(root);
    // No such key means no installation recorded there; the next root is still tried.
    if (!registry.OpenKeyReadOnly(path)) continue;
    for (const String& name : values) {
      if (registry.GetDataType(name) != platform::rdString) continue;
      const String folder = registry.ReadString(name);
      if (!folder.empty()) candidates.push_back(IncludeTrailingPathDelimiter(folder) + u"7z.dll");
    }
  }
  // Kept instead of raised at once, because a later candidate may still fit. The first reason
  // wins, as that file was the preferred one.
  String unfit;  // why the first one found does not fit
  for (const String& path : candidates) {
    if (!FileExists(path)) continue;
    const uint16_t machine = PeMachine(path);
    // The architecture is the one test made here; whether the file really is 7-Zip's library shows
    // when Library() looks for CreateObject.
    if (machine == OwnMachine()) return path;
    if (!unfit.empty()) continue;
    const int bits = MachineBits(OwnMachine());
    unfit = MachineBits(machine) == 0
                ? Format(u"Soubor \"%s\" není knihovna pro Windows", {ShortForMessage(path, kPathQuoteLength)})
                : Format(u"Knihovna 7-Zip \"%s\" je %dbitová, tento program je %dbitový a potřebuje %dbitovou 7z.dll",
                         {ShortForMessage(path, kPathQuoteLength), MachineBits(machine), bits, bits});
  }
  if (!unfit.empty()) throw EMFBDBCompressError(unfit);
  throw EMFBDBCompressError(Format(
      u"Knihovna 7-Zip (7z.dll) nebyla nalezena: není ve složce \"%s\" a žádná instalace 7-Zip ji v registru neuvádí",
      {ShortForMessage(ExcludeTrailingPathDelimiter(AModuleDir), kPathQuoteLength)}));
}

// ---- The compressor's operations --------------------------------------------------------

class TMDBJcl7zCompressor::TSevenZip {
 public:
  // The library has no exit code, so 2 is given, the code with which the 7-Zip program reports a
  // fatal error.
  static void Raise(const std::vector<String>& ALines) { RaiseSevenZipError(ALines, 2); }

  static TPercentReporter Reporter(TMDBJcl7zCompressor& AOwner, uint64_t ATotal) {
    // Refers to the compressor without owning it, so the reporter must not outlive the operation
    // it was made for.
    return TPercentReporter([&AOwner](int64_t ADone, int64_t AMax) { AOwner.CompressProgress(ADone, AMax); }, ATotal);
  }

  // The extraction of one entry on a thread of its own, read through the pipe.
  class TEntryReader : public TMDBEntryReader {
   public:
    TEntryReader(String AZipFilename, String AEntryName, String APassword, uint64_t ASize)
        : FSize(ASize), FEntryName(AEntryName) {
      // FEntryName was copied before this point, as the move empties the parameter. The thread
      // owns its strings and shares just this object's members with the reader.
      FThread = std::thread([this, zip = std::move(AZipFilename), entry = std::move(AEntryName),
                             password = std::move(APassword)] {
        // An exception leaving a thread's function would end the process, so it is stored and Read
        // throws it on the caller's thread.
        try {
          TArchive archive;
          OpenArchive(archive, zip, password, &Raise);
          const UINT32 index = archive.Find(entry);
          // Find answers with Count when nothing matches, which is no valid index.
          if (index == archive.Count) throw EMFBDBCompressError(String(SMDBNoFilesToExtract));
          // This reference keeps the pipe alive through the extraction, because the callback
          // borrows its sink without counting.
          TComPtr<TPipeStream> pipe(new TPipeStream(FState));
          // With a sink, neither the folder nor progress is used, hence the empty string and the
          // empty handler.
          Extract(archive, {index}, new TExtractCallback(archive, password, String(), pipe.Get(), TPercentReporter({}, 0)),
                  &Raise);
        } catch (...) {
          FError = std::current_exception();
        }
        // Reached after success and failure alike; otherwise a Read on an empty queue would wait
        // forever. FError is already written when Finished becomes visible under the lock.
        std::lock_guard lock(FState.Lock);
        FState.Finished = true;
        FState.Changed.notify_all();
      });
    }
    ~TEntryReader() override {
      {
        // The thread may be waiting in Write for room. Closed wakes it and makes Write return
        // E_ABORT; without that the join below would hang. The lock ends with this block, since
        // the thread needs it to set Finished.
        std::lock_guard lock(FState.Lock);
        FState.Closed = true;
        FState.Changed.notify_all();
      }
      if (FThread.joinable()) FThread.join();
    }

    // Gives what is queued, which may be less than asked for, and waits only when there is
    // nothing. Zero at the end means that the entry came out whole.
    size_t Read(char* ABuffer, size_t ASize) override {
      std::unique_lock lock(FState.Lock);
      FState.Changed.wait(lock, [&] { return FState.Finished || !FState.Bytes.empty(); });
      // Checked before Finished, so bytes left in the queue when the extraction ended or failed
      // are still delivered.
      if (!FState.Bytes.empty()) {
        const size_t n = std::min(ASize, FState.Bytes.size());
        std::copy_n(FState.Bytes.begin(), n, ABuffer);
        FState.Bytes.erase(FState.Bytes.begin(), FState.Bytes.begin() + static_cast<ptrdiff_t>(n));
        FDone += n;
        // Room has appeared, and a Write waiting for it can go on.
        FState.Changed.notify_all();
        return n;
      }
      lock.unlock();
      // A further Read after the end finds the thread already joined and gives the same answer
      // again, 0 or the exception.
      if (FThread.joinable()) FThread.join();
      if (FError) std::rethrow_exception(FError);
      // Fewer bytes than the listing promised: the entry is not whole.
      if (FDone != FSize) RaiseSevenZipError({u"ERROR: Unexpected end of data : " + FEntryName}, 2);
      return 0;
    }

   private:
    TPipeState FState;
    uint64_t FSize;
    // Counts bytes handed to the caller, not bytes extracted; compared with FSize once the queue
    // is empty.
    uint64_t FDone = 0;
    String FEntryName;
    std::exception_ptr FError;
    std::thread FThread;  // last: it starts once everything it uses is made
  };
};

std::vector<TMDBJcl7zCompressor::TEntry> TMDBJcl7zCompressor::ReadEntries(const String& AZipFilename) {
  TArchive archive;
  OpenArchive(archive, AZipFilename, FPassword, &TSevenZip::Raise);
  std::vector<TEntry> entries;
  for (UINT32 i = 0; i < archive.Count; ++i) {
    TEntry e;
    e.Path = archive.Str(i, kpidPath);
    e.Size = archive.UInt(i, kpidSize);
    const uint64_t attributes = archive.UInt(i, kpidAttrib);
    // Either sign is enough: the handler's own flag or the Windows directory attribute.
    e.Directory = archive.Bool(i, kpidIsDir) || (attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A Unix mode rides in the attributes' high half when bit 15 says so.
    const uint64_t mode = (attributes & 0x8000) ? attributes >> 16 : archive.UInt(i, kpidPosixAttrib);
    // The top four bits of a Unix mode are the file type, and 0xA is a symbolic link. Attributes
    // 0xA1FF8020 have bit 15 set, the mode is then 0xA1FF and the entry counts as a link. Reparse
    // points and entries with a link target count too.
    e.Link = (mode & 0xF000) == 0xA000 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
             !archive.Str(i, kpidSymLink).empty() || !archive.Str(i, kpidHardLink).empty();
    entries.push_back(std::move(e));
  }
  return entries;
}

void TMDBJcl7zCompressor::PackFiles(const TStringList& AFilenames, const String& AZipFilename, int ALevel, uint64_t ATotal) {
  std::vector<TSourceFile> files;
  for (int i = 0; i < AFilenames.Count(); ++i) {
    // The entry gets the bare file name, without folders, as on Linux.
    TSourceFile f{AFilenames[i], ExtractFileName(AFilenames[i])};
    // Sources are examined before the archive is created, so a missing one raises while an
    // existing archive of that name is still untouched.
    if (!::GetFileAttributesExW(Win32::W(f.Path), GetFileExInfoStandard, &f.Data))
      RaiseFileError(kCannotOpen, f.Path, ::GetLastError());
    files.push_back(std::move(f));
  }
  TComPtr<IOutArchive> handler;
  CreateHandler(handler);
  TComPtr<ISetProperties> properties;
  // The level is a setting of the handler, named x as in the program's -mx switch. If the
  // interface is refused, packing goes on at the library's own level. Encryption of the headers is
  // not requested, so names stay readable without the password.
  if (handler->QueryInterface(ISetProperties::IID, properties.Out()) == S_OK) {
    const wchar_t* names[] = {L"x"};
    PROPVARIANT values[1];
    PropVariantInit(&values[0]);
    values[0].vt = VT_UI4;
    values[0].ulVal = static_cast<ULONG>(ALevel);
    properties->SetProperties(names, values, 1);
  }
  TComPtr<TOutFileStream> out(new TOutFileStream);
  if (!out->Create(AZipFilename)) RaiseFileError(kCannotCreate, AZipFilename, ::GetLastError());
  TComPtr<TUpdateCallback> callback(new TUpdateCallback(std::move(files), FPassword, TSevenZip::Reporter(*this, ATotal)));
  // The count comes from AFilenames because the vector has been moved into the callback; both have
  // the same length.
  const HRESULT r = handler->UpdateItems(out.Get(), static_cast<UINT32>(AFilenames.Count()), callback.Get());
  // The specific causes come first: an unreadable source, then a failed write. The library's own
  // code is used when neither explains the failure.
  if (!callback->Failure.empty()) throw EMFBDBCompressError(callback->Failure);
  if (out->FError) RaiseFileError(kCannotCreate, AZipFilename, out->FError);
  if (r != S_OK) TSevenZip::Raise({u"ERROR: " + WindowsErrorText(static_cast<DWORD>(r))});
}

// The unnamed flag for extracting everything has no effect here: the entries listed in AEntries
// decide what is extracted.
void TMDBJcl7zCompressor::UnpackFiles(const String& AZipFilename, const String& ADestDir,
                                      const std::vector<String>& AEntries, bool, uint64_t ATotal) {
  TArchive archive;
  OpenArchive(archive, AZipFilename, FPassword, &TSevenZip::Raise);
  std::vector<UINT32> indices;
  for (const String& path : AEntries) {
    const UINT32 index = archive.Find(path);
    // A path without a file entry is passed over without an error, directories included, since
    // Find does not match them.
    if (index < archive.Count) indices.push_back(index);
  }
  // Extract takes over the new callback. The delimiter is added because GetStream appends the
  // entry's path directly.
  Extract(archive, indices,
          new TExtractCallback(archive, FPassword, IncludeTrailingPathDelimiter(ADestDir), nullptr,
                               TSevenZip::Reporter(*this, ATotal)),
          &TSevenZip::Raise);
}

std::unique_ptr<TMDBEntryReader> TMDBJcl7zCompressor::ReadEntry(const String& AZipFilename, const String& AEntryName,
                                                                uint64_t ASize) {
  // Returns without waiting for the extraction, so a missing archive or a wrong password surfaces
  // at a later Read. The password is passed by value, and the reader does not refer back to this
  // compressor.
  return std::make_unique<TSevenZip::TEntryReader>(AZipFilename, AEntryName, FPassword, ASize);
}
