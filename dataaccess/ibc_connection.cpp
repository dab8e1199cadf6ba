// TIBCConnection and TIBCTransaction over the ISC API.
#include "dataaccess/ibc_connection.h"

#include <algorithm>

#include "dataaccess/ibc_api.h"
#include "dataaccess/ibc_connection_string.h"
#include "dataaccess/ibc_statement.h"

namespace {

template <typename T>
void EraseOne(std::vector<T*>& list, T* item) {
  auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size() + (n == 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

// Server messages name objects in UTF-8 (metadata) or in the connection's character set.
String DecodeMessage(const void* context, std::string_view bytes) {
  auto* codec = static_cast<const TIBCCharsetCodec*>(context);
  if (!codec || codec->IsUtf8() || IsValidUtf8(bytes)) return Utf8ToString(bytes);
  return codec->Decode(bytes);
}

// A text item has a one-byte length: a longer value would be cut, and a cut password or
// name is a different one.
// Longer names are no path any server opens.
constexpr size_t kMaxDatabaseName = 4096;

void AddDpbString(std::string& dpb, char item, const std::string& value, const String& connection,
                  const char16_t* what) {
  if (value.size() > 255)
    throw EIBCError(0, Format(u"Connection \"%s\": the %s is longer than 255 bytes", {connection, what}));
  dpb += item;
  dpb += static_cast<char>(value.size());
  dpb += value;
}

void AddDpbInt(std::string& dpb, char item, uint32_t value) {
  dpb += item;
  dpb += static_cast<char>(4);
  for (int i = 0; i < 4; ++i) dpb += static_cast<char>((value >> (8 * i)) & 0xFF);
}

int64_t ReadLE(const char* p, int len) {
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  if (len > 0 && len < 8 && (v >> (8 * len - 1)) & 1) v |= ~uint64_t(0) << (8 * len);  // sign
  return static_cast<int64_t>(v);
}

// The Firebird transaction parameter block entry of isc_start_multiple.
struct TIBCTEB {
  isc_db_handle* Database;
  long TpbLength;
  const char* Tpb;
};

}  // namespace

// ---------------------------------------------------------------- TIBCConnection

TIBCConnection::TIBCConnection(String name) : Name(std::move(name)) {}

TIBCConnection::~TIBCConnection() {
  Disconnect();
  FInternalTransaction.reset();
  for (TIBCStatement* s : std::vector<TIBCStatement*>(FStatements)) s->ConnectionDestroyed();
  for (TIBCTransaction* t : std::vector<TIBCTransaction*>(FTransactions)) EraseOne(t->FConnections, this);
}

void TIBCConnection::SetDefaultTransaction(TIBCTransaction* transaction) {
  FDefaultTransaction = transaction;
  if (transaction && std::find(transaction->Connections().begin(), transaction->Connections().end(), this) ==
                         transaction->Connections().end())
    transaction->AddConnection(this);
}

TIBCTransaction& TIBCConnection::ActiveDefaultTransaction() {
  if (FDefaultTransaction) return *FDefaultTransaction;
  if (!FInternalTransaction) {
    FInternalTransaction = std::make_unique<TIBCTransaction>(Name + u"_Transaction");
    FInternalTransaction->AddConnection(this);
  }
  return *FInternalTransaction;
}

String TIBCConnection::ConnectionString() const { return FormatConnectionString(Server, Port, Database); }

std::string TIBCConnection::BuildDPB(bool forCreate, const String& defaultCharSet, int pageSize) const {
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  // Every text of the block (and the file name) is UTF-8, whatever the connection's
  // character set: a password with letters beyond ASCII logs in as it was set.
  dpb += static_cast<char>(isc_dpb_utf8_filename);
  dpb += '\0';
  if (!Username.empty()) AddDpbString(dpb, isc_dpb_user_name, StringToUtf8(Username), Name, u"user name");
  if (!Password.empty()) AddDpbString(dpb, isc_dpb_password, StringToUtf8(Password), Name, u"password");
  if (!Role.empty()) AddDpbString(dpb, isc_dpb_sql_role_name, StringToUtf8(Role), Name, u"role");
  AddDpbString(dpb, isc_dpb_lc_ctype, StringToUtf8(CharSet.empty() ? String(u"NONE") : CharSet), Name,
               u"character set");
  AddDpbInt(dpb, isc_dpb_sql_dialect, static_cast<uint32_t>(SQLDialect));
  if (forCreate) {
    if (pageSize > 0) AddDpbInt(dpb, isc_dpb_page_size, static_cast<uint32_t>(pageSize));
    if (!defaultCharSet.empty())
      AddDpbString(dpb, isc_dpb_set_db_charset, StringToUtf8(defaultCharSet), Name, u"character set");
    AddDpbInt(dpb, isc_dpb_set_db_sql_dialect, static_cast<uint32_t>(SQLDialect));
  }
  return dpb;
}

void TIBCConnection::Attach(bool create, const String& defaultCharSet, int pageSize) {
  if (FHandle) return;
  // Without a database the client library would start its embedded engine on nothing.
  if (Trim(Database).empty()) throw EIBCError(0, Format(u"Connection \"%s\" has no database to open", {Name}));
  if (ConnectionString().size() > kMaxDatabaseName)
    throw EIBCError(0, Format(u"Connection \"%s\": the database name is longer than %d characters",
                              {Name, int(kMaxDatabaseName)}));
  FCodec = std::make_unique<TIBCCharsetCodec>(CharSet);
  TIBCClientLibrary& library = TIBCClientLibrary::ForPath(ClientLibrary);
  const TIBCApi& api = library.Load();
  FLibrary = &library;
  std::string dpb = BuildDPB(create, defaultCharSet, pageSize);
  std::string path = StringToUtf8(ConnectionString());
  ISC_STATUS_ARRAY status{};
  isc_db_handle handle = 0;
  ISC_STATUS rc =
      create ? api.isc_create_database(status, 0, path.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data(), 0)
             : api.isc_attach_database(status, 0, path.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data());
  if (rc) {
    if (handle) {
      ISC_STATUS_ARRAY ignored{};
      api.isc_detach_database(ignored, &handle);
    }
    library.RaiseStatus(status, DecodeMessage, FCodec.get());
  }
  FHandle = handle;
  library.AddAttachment(this);
}

void TIBCConnection::Connect() { Attach(false, String(), 0); }

void TIBCConnection::CreateDatabase(const String& defaultCharSet, int pageSize) {
  if (FHandle) throw EIBCError(0, Format(u"Connection \"%s\" is already open", {Name}));
  Attach(true, defaultCharSet, pageSize);
}

void TIBCConnection::DropDatabase() {
  CheckConnected();
  // Statements and transactions must go before the database can.
  for (TIBCStatement* s : std::vector<TIBCStatement*>(FStatements)) s->ConnectionClosing(true);
  for (TIBCTransaction* t : std::vector<TIBCTransaction*>(FTransactions))
    if (t->Active()) t->Close();
  ISC_STATUS_ARRAY status{};
  if (Api().isc_drop_database(status, &FHandle)) RaiseStatus(status);
  FHandle = 0;
  FLibrary->RemoveAttachment(this);
}

void TIBCConnection::Disconnect() noexcept {
  if (FHandle) DropAttachment(true);
}

void TIBCConnection::DropAttachment(bool serverReachable) noexcept {
  for (TIBCStatement* s : std::vector<TIBCStatement*>(FStatements)) s->ConnectionClosing(serverReachable);
  for (TIBCTransaction* t : std::vector<TIBCTransaction*>(FTransactions)) {
    if (!t->Active()) continue;
    if (serverReachable)
      t->Close();
    else
      t->Forget();
  }
  ISC_STATUS_ARRAY status{};
  if (FHandle && FLibrary && FLibrary->Loaded()) Api().isc_detach_database(status, &FHandle);
  FHandle = 0;
  if (FLibrary) FLibrary->RemoveAttachment(this);
}

void TIBCConnection::RaiseStatus(const ISC_STATUS* status) {
  if (!FLibrary) throw EIBCError(status[1], u"Firebird error");
  int code = status[0] == 1 ? static_cast<int>(status[1]) : 0;
  String text = FLibrary->StatusText(status, DecodeMessage, FCodec.get());
  if (text.empty()) text = Format(u"Firebird error %d", {code});
  bool lost = false;
  // Walk the vector: pairs of (kind, value); cstring entries carry a length too.
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    ISC_STATUS kind = p[0];
    if (kind == isc_arg_gds && IsConnectionLostError(p[1])) lost = true;
    p += (kind == isc_arg_cstring) ? 3 : 2;
  }
  if (lost && FHandle) {
    DropAttachment(false);
    text += Format(u"\r\nThe connection to \"%s\" was lost and is closed", {Database});
  }
  throw EIBCError(code, std::move(text));
}

void TIBCConnection::CheckConnected() const {
  if (!FHandle) throw EIBCError(0, Format(u"Connection \"%s\" is not open", {Name}));
}

std::string TIBCConnection::InfoBuffer(char item) {
  CheckConnected();
  std::string buffer(256, '\0');
  for (;;) {
    ISC_STATUS_ARRAY status{};
    if (Api().isc_database_info(status, &FHandle, 1, &item, static_cast<short>(buffer.size()), buffer.data()))
      RaiseStatus(status);
    // Look for a truncation marker among the items returned.
    size_t i = 0;
    bool truncated = false;
    while (i < buffer.size()) {
      unsigned char tag = static_cast<unsigned char>(buffer[i]);
      if (tag == isc_info_end) break;
      if (tag == isc_info_truncated) {
        truncated = true;
        break;
      }
      if (i + 3 > buffer.size()) break;
      i += 3 + static_cast<size_t>(ReadLE(&buffer[i + 1], 2) & 0xFFFF);
    }
    if (!truncated || buffer.size() >= 32000) return buffer;
    buffer.assign(std::min<size_t>(buffer.size() * 4, 32000), '\0');
  }
}

int TIBCConnection::InfoInteger(char item) {
  std::string b = InfoBuffer(item);
  if (b.size() < 3 || b[0] != item) throw EIBCError(0, Format(u"Database information item %d is not available", {int(item)}));
  int len = static_cast<int>(ReadLE(&b[1], 2) & 0xFFFF);
  return static_cast<int>(ReadLE(&b[3], std::min(len, 8)));
}

// The first text of an item made of a count byte and length-prefixed texts.
String TIBCConnection::InfoText(char item) {
  std::string b = InfoBuffer(item);
  if (b.size() < 3 || b[0] != item) return String();
  size_t len = static_cast<size_t>(ReadLE(&b[1], 2) & 0xFFFF);
  if (len < 2 || 3 + len > b.size()) return String();
  size_t textLen = static_cast<unsigned char>(b[4]);
  return Utf8ToString(std::string_view(&b[5], std::min(textLen, len - 2)));
}

std::vector<String> TIBCConnection::AttachedUsers() {
  std::string b = InfoBuffer(static_cast<char>(isc_info_user_names));
  std::vector<String> users;
  size_t i = 0;
  while (i + 3 <= b.size() && static_cast<unsigned char>(b[i]) == isc_info_user_names) {
    size_t len = static_cast<size_t>(ReadLE(&b[i + 1], 2) & 0xFFFF);
    if (len >= 1 && i + 3 + len <= b.size()) {
      size_t nameLen = std::min<size_t>(static_cast<unsigned char>(b[i + 3]), len - 1);
      users.push_back(Utf8ToString(std::string_view(&b[i + 4], nameLen)));
    }
    i += 3 + len;
  }
  return users;
}

int TIBCConnection::ODSMajorVersion() { return InfoInteger(static_cast<char>(isc_info_ods_version)); }
int TIBCConnection::ODSMinorVersion() { return InfoInteger(static_cast<char>(isc_info_ods_minor_version)); }
String TIBCConnection::ServerVersion() { return InfoText(static_cast<char>(isc_info_version)); }
String TIBCConnection::FirebirdVersion() { return InfoText(static_cast<char>(isc_info_firebird_version)); }
int TIBCConnection::PageSize() { return InfoInteger(static_cast<char>(isc_info_page_size)); }
int TIBCConnection::DatabaseSQLDialect() { return InfoInteger(static_cast<char>(isc_info_db_sql_dialect)); }
bool TIBCConnection::ReadOnly() { return InfoInteger(static_cast<char>(isc_info_db_read_only)) != 0; }

void TIBCConnection::GetTableNames(std::vector<String>& list, bool allTables, bool onlyTables) {
  CheckConnected();
  list.clear();
  String sql = u"select trim(RDB$RELATION_NAME) from RDB$RELATIONS where 1 = 1";
  if (!allTables) sql += u" and coalesce(RDB$SYSTEM_FLAG, 0) = 0";
  if (onlyTables) sql += u" and RDB$VIEW_BLR is null";
  sql += u" order by 1";
  TIBCTransaction transaction(Name + u"_Names");
  transaction.ReadOnly = true;
  transaction.AddConnection(this);
  TIBCQuery query(this);
  query.SetTransaction(&transaction);
  query.SetSQL(sql);
  for (query.Open(); !query.Eof(); query.Next()) list.push_back(query.Fields(0).AsString());
}

Variant TIBCConnection::ExecSQL(const String& sql) { return ExecSQL(sql, {}); }

Variant TIBCConnection::ExecSQL(const String& sql, const std::vector<Variant>& params) {
  CheckConnected();
  TIBCSQL statement(this);
  statement.SetSQL(sql);
  for (size_t i = 0; i < params.size() && static_cast<int>(i) < statement.ParamCount(); ++i)
    statement.Params(static_cast<int>(i)).SetValue(params[i]);
  statement.Execute();
  if (statement.FieldCount() > 0) return statement.Fields(0).Value();
  return Variant::Null();
}

void TIBCConnection::AddStatement(TIBCStatement* statement) { FStatements.push_back(statement); }
void TIBCConnection::RemoveStatement(TIBCStatement* statement) noexcept { EraseOne(FStatements, statement); }
void TIBCConnection::AddTransaction(TIBCTransaction* transaction) { FTransactions.push_back(transaction); }
void TIBCConnection::RemoveTransaction(TIBCTransaction* transaction) noexcept {
  EraseOne(FTransactions, transaction);
  if (FDefaultTransaction == transaction) FDefaultTransaction = nullptr;
}

// ---------------------------------------------------------------- TIBCTransaction

TIBCTransaction::TIBCTransaction(String name) : Name(std::move(name)) {}

TIBCTransaction::~TIBCTransaction() {
  Close();
  for (TIBCStatement* s : std::vector<TIBCStatement*>(FStatements)) s->TransactionDestroyed(this);
  for (TIBCConnection* c : FConnections) c->RemoveTransaction(this);
}

void TIBCTransaction::SetDefaultConnection(TIBCConnection* connection) {
  if (!FConnections.empty()) {
    if (FConnections[0] == connection) return;
    RemoveConnection(FConnections[0]);
  }
  if (!connection) return;
  AddConnection(connection);
  std::rotate(FConnections.begin(), FConnections.end() - 1, FConnections.end());
}

void TIBCTransaction::AddConnection(TIBCConnection* connection) {
  if (!connection || std::find(FConnections.begin(), FConnections.end(), connection) != FConnections.end()) return;
  if (Active()) throw EIBCError(0, Format(u"Transaction \"%s\" is active; connections cannot change", {Name}));
  FConnections.push_back(connection);
  connection->AddTransaction(this);
}

void TIBCTransaction::RemoveConnection(TIBCConnection* connection) {
  auto it = std::find(FConnections.begin(), FConnections.end(), connection);
  if (it == FConnections.end()) return;
  Close();
  FConnections.erase(it);
  connection->RemoveTransaction(this);
}

TIBCConnection& TIBCTransaction::FirstConnection() const {
  if (FConnections.empty()) throw EIBCError(0, Format(u"Transaction \"%s\" has no connection", {Name}));
  return *FConnections[0];
}

void TIBCTransaction::Start(bool explicitly) {
  if (Active()) throw EIBCError(0, Format(u"Transaction \"%s\" is already active", {Name}));
  TIBCConnection& first = FirstConnection();
  std::string tpb;
  tpb += static_cast<char>(isc_tpb_version3);
  tpb += static_cast<char>(ReadOnly ? isc_tpb_read : isc_tpb_write);
  tpb += static_cast<char>(isc_tpb_read_committed);
  tpb += static_cast<char>(isc_tpb_rec_version);
  tpb += static_cast<char>(NoWait ? isc_tpb_nowait : isc_tpb_wait);
  std::vector<TIBCTEB> tebs;
  for (TIBCConnection* c : FConnections) {
    c->CheckConnected();
    tebs.push_back({c->HandlePtr(), static_cast<long>(tpb.size()), tpb.data()});
  }
  ISC_STATUS_ARRAY status{};
  isc_tr_handle handle = 0;
  if (first.Api().isc_start_multiple(status, &handle, static_cast<short>(tebs.size()), tebs.data()))
    first.RaiseStatus(status);
  FHandle = handle;
  FExplicit = explicitly;
}

void TIBCTransaction::StartTransaction() { Start(true); }

void TIBCTransaction::EnsureActive() {
  if (!Active()) Start(false);
}

void TIBCTransaction::End(bool commit, bool retaining) {
  if (!Active()) throw EIBCError(0, Format(u"Transaction \"%s\" is not active", {Name}));
  TIBCConnection& first = FirstConnection();
  const TIBCApi& api = first.Api();
  ISC_STATUS_ARRAY status{};
  ISC_STATUS rc = commit ? (retaining ? api.isc_commit_retaining(status, &FHandle)
                                      : api.isc_commit_transaction(status, &FHandle))
                         : (retaining ? api.isc_rollback_retaining(status, &FHandle)
                                      : api.isc_rollback_transaction(status, &FHandle));
  if (rc) first.RaiseStatus(status);
  if (!retaining) {
    FHandle = 0;
    FExplicit = false;
    CursorsClosed();
  }
}

void TIBCTransaction::Commit() { End(true, false); }
void TIBCTransaction::CommitRetaining() { End(true, true); }
void TIBCTransaction::Rollback() { End(false, false); }
void TIBCTransaction::RollbackRetaining() { End(false, true); }

void TIBCTransaction::Close() noexcept {
  if (!Active()) return;
  bool commit = DefaultCloseAction == taCommit || DefaultCloseAction == taCommitRetaining;
  try {
    End(commit, false);
    return;
  } catch (...) {
  }
  if (commit && Active()) {
    try {
      End(false, false);
      return;
    } catch (...) {
    }
  }
  Forget();
}

void TIBCTransaction::Forget() noexcept {
  FHandle = 0;
  FExplicit = false;
  CursorsClosed();
}

void TIBCTransaction::CursorsClosed() noexcept {
  for (TIBCStatement* s : std::vector<TIBCStatement*>(FStatements)) s->TransactionEnded(this);
}

void TIBCTransaction::AddStatement(TIBCStatement* statement) { FStatements.push_back(statement); }
void TIBCTransaction::RemoveStatement(TIBCStatement* statement) noexcept { EraseOne(FStatements, statement); }

bool TIBCTransaction::HasOpenCursors() const {
  for (TIBCStatement* s : FStatements)
    if (s->FCursorTransaction == this) return true;
  return false;
}
