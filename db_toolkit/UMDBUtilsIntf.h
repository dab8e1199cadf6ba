// The toolkit's shared interfaces: the progress protocol (IMDBProgress and its kinds), the
// reference-counted base object, and the archive compressor with its registry of classes
// by archive extension.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>

#include "rtl/classes.h"
#include "rtl/sysutils.h"
#include "rtl/variant.h"

// ---- Interfaces and their references ---------------------------------------------------

// The base of every interface: reference counting. An object decides whether it counts
// (TMDBInterfacedObject) or lives by its owner (answers -1 both ways).
class IInterface {
 public:
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;
  virtual ~IInterface() = default;
};

// A counted reference to an interface (Delphi's interface variable).
template <class T>
class TIntfPtr {
 public:
  TIntfPtr() = default;
  TIntfPtr(T* p) : FPtr(p) {  // implicit, as an interface assignment is
    if (FPtr) FPtr->_AddRef();
  }
  TIntfPtr(const TIntfPtr& other) : TIntfPtr(other.FPtr) {}
  TIntfPtr(TIntfPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
  ~TIntfPtr() { Reset(); }
  TIntfPtr& operator=(TIntfPtr other) noexcept {
    std::swap(FPtr, other.FPtr);
    return *this;
  }
  void Reset() {
    if (T* p = std::exchange(FPtr, nullptr)) p->_Release();
  }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  T& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }

 private:
  T* FPtr = nullptr;
};

// A plain object implementing the base interface with optional reference counting: with
// counting it frees itself when the last reference goes; without, its creator frees it.
class TMDBInterfacedObject : public virtual IInterface {
 public:
  explicit TMDBInterfacedObject(bool AUseRefCount) : FUseRefCount(AUseRefCount) {}
  int32_t _AddRef() override;
  int32_t _Release() override;
  int32_t RefCount() const { return FRefCount; }
  bool UseRefCount() const { return FUseRefCount; }

 private:
  std::atomic<int32_t> FRefCount{0};
  bool FUseRefCount;
};

// ---- Progress ---------------------------------------------------------------------------

// Kinds up to pkMsgProgress may be queued and delivered late; from pkShowProgressBar on they
// are delivered at once. The order is significant.
enum TMDBProgressKind : uint8_t {
  pkMsg = 0,             // a line of text; data 0
  pkProgress = 1,        // data: percentage (64-bit), text: the progress text
  pkMsgProgress = 2,     // a log line that is also a step of progress; data 0
  pkShowProgressBar = 3, // data: Boolean, show or hide the progress display
  pkError = 4,           // text: the error; data 0
  pkDone = 5,
  pkPrepareDestSQL = 6,
  pkGetCanAbort = 7,
  pkSetCanAbort = 8,     // data: Boolean, whether the running operation can be cancelled
};

class IMDBProgress : public virtual IInterface {
 public:
  // True when the user has cancelled.
  virtual bool IsAborted() = 0;
  // Shows one notification; false asks the running operation to stop.
  virtual bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg) = 0;
};

// True without a callback, else the callback's answer.
bool CBShowProgress(IMDBProgress* ACBProgress, TMDBProgressKind AKind, const Variant& AData, const String& AMsg);
// Tells the callback, when there is one, whether the operation can be cancelled.
void CBSetCanAbort(IMDBProgress* ACBProgress, bool ACanAbort);

// ---- Compressors ------------------------------------------------------------------------

RTL_DECLARE_EXCEPTION(EMFBDBCompressError, Exception);

class TMDBCompressor;

// A class reference of the registry: the class's archive extension and its constructor.
struct TMDBCompressorClassRec {
  const char16_t* ClassName;
  String (*GetArchiveExt)();
  TMDBCompressor* (*Create)(bool AUseRefCount);
};
using TMDBCompressorClass = const TMDBCompressorClassRec*;

// Streams of the stream operations: positioned at 0 before and after.
using TMDBStream = std::iostream;

// One archive entry read as its original bytes, decrypted and decompressed as it is read:
// nothing of it is written anywhere on the way.
class TMDBEntryReader {
 public:
  virtual ~TMDBEntryReader() = default;
  // Up to ASize bytes; 0 at the end, once the whole entry has been checked (size, checksum).
  virtual size_t Read(char* ABuffer, size_t ASize) = 0;
};

