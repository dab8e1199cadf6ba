// The Firebird client library, loaded by path at run time, and EIBCError, the one error
// type of the access layer.
#pragma once

#include <ibase.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/sysutils.h"

// A failure reported by the client library or the server: ErrorCode is the first code of
// the status vector (335544472 for a refused login), 0 for failures of our own.
class EIBCError : public Exception {
 public:
  EIBCError(int errorCode, String message) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char16_t* ClassName() const override { return u"EIBCError"; }
  int ErrorCode;
};

// The ISC entry points the layer calls, resolved from one loaded library.
struct TIBCApi {
#define IBC_API_ENTRY(name) decltype(&::name) name = nullptr;
  IBC_API_ENTRY(isc_attach_database)
  IBC_API_ENTRY(isc_create_database)
  IBC_API_ENTRY(isc_detach_database)
  IBC_API_ENTRY(isc_drop_database)
  IBC_API_ENTRY(isc_database_info)
  IBC_API_ENTRY(isc_start_multiple)
  IBC_API_ENTRY(isc_commit_transaction)
  IBC_API_ENTRY(isc_commit_retaining)
  IBC_API_ENTRY(isc_rollback_transaction)
  IBC_API_ENTRY(isc_rollback_retaining)
  IBC_API_ENTRY(isc_dsql_allocate_statement)
  IBC_API_ENTRY(isc_dsql_prepare)
  IBC_API_ENTRY(isc_dsql_describe)
  IBC_API_ENTRY(isc_dsql_describe_bind)
  IBC_API_ENTRY(isc_dsql_execute)
  IBC_API_ENTRY(isc_dsql_execute2)
  IBC_API_ENTRY(isc_dsql_fetch)
  IBC_API_ENTRY(isc_dsql_free_statement)
  IBC_API_ENTRY(isc_dsql_sql_info)
  IBC_API_ENTRY(isc_dsql_execute_immediate)
  IBC_API_ENTRY(isc_open_blob2)
  IBC_API_ENTRY(isc_create_blob2)
  IBC_API_ENTRY(isc_get_segment)
  IBC_API_ENTRY(isc_put_segment)
  IBC_API_ENTRY(isc_close_blob)
  IBC_API_ENTRY(isc_cancel_blob)
  IBC_API_ENTRY(isc_service_attach)
  IBC_API_ENTRY(isc_service_detach)
  IBC_API_ENTRY(isc_service_start)
  IBC_API_ENTRY(isc_service_query)
  IBC_API_ENTRY(fb_interpret)
  IBC_API_ENTRY(fb_shutdown)  // optional: older clients lack it
#undef IBC_API_ENTRY
};

class TIBCConnection;

// One object per library path for the whole process. Load() happens on first use;
// Unload() detaches every connection still attached through it, shuts the client down
// and dlcloses it, so the library file (and the databases it had open) are free.
class TIBCClientLibrary {
 public:
  // The library object for this path (created on first request, never freed).
  static TIBCClientLibrary& ForPath(const String& path);
  // The library object for this path if one was ever requested, else null.
  static TIBCClientLibrary* Find(const String& path);

  TIBCClientLibrary(const TIBCClientLibrary&) = delete;
  TIBCClientLibrary& operator=(const TIBCClientLibrary&) = delete;

  const String& Path() const { return FPath; }
  bool Loaded() const;
  // Loads the library when not loaded yet; raises EIBCError with the loader's message.
  const TIBCApi& Load();
  // The entry points; the library must be loaded.
  const TIBCApi& Api() const { return FApi; }
  void Unload() noexcept;

  // Connections register while attached so Unload can detach them first. Objects of
  // other paths that name the same file are unloaded together (the client is one).
  void AddAttachment(TIBCConnection* connection);
  void RemoveAttachment(TIBCConnection* connection) noexcept;

  // Raises EIBCError from a failed status vector; messageDecoder turns the client's
  // bytes into text (the connection's character set), null meaning UTF-8.
  using TDecoder = String (*)(const void* context, std::string_view bytes);
  [[noreturn]] void RaiseStatus(const ISC_STATUS* status, TDecoder decoder = nullptr,
                                const void* context = nullptr) const;
  // The interpreted message lines of a status vector, joined by CR LF.
  String StatusText(const ISC_STATUS* status, TDecoder decoder = nullptr,
                    const void* context = nullptr) const;

 private:
  explicit TIBCClientLibrary(String path) : FPath(std::move(path)) {}

  String FPath;
  void* FHandle = nullptr;
  TIBCApi FApi;
  std::vector<TIBCConnection*> FAttachments;
  mutable std::recursive_mutex FLock;
};

// True when a status code means the attachment is gone (network error, shutdown, killed).
bool IsConnectionLostError(ISC_STATUS code);
