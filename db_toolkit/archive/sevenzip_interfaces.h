// The COM interfaces of 7-Zip's library 7z.dll that the .7z compressor uses (Windows only):
// our own declarations of its vtables, in their order, with its interface ids
// {23170F69-40C1-278A-0000-00gg00nn0000} (group gg, number nn) and its property ids.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include <cstdint>

namespace sevenzip {

// Describes the binary contract with 7z.dll: interface ids, vtable layouts, property ids and
// result codes. The library's handler objects are called through IInArchive, IOutArchive and
// ISetProperties, while the stream and callback interfaces are implemented on our side and called
// by the library. Base interfaces put their methods first in the vtable, so both the inheritance
// and the order of the declarations are part of the layout. Changing either makes calls land in
// the wrong method without any compile error.
constexpr GUID InterfaceId(uint8_t AGroup, uint8_t ANumber) {
  // InterfaceId(6, 0x60) gives {23170F69-40C1-278A-0000-000600600000}, the id of IInArchive.
  return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, AGroup, 0, ANumber, 0, 0}};
}
// The handler class of the 7z format (format id 7).
constexpr GUID CLSID_7zFormat{0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};

// CreateObject, the library's one export we call.
using TCreateObject = HRESULT(WINAPI*)(const GUID* AClassId, const GUID* AInterfaceId, void** AObject);

