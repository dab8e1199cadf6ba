// The Firebird client library, loaded by path at run time, and EIBCError, the one error
// type of the access layer.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/sysutils.h"

// The client API's handle and status types, named here without its header so that
// ibase.h stays inside this folder (ibc_api.h checks they are the same types).
// FB_API_HANDLE: a 32-bit number in 64-bit programs, a pointer in 32-bit ones (the i686
// Windows build).
using TIBCHandle = std::conditional_t<sizeof(void*) == 8, unsigned int, void*>;
using TIBCStatusWord = intptr_t;              // ISC_STATUS
using TIBCStatusVector = TIBCStatusWord[20];  // ISC_STATUS_ARRAY
using TIBCQuad = struct GDS_QUAD_t;           // ISC_QUAD
struct TIBCApi;                               // the entry points, in ibc_api.h

// A failure reported by the client library or the server: ErrorCode is the first code of
// the status vector (335544472 for a refused login), 0 for failures of our own.
class EIBCError : public Exception {
 public:
  EIBCError(int errorCode, String message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char16_t* ClassName() const override { return u"EIBCError"; }
  int ErrorCode;
};

class TIBCConnection;

// One object per library path for the whole process. Load() happens on first use;
// Unload() detaches every connection still attached through it, shuts the client down
// and unloads it, so the library file (and the databases it had open) are free.
class TIBCClientLibrary {
 public:
  // The library object for this path (created on first request, never freed).
  static TIBCClientLibrary& ForPath(const String& path);
  // The library object for this path if one was ever requested, else null.
  static TIBCClientLibrary* Find(const String& path);

  ~TIBCClientLibrary();
  TIBCClientLibrary(const TIBCClientLibrary&) = delete;
  TIBCClientLibrary& operator=(const TIBCClientLibrary&) = delete;

  const String& Path() const { return FPath; }
  bool Loaded() const;
  // Loads the library when not loaded yet; raises EIBCError with the loader's message.
  const TIBCApi& Load();
  // The entry points; the library must be loaded.
  const TIBCApi& Api() const { return *FApi; }
  void Unload() noexcept;

  // Connections register while attached so Unload can detach them first. Objects of
  // other paths that name the same file are unloaded together (the client is one).
  void AddAttachment(TIBCConnection* connection);
  void RemoveAttachment(TIBCConnection* connection) noexcept;

  // Raises EIBCError from a failed status vector; messageDecoder turns the client's
  // bytes into text (the connection's character set), null meaning UTF-8.
  using TDecoder = String (*)(const void* context, std::string_view bytes);
  [[noreturn]] void RaiseStatus(const TIBCStatusWord* status, TDecoder decoder = nullptr,
                                const void* context = nullptr) const;
  // The interpreted message lines of a status vector, joined by CR LF.
  String StatusText(const TIBCStatusWord* status, TDecoder decoder = nullptr,
                    const void* context = nullptr) const;

 private:
  explicit TIBCClientLibrary(String path);

  String FPath;
  void* FHandle = nullptr;
  std::unique_ptr<TIBCApi> FApi;
  std::vector<TIBCConnection*> FAttachments;
  mutable std::recursive_mutex FLock;
};

// True when a status code means the attachment is gone (network error, shutdown, killed).
bool IsConnectionLostError(TIBCStatusWord code);
