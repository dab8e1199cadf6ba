// Service manager components over isc_service_attach/start/query.
#include "dataaccess/ibc_services.h"

#include <chrono>
#include <thread>

#include "dataaccess/ibc_api.h"
#include "rtl/scope_guard.h"

namespace {

void AddByte(std::string& spb, char item) { spb += item; }

// The calls take a block's length in 16 bits: a longer block would reach the server wrapped,
// as another, shorter block.
unsigned short BlockLength(const std::string& block) {
  if (block.size() > 65535)
    throw EIBCError(0, u"The service parameter block is longer than 65535 bytes");
  return static_cast<unsigned short>(block.size());
}

// Items carry their length in one byte (attach) or two (actions); a longer value is refused
// rather than cut, since a cut name or password is another one.
void CheckItemLength(const std::string& value, size_t limit) {
  if (value.size() > limit)
    throw EIBCError(0, Format(u"A service parameter is longer than %d bytes", {static_cast<int64_t>(limit)}));
}

void AddString1(std::string& spb, char item, const std::string& value) {
  CheckItemLength(value, kIBCLoginTextLimit);
  spb += item;
  spb += static_cast<char>(value.size());
  spb += value;
}

void AddString2(std::string& spb, char item, const std::string& value) {
  CheckItemLength(value, 65535);
  spb += item;
  spb += static_cast<char>(value.size() & 0xFF);
  spb += static_cast<char>((value.size() >> 8) & 0xFF);
  spb += value;
}

void AddInt(std::string& spb, char item, uint32_t value) {
  spb += item;
  for (int i = 0; i < 4; ++i) spb += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ReadLE(const char* p, int len) {
  uint32_t v = 0;
  for (int i = 0; i < len; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

String DecodeUtf8(const void*, std::string_view bytes) { return Utf8ToString(bytes); }

}  // namespace

TIBCService::~TIBCService() { Detach(); }

void TIBCService::Attach() {
  if (FHandle) return;
  TIBCClientLibrary& library = TIBCClientLibrary::ForPath(ClientLibrary);
  const TIBCApi& api = library.Load();
  FLibrary = &library;
  const String name = Address(u"service_mgr");
  std::string spb;
  AddByte(spb, isc_spb_version);
  AddByte(spb, isc_spb_current_version);
  AddString1(spb, isc_spb_utf8_filename, std::string());  // every text of this session is UTF-8
  if (!Username.empty()) AddString1(spb, isc_spb_user_name, StringToUtf8(Username));
  if (!Password.empty()) AddString1(spb, isc_spb_password, StringToUtf8(Password));
  std::string service = StringToUtf8(name);
  ISC_STATUS_ARRAY status{};
  isc_svc_handle handle = 0;
  if (api.isc_service_attach(status, BlockLength(service), service.c_str(), &handle, BlockLength(spb), spb.data())) {
    if (handle) {
      ISC_STATUS_ARRAY ignored{};
      api.isc_service_detach(ignored, &handle);
    }
    RaiseStatus(status);
  }
  FHandle = handle;
}

String TIBCService::Address(const String& target) const {
  if (SameText(Protocol, u"Local")) return target;
  String name = Server.empty() ? String(u"localhost") : Server;
  if (!Port.empty() && Port != u"3050") name += u"/" + Port;
  return name + u":" + target;
}

void TIBCService::Detach() noexcept {
  if (!FHandle) return;
  if (FLibrary && FLibrary->Loaded()) {
    ISC_STATUS_ARRAY ignored{};
    Api().isc_service_detach(ignored, &FHandle);
  }
  FHandle = 0;
}

void TIBCService::CheckActive() const {
  if (!FHandle) throw EIBCError(0, Format(u"Service \"%s\" is not attached", {Name}));
}

void TIBCService::RaiseStatus(const ISC_STATUS* status) const {
  if (!FLibrary) throw EIBCError(static_cast<int>(status[1]), u"Firebird service error");
  FLibrary->RaiseStatus(status, DecodeUtf8, nullptr);
}

void TIBCService::Start(const std::string& spb) {
  CheckActive();
  ISC_STATUS_ARRAY status{};
  if (Api().isc_service_start(status, &FHandle, nullptr, BlockLength(spb), spb.data()))
    RaiseStatus(status);
}

std::string TIBCService::Query(char item, int bufferSize) { return Query(std::string(), std::string(1, item), bufferSize); }

std::string TIBCService::Query(const std::string& send, const std::string& items, int bufferSize) {
  CheckActive();
  std::string buffer(static_cast<size_t>(bufferSize), '\0');
  ISC_STATUS_ARRAY status{};
  if (Api().isc_service_query(status, &FHandle, nullptr, static_cast<unsigned short>(send.size()),
                              send.empty() ? nullptr : send.data(), static_cast<unsigned short>(items.size()),
                              items.data(), static_cast<unsigned short>(buffer.size()), buffer.data()))
    RaiseStatus(status);
  return buffer;
}

bool TIBCService::IsServiceRunning() {
  std::string b = Query(static_cast<char>(isc_info_svc_running), 16);
  if (static_cast<unsigned char>(b[0]) != isc_info_svc_running) return false;
  return ReadLE(&b[1], 4) != 0;
}

String TIBCService::NextOutputLine(bool& eof) {
  if (eof) return String();
  std::string b;
  {
    TOnFailure done([&eof] { eof = true; });  // the service reported its failure; nothing more will come
    b = Query(static_cast<char>(isc_info_svc_line));
  }
  if (static_cast<unsigned char>(b[0]) != isc_info_svc_line) {
    eof = true;
    return String();
  }
  size_t len = ReadLE(&b[1], 2);
  if (len == 0) {
    eof = true;
    return String();
  }
  return Utf8ToString(std::string_view(&b[3], std::min(len, b.size() - 3)));
}

// ---------------------------------------------------------------- backup

void TIBCBackupService::ServiceStart() {
  if (Database.empty()) throw EIBCError(0, Format(u"Service \"%s\": no database given", {Name}));
  if (BackupFile.empty()) throw EIBCError(0, Format(u"Service \"%s\": no backup file given", {Name}));
  std::string spb;
  AddByte(spb, isc_action_svc_backup);
  AddString2(spb, isc_spb_dbname, StringToUtf8(Trim(Database)));
  for (const String& file : BackupFile) AddString2(spb, isc_spb_bkp_file, StringToUtf8(Trim(file)));
  uint32_t flags = 0;
  if (NoGarbageCollect) flags |= isc_spb_bkp_no_garbage_collect;
  AddInt(spb, isc_spb_options, flags);
  if (Verbose) AddByte(spb, isc_spb_verbose);
  Start(spb);
  FEof = false;
}

// ---------------------------------------------------------------- restore

void TIBCRestoreService::ServiceStart() {
  if (BackupFile.empty() && !StdinReader) throw EIBCError(0, Format(u"Service \"%s\": no backup file given", {Name}));
  if (Database.empty()) throw EIBCError(0, Format(u"Service \"%s\": no database given", {Name}));
  std::string spb;
  AddByte(spb, isc_action_svc_restore);
  if (StdinReader)
    AddString2(spb, isc_spb_bkp_file, "stdin");
  else
    for (const String& file : BackupFile) AddString2(spb, isc_spb_bkp_file, StringToUtf8(Trim(file)));
  for (const String& db : Database) AddString2(spb, isc_spb_dbname, StringToUtf8(Trim(db)));
  if (PageSize > 0) AddInt(spb, isc_spb_res_page_size, static_cast<uint32_t>(PageSize));
  uint32_t flags = 0;
  auto has = [&](TIBCRestoreOption o) { return (Options & RestoreOption(o)) != 0; };
  if (has(roDeactivateIndexes)) flags |= isc_spb_res_deactivate_idx;
  if (has(roNoShadow)) flags |= isc_spb_res_no_shadow;
  if (has(roNoValidityCheck)) flags |= isc_spb_res_no_validity;
  if (has(roOneRelationAtATime)) flags |= isc_spb_res_one_at_a_time;
  if (has(roReplace)) flags |= isc_spb_res_replace;
  if (has(roCreateNewDB) || !has(roReplace)) flags |= isc_spb_res_create;
  if (has(roUseAllSpace)) flags |= isc_spb_res_use_all_space;
  if (has(roMetadataOnly)) flags |= isc_spb_res_metadata_only;
  AddInt(spb, isc_spb_options, flags);
  if (!FixFssCharset.empty()) {
    if (has(roFixFssData)) AddString2(spb, isc_spb_res_fix_fss_data, StringToUtf8(FixFssCharset));
    if (has(roFixFssMetadata)) AddString2(spb, isc_spb_res_fix_fss_metadata, StringToUtf8(FixFssCharset));
  }
  if (Verbose) AddByte(spb, isc_spb_verbose);
  Start(spb);
  FEof = false;
  FStdinRequest = 0;
  FStdinEnded = false;
}

String TIBCRestoreService::GetNextLine() {
  if (FEof) return String();
  if (StdinReader) return NextLineFeedingStdin();
  return NextOutputLine(FEof);
}

// Each query asks for a line and for the server's need of data, and carries the data the
// previous answer asked for (never more: the server refuses that). A timeout of a second
// keeps a query from waiting for a line while the server waits for data.
String TIBCRestoreService::NextLineFeedingStdin() {
  constexpr uint32_t kMaxChunk = 65000;  // the send block's length is 16 bits
  const std::string items{static_cast<char>(isc_info_svc_stdin), static_cast<char>(isc_info_svc_line)};
  std::string chunk;
  for (;;) {
    std::string send;
    AddByte(send, isc_info_svc_timeout);
    AddByte(send, 4);
    AddByte(send, 0);
    for (int i = 0; i < 4; ++i) AddByte(send, static_cast<char>(i == 0 ? 1 : 0));
    if (FStdinRequest > 0) {
      chunk.resize(std::min(FStdinRequest, kMaxChunk));
      // After the end of the backup, an empty item tells the server so.
      const size_t got = FStdinEnded ? 0 : StdinReader(chunk.data(), chunk.size());
      if (got == 0) FStdinEnded = true;
      chunk.resize(got);
      AddString2(send, isc_info_svc_line, chunk);
      FStdinRequest = 0;
    }
    AddByte(send, isc_info_end);
    std::string b;
    {
      TOnFailure done([this] { FEof = true; });
      b = Query(send, items, 16384);
    }
    bool waiting = false, haveLine = false;
    String line;
    size_t p = 0;
    while (p < b.size() && static_cast<unsigned char>(b[p]) != isc_info_end) {
      const unsigned char item = static_cast<unsigned char>(b[p++]);
      if (item == isc_info_svc_stdin && p + 4 <= b.size()) {
        FStdinRequest = ReadLE(&b[p], 4);
        p += 4;
      } else if (item == isc_info_svc_line && p + 2 <= b.size()) {
        const size_t len = std::min<size_t>(ReadLE(&b[p], 2), b.size() - p - 2);
        if (len > 0) {
          line = Utf8ToString(std::string_view(&b[p + 2], len));
          haveLine = true;
        }
        p += 2 + len;
      } else if (item == isc_info_svc_timeout || item == isc_info_data_not_ready || item == isc_info_truncated) {
        waiting = true;
      } else {
        break;
      }
    }
    if (haveLine) return line;
    if (FStdinRequest == 0 && !waiting) {
      FEof = true;
      return String();
    }
  }
}

TIBCDatabaseProbe TIBCRestoreService::ProbeDatabaseFile(const String& path) {
  CheckActive();
  std::string dpb;
  AddByte(dpb, isc_dpb_version1);
  AddString1(dpb, isc_dpb_utf8_filename, std::string());
  if (!Username.empty()) AddString1(dpb, isc_dpb_user_name, StringToUtf8(Username));
  if (!Password.empty()) AddString1(dpb, isc_dpb_password, StringToUtf8(Password));
  AddString1(dpb, isc_dpb_no_db_triggers, std::string(1, '\1'));  // only a look: nothing of the database runs
  const std::string name = StringToUtf8(Address(Trim(path)));
  ISC_STATUS_ARRAY status{};
  isc_db_handle handle = 0;
  if (Api().isc_attach_database(status, static_cast<short>(name.size()), name.c_str(), &handle,
                                static_cast<short>(dpb.size()), dpb.data()) == 0) {
    ISC_STATUS_ARRAY ignored{};
    Api().isc_detach_database(ignored, &handle);
    return {dfkDatabase, String()};
  }
  // Not a database: the server says so, or it opened the file and could not read a
  // database header from it (too short, a folder). A file it cannot open is no verdict.
  TIBCDatabaseProbe probe;
  for (const ISC_STATUS* v = status; *v != isc_arg_end;) {
    const ISC_STATUS kind = *v++;
    if (kind == isc_arg_gds && *v == isc_bad_db_format) probe.Kind = dfkNotDatabase;
    if (kind == isc_arg_gds && *v == isc_io_error && v[1] == isc_arg_string &&
        std::string_view(reinterpret_cast<const char*>(v[2])) == "read")
      probe.Kind = dfkNotDatabase;
    v += kind == isc_arg_cstring ? 2 : 1;
  }
  const String text = FLibrary->StatusText(status, DecodeUtf8, nullptr);
  probe.Reason = text.substr(0, text.find(u"\r\n"));
  return probe;
}

// ---------------------------------------------------------------- security

void TIBCSecurityService::RunUserAction(char action, bool withDetails) {
  std::string spb;
  AddByte(spb, action);
  AddString2(spb, isc_spb_sec_username, StringToUtf8(UserInfo.UserName));
  if (withDetails) {
    if (!UserInfo.Password.empty()) {
      const std::string password = StringToUtf8(UserInfo.Password);
      // A password no login can carry would lock the user out.
      if (password.size() > kIBCLoginTextLimit)
        throw EIBCError(0, Format(u"A user's password is longer than %d bytes and could never log in",
                                  {static_cast<int64_t>(kIBCLoginTextLimit)}));
      AddString2(spb, isc_spb_sec_password, password);
    }
    AddString2(spb, isc_spb_sec_firstname, StringToUtf8(UserInfo.FirstName));
    AddString2(spb, isc_spb_sec_middlename, StringToUtf8(UserInfo.MiddleName));
    AddString2(spb, isc_spb_sec_lastname, StringToUtf8(UserInfo.LastName));
  }
  // The action's outcome (and its error) arrives from the start or the output queries.
  try {
    Start(spb);
    for (;;) {
      std::string b = Query(static_cast<char>(isc_info_svc_line), 1024);
      if (static_cast<unsigned char>(b[0]) != isc_info_svc_line || ReadLE(&b[1], 2) == 0) break;
    }
  } catch (...) {
    // After a failed action the server keeps the attachment busy; a fresh one is free.
    Detach();
    try {
      Attach();
    } catch (...) {
    }
    throw;
  }
  WaitWhileRunning();
}

void TIBCService::WaitWhileRunning() noexcept {
  try {
    while (IsServiceRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } catch (...) {
  }
}

void TIBCSecurityService::AddUser() { RunUserAction(isc_action_svc_add_user, true); }
void TIBCSecurityService::ModifyUser() { RunUserAction(isc_action_svc_modify_user, true); }
void TIBCSecurityService::DeleteUser() { RunUserAction(isc_action_svc_delete_user, false); }

std::vector<TIBCUserInfo> TIBCSecurityService::DisplayUsers() {
  std::string spb;
  AddByte(spb, isc_action_svc_display_user);
  Start(spb);
  std::string data;
  for (;;) {
    std::string b = Query(static_cast<char>(isc_info_svc_get_users), 65000);
    if (static_cast<unsigned char>(b[0]) != isc_info_svc_get_users) break;
    size_t len = ReadLE(&b[1], 2);
    if (len == 0) break;
    data.append(b, 3, std::min(len, b.size() - 3));
  }
  WaitWhileRunning();
  std::vector<TIBCUserInfo> users;
  size_t i = 0;
  while (i < data.size()) {
    char tag = data[i++];
    if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
      if (i + 4 > data.size()) break;
      int value = static_cast<int>(ReadLE(&data[i], 4));
      i += 4;
      if (!users.empty() && tag == isc_spb_sec_userid) users.back().UserID = value;
      if (!users.empty() && tag == isc_spb_sec_groupid) users.back().GroupID = value;
      continue;
    }
    if (i + 2 > data.size()) break;
    size_t len = ReadLE(&data[i], 2);
    i += 2;
    if (i + len > data.size()) break;
    String text = Utf8ToString(std::string_view(&data[i], len));
    i += len;
    switch (tag) {
      case isc_spb_sec_username:
        users.emplace_back();
        users.back().UserName = text;
        break;
      case isc_spb_sec_firstname:
        if (!users.empty()) users.back().FirstName = text;
        break;
      case isc_spb_sec_middlename:
        if (!users.empty()) users.back().MiddleName = text;
        break;
      case isc_spb_sec_lastname:
        if (!users.empty()) users.back().LastName = text;
        break;
      default:
        break;  // other items (admin flag, ...) are skipped by their length
    }
  }
  return users;
}