struct ISequentialInStream : IUnknown {
  static constexpr GUID IID = InterfaceId(3, 0x01);
  // May deliver fewer bytes than asked for. S_OK with zero bytes processed tells the library that
  // the stream has ended.
  virtual HRESULT STDMETHODCALLTYPE Read(void* AData, UINT32 ASize, UINT32* AProcessed) = 0;
};
struct ISequentialOutStream : IUnknown {
  static constexpr GUID IID = InterfaceId(3, 0x02);
  // AProcessed may be null, and may come back smaller than ASize, so the count and not the result
  // says how much was taken.
  virtual HRESULT STDMETHODCALLTYPE Write(const void* AData, UINT32 ASize, UINT32* AProcessed) = 0;
};
struct IInStream : ISequentialInStream {
  static constexpr GUID IID = InterfaceId(3, 0x03);
  // AOrigin is 0 for the start, 1 for the current position and 2 for the end. ANewPosition may be
  // null.
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 AOffset, UINT32 AOrigin, UINT64* ANewPosition) = 0;
};
struct IOutStream : ISequentialOutStream {
  static constexpr GUID IID = InterfaceId(3, 0x04);
  virtual HRESULT STDMETHODCALLTYPE Seek(INT64 AOffset, UINT32 AOrigin, UINT64* ANewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(UINT64 ANewSize) = 0;
};
struct IProgress : IUnknown {
  static constexpr GUID IID = InterfaceId(0, 0x05);
  virtual HRESULT STDMETHODCALLTYPE SetTotal(UINT64 ATotal) = 0;
  // The value comes by pointer and may be null, so an implementation checks it before reading.
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* AValue) = 0;
};
struct ICryptoGetTextPassword : IUnknown {
  static constexpr GUID IID = InterfaceId(5, 0x10);
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword(BSTR* APassword) = 0;
};
struct ICryptoGetTextPassword2 : IUnknown {
  static constexpr GUID IID = InterfaceId(5, 0x11);
  // Zero in ADefined means that no password is set. The library frees the returned string, so it
  // must be a fresh BSTR.
  virtual HRESULT STDMETHODCALLTYPE CryptoGetTextPassword2(INT32* ADefined, BSTR* APassword) = 0;
};
struct ISetProperties : IUnknown {
  static constexpr GUID IID = InterfaceId(6, 0x03);
  // ANames and AValues run in parallel: the value at an index belongs to the name at the same
  // index, ACount of each.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(const wchar_t* const* ANames, const PROPVARIANT* AValues,
                                                  UINT32 ACount) = 0;
};
struct IArchiveOpenCallback : IUnknown {
  static constexpr GUID IID = InterfaceId(6, 0x10);
  virtual HRESULT STDMETHODCALLTYPE SetTotal(const UINT64* AFiles, const UINT64* ABytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCompleted(const UINT64* AFiles, const UINT64* ABytes) = 0;
};
// For an item the library calls GetStream, then PrepareOperation, then SetOperationResult. The
// later two carry no index, so an implementation has to remember the one from GetStream.
struct IArchiveExtractCallback : IProgress {
  static constexpr GUID IID = InterfaceId(6, 0x20);
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 AIndex, ISequentialOutStream** AStream, INT32 AAskMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareOperation(INT32 AAskMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 AResult) = 0;
};
struct IInArchive : IUnknown {
  static constexpr GUID IID = InterfaceId(6, 0x60);
  // S_FALSE, which passes a SUCCEEDED test, means the stream is not an archive of this format.
  // AMaxCheckStart limits how far into the stream the signature is searched for.
  virtual HRESULT STDMETHODCALLTYPE Open(IInStream* AStream, const UINT64* AMaxCheckStart, IArchiveOpenCallback* ACallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfItems(UINT32* ACount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 AIndex, PROPID AProp, PROPVARIANT* AValue) = 0;
  // AIndices must be in ascending order. A nonzero ATestMode decodes the items without extracting
  // them.
  virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* AIndices, UINT32 ACount, INT32 ATestMode,
                                            IArchiveExtractCallback* ACallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchiveProperty(PROPID AProp, PROPVARIANT* AValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfProperties(UINT32* ACount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyInfo(UINT32 AIndex, BSTR* AName, PROPID* AProp, VARTYPE* AType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNumberOfArchiveProperties(UINT32* ACount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArchivePropertyInfo(UINT32 AIndex, BSTR* AName, PROPID* AProp, VARTYPE* AType) = 0;
};
struct IArchiveUpdateCallback : IProgress {
  static constexpr GUID IID = InterfaceId(6, 0x80);
  // AIndexInArchive refers to an item of an existing archive being updated; -1 means there is
  // none.
  virtual HRESULT STDMETHODCALLTYPE GetUpdateItemInfo(UINT32 AIndex, INT32* ANewData, INT32* ANewProps,
                                                      UINT32* AIndexInArchive) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperty(UINT32 AIndex, PROPID AProp, PROPVARIANT* AValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStream(UINT32 AIndex, ISequentialInStream** AStream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOperationResult(INT32 AResult) = 0;
};
struct IOutArchive : IUnknown {
  static constexpr GUID IID = InterfaceId(6, 0xA0);
  virtual HRESULT STDMETHODCALLTYPE UpdateItems(ISequentialOutStream* AStream, UINT32 ACount,
                                                IArchiveUpdateCallback* ACallback) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFileTimeType(UINT32* AType) = 0;
};

// Item and archive properties.
enum : PROPID {
  // The numbers are the library's own and have gaps. The PROPID base lets them be passed to
  // GetProperty without a cast.
  kpidPath = 3,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidAttrib = 9,
  kpidMTime = 12,
  kpidEncrypted = 15,
  kpidIsAnti = 21,
  kpidPosixAttrib = 53,
  kpidSymLink = 54,
  kpidErrorFlags = 71,
  kpidHardLink = 90,
};

// What Extract asks of a stream, and how an item came out.
enum : INT32 { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };
enum : INT32 {
  // The rest count up from here to 9 for kResultWrongPassword, so a name inserted between them
  // would shift the meaning of those below.
  kResultOK = 0,
  kResultUnsupportedMethod,
  kResultDataError,
  kResultCRCError,
  kResultUnavailable,
  kResultUnexpectedEnd,
  kResultDataAfterEnd,
  kResultIsNotArc,
  kResultHeadersError,
  kResultWrongPassword,
};

}  // namespace sevenzip
