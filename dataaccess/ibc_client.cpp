// Loading and unloading the client library; status vectors to EIBCError.
#include "dataaccess/ibc_client.h"

#include <algorithm>
#include <map>

#include "dataaccess/ibc_api.h"
#include "dataaccess/ibc_connection.h"
#include "platform/module.h"

namespace {

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

std::map<String, std::unique_ptr<TIBCClientLibrary>>& Registry() {
  static std::map<String, std::unique_ptr<TIBCClientLibrary>> registry;
  return registry;
}

// The client library the system finds when no path is given.
#if defined(_WIN32)
constexpr const char16_t* kDefaultClientLibrary = u"fbclient.dll";
#else
constexpr const char16_t* kDefaultClientLibrary = u"libfbclient.so.2";
#endif

template <typename F>
void Resolve(void* handle, F& target, const char* name, std::vector<std::string>& missing) {
  target = reinterpret_cast<F>(platform::GetModuleSymbol(handle, name));
  if (!target) missing.emplace_back(name);
}

String DecodeUtf8(const void*, std::string_view bytes) { return Utf8ToString(bytes); }

}  // namespace

TIBCClientLibrary::TIBCClientLibrary(String path) : FPath(std::move(path)), FApi(std::make_unique<TIBCApi>()) {}

TIBCClientLibrary::~TIBCClientLibrary() = default;

TIBCClientLibrary& TIBCClientLibrary::ForPath(const String& path) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& slot = Registry()[path];
  if (!slot) slot.reset(new TIBCClientLibrary(path));
  return *slot;
}

TIBCClientLibrary* TIBCClientLibrary::Find(const String& path) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = Registry().find(path);
  return it == Registry().end() ? nullptr : it->second.get();
}

bool TIBCClientLibrary::Loaded() const {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FHandle != nullptr;
}

const TIBCApi& TIBCClientLibrary::Load() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FHandle) return *FApi;
  const String file = FPath.empty() ? String(kDefaultClientLibrary) : FPath;
  String why;
  void* handle = platform::LoadModule(file, why);
  if (!handle) {
    throw EIBCError(0, Format(u"Cannot load client library \"%s\":%s%s",
                              {ShortForMessage(file, kPathQuoteLength), String(u"\r\n"),
                               ShortForMessage(why, 2 * kPathQuoteLength)}));
  }
  TIBCApi api;
  std::vector<std::string> missing;
#define IBC_RESOLVE(name) Resolve(handle, api.name, #name, missing);
  IBC_RESOLVE(isc_attach_database)
  IBC_RESOLVE(isc_create_database)
  IBC_RESOLVE(isc_detach_database)
  IBC_RESOLVE(isc_drop_database)
  IBC_RESOLVE(isc_database_info)
  IBC_RESOLVE(isc_start_multiple)
  IBC_RESOLVE(isc_commit_transaction)
  IBC_RESOLVE(isc_commit_retaining)
  IBC_RESOLVE(isc_rollback_transaction)
  IBC_RESOLVE(isc_rollback_retaining)
  IBC_RESOLVE(isc_dsql_allocate_statement)
  IBC_RESOLVE(isc_dsql_prepare)
  IBC_RESOLVE(isc_dsql_describe)
  IBC_RESOLVE(isc_dsql_describe_bind)
  IBC_RESOLVE(isc_dsql_execute)
  IBC_RESOLVE(isc_dsql_execute2)
  IBC_RESOLVE(isc_dsql_fetch)
  IBC_RESOLVE(isc_dsql_free_statement)
  IBC_RESOLVE(isc_dsql_sql_info)
  IBC_RESOLVE(isc_dsql_execute_immediate)
  IBC_RESOLVE(isc_open_blob2)
  IBC_RESOLVE(isc_create_blob2)
  IBC_RESOLVE(isc_get_segment)
  IBC_RESOLVE(isc_put_segment)
  IBC_RESOLVE(isc_close_blob)
  IBC_RESOLVE(isc_cancel_blob)
  IBC_RESOLVE(isc_service_attach)
  IBC_RESOLVE(isc_service_detach)
  IBC_RESOLVE(isc_service_start)
  IBC_RESOLVE(isc_service_query)
  IBC_RESOLVE(fb_interpret)
#undef IBC_RESOLVE
  api.fb_shutdown = reinterpret_cast<decltype(api.fb_shutdown)>(platform::GetModuleSymbol(handle, "fb_shutdown"));
  if (!missing.empty()) {
    platform::UnloadModule(handle);
    String names;
    for (const auto& m : missing) names += (names.empty() ? u"" : u", ") + Utf8ToString(m);
    throw EIBCError(0, Format(u"\"%s\" is not a Firebird client library (missing %s)",
                              {ShortForMessage(file, kPathQuoteLength), names}));
  }
  *FApi = api;
  FHandle = handle;
  return *FApi;
}

void TIBCClientLibrary::Unload() noexcept {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FHandle) return;
  // fb_shutdown ends the client for the whole process, so every object that loaded the
  // same file under another path (the loader gave it the same handle) is unloaded with it.
  std::vector<TIBCClientLibrary*> same;
  {
    std::lock_guard<std::mutex> registryGuard(RegistryLock());
    for (auto& entry : Registry())
      if (entry.second.get() != this && entry.second->FHandle == FHandle) same.push_back(entry.second.get());
  }
  same.push_back(this);
  // Detach what is still attached; each connection removes itself from the list.
  for (TIBCClientLibrary* library : same)
    while (!library->FAttachments.empty()) library->FAttachments.back()->Disconnect();
  if (FApi->fb_shutdown) FApi->fb_shutdown(0, fb_shutrsn_app_stopped);
  for (TIBCClientLibrary* library : same) {
    platform::UnloadModule(library->FHandle);
    library->FHandle = nullptr;
    *library->FApi = TIBCApi();
  }
}

void TIBCClientLibrary::AddAttachment(TIBCConnection* connection) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FAttachments.push_back(connection);
}

void TIBCClientLibrary::RemoveAttachment(TIBCConnection* connection) noexcept {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FAttachments.erase(std::remove(FAttachments.begin(), FAttachments.end(), connection), FAttachments.end());
}

String TIBCClientLibrary::StatusText(const ISC_STATUS* status, TDecoder decoder, const void* context) const {
  if (!decoder) decoder = DecodeUtf8;
  String text;
  char buffer[1024];
  const ISC_STATUS* p = status;
  while (FApi->fb_interpret && FApi->fb_interpret(buffer, sizeof buffer, &p) > 0) {
    if (!text.empty()) text += u"\r\n";
    text += decoder(context, buffer);
  }
  return text;
}

void TIBCClientLibrary::RaiseStatus(const ISC_STATUS* status, TDecoder decoder, const void* context) const {
  int code = status[0] == 1 ? static_cast<int>(status[1]) : 0;
  String text = StatusText(status, decoder, context);
  if (text.empty()) text = Format(u"Firebird error %d", {code});
  throw EIBCError(code, std::move(text));
}

bool IsConnectionLostError(TIBCStatusWord code) {
  switch (code) {
    case 335544721:  // isc_network_error: unable to complete network request
    case 335544726:  // isc_net_read_err
    case 335544727:  // isc_net_write_err
    case 335544741:  // isc_lost_db_connection
    case 335544648:  // isc_conn_lost
    case 335544856:  // isc_att_shutdown: connection shutdown
    case 335544528:  // isc_shutdown: database shut down
    case 335544324:  // isc_bad_db_handle
      return true;
    default:
      return false;
  }
}