class IMDBCompressor : public virtual IInterface {
 public:
  // Packs the files (full names) into the archive under their names without folders; an
  // existing archive is replaced.
  virtual void CompressFiles(const TStringList& AFilenames, const String& AZipFilename) = 0;
  // Packs ASrc as one entry (empty name: "stream") of an archive written to ADest.
  virtual void CompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) = 0;
  virtual void CancelOperation() = 0;
  virtual bool GetAborted() = 0;
  // The names of the archive's entries; their number.
  virtual int32_t GetArchiveFilenames(const String& AZipFilename, TStringList* AFileList) = 0;
  virtual bool CanAbort() = 0;
  virtual IMDBProgress* GetCBProgress() = 0;
  virtual String GetCompressType() = 0;
  // Extracts the entries matching the masks (none: all) into ADestDir; AFileList receives
  // the destination paths. Answers their number.
  virtual int32_t ExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                               const TStringList* AFileMask) = 0;
  virtual void ExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) = 0;
  // The entry AEntryName of the archive file as a reader; progress is reported against the
  // entry's size as it is read.
  virtual std::unique_ptr<TMDBEntryReader> OpenEntryReader(const String& AZipFilename, const String& AEntryName) = 0;
  virtual void SetCBProgress(IMDBProgress* AValue) = 0;
  // Never logged, shown or read back.
  virtual void SetPassword(const String& AValue) = 0;
};

// The frame every compressor shares: argument checks, progress texts, cancellation, and
// the registry of compressor classes.
class TMDBCompressor : public TMDBInterfacedObject, public IMDBCompressor {
 public:
  explicit TMDBCompressor(bool AUseRefCount);
  ~TMDBCompressor() override;

  // Registry.
  static void RegisterCompressor(TMDBCompressorClass AClass);
  template <class T>
  static void RegisterCompressor() {
    RegisterCompressor(&T::ClassType);
  }
  // The first registered class whose extension equals AExt (dot included) without regard
  // to case; none, or the registry message when ARaiseError.
  static TMDBCompressorClass GetCompressorClassForArchiveExt(const String& AExt, bool ARaiseError);
  static TMDBCompressor* CreateCompressorForExt(const String& AExt, bool AUseRefCount);
  // "*" any run of characters, "?" one; empty, "*" and "*.*" match everything.
  static bool IsFileNameMatch(const String& AFileName, const String& AMask, bool ACaseSensitive);
  static bool IsFileNameMatch(const String& AFileName, const TStringList& AMasks, bool ACaseSensitive);

  // IMDBCompressor.
  void CompressFiles(const TStringList& AFilenames, const String& AZipFilename) override;
  void CompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  void CancelOperation() override;
  bool GetAborted() override { return FAborted; }
  bool CanAbort() override { return true; }
  IMDBProgress* GetCBProgress() override { return FCBProgress.Get(); }
  int32_t ExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                       const TStringList* AFileMask) override;
  void ExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) override;
  std::unique_ptr<TMDBEntryReader> OpenEntryReader(const String& AZipFilename, const String& AEntryName) override;
  void SetCBProgress(IMDBProgress* AValue) override { FCBProgress = AValue; }

  // Raises "Soubor \"%s\" neexistuje" for the first name that is not an existing file, and
  // the folder or not-a-regular-file message for one that is something else.
  void CheckFilesExist(const TStringList& AList);
  // The callback's answer (true without one); a refusal of a message or progress cancels.
  bool ShowProgress(TMDBProgressKind AKind, const Variant& AData, const String& AMsg);

 protected:
  virtual void CheckAborted();
  virtual void ResetOperation() { FAborted = false; }
  virtual void DoCompressFiles(const TStringList& AFilenames, const String& AZipFilename) = 0;
  virtual void DoCompressStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) = 0;
  virtual int32_t DoExtractFiles(const String& AZipFilename, const String& ADestDir, TStringList* AFileList,
                                 const TStringList* AFileMask) = 0;
  virtual void DoExtractStream(TMDBStream& ASrc, TMDBStream& ADest, const String& AFilename) = 0;
  // The concrete reader of the entry; ASize receives the entry's original size.
  virtual std::unique_ptr<TMDBEntryReader> DoOpenEntryReader(const String& AZipFilename, const String& AEntryName,
                                                             uint64_t& ASize) = 0;

  std::atomic<bool> FAborted{false};
  String FCurrentProgressMsg;
  TIntfPtr<IMDBProgress> FCBProgress;

 private:
  class TEntryProgressReader;
};

// Whatever the path names must be a regular file (links followed) before it is opened: a
// FIFO or a device would block the reader, a folder is no archive. Raises
// EMFBDBCompressError naming the path; a missing one only when AMustExist.
void CheckRegularFile(const String& AFileName, bool AMustExist);

// The registered classes in registration order (the built-in compressors first).
std::vector<TMDBCompressorClass> RegisteredCompressors();

// The user's temporary folder without a trailing delimiter.
String GetTempDir();
