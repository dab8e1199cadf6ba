// TIBCConnection and TIBCTransaction: one attachment to a Firebird database and the
// transactions over one or more attachments.
#pragma once

#include <memory>
#include <vector>

#include "dataaccess/ibc_charset.h"
#include "dataaccess/ibc_client.h"
#include "rtl/ustring.h"
#include "rtl/variant.h"

class TIBCTransaction;
class TIBCStatement;

// What happens to an active transaction when it is closed without an explicit end
// (its connection disconnects or it is destroyed).
enum TIBCCloseAction { taCommit, taRollback, taCommitRetaining, taRollbackRetaining };

class TIBCConnection {
 public:
  explicit TIBCConnection(String name = String());
  ~TIBCConnection();  // disconnects; never throws
  TIBCConnection(const TIBCConnection&) = delete;
  TIBCConnection& operator=(const TIBCConnection&) = delete;

  // The component name the toolkit puts in front of its messages.
  String Name;

  // Settings, read when connecting. With Server empty, Database is the connection text as
  // given ("localhost:/path/db.fdb", an alias, a local path); otherwise Server, Port (when
  // not the default 3050) and Database make "server/port:database".
  String Database;
  String Username;
  String Password;
  String Role;
  String CharSet;        // "WIN1250", "UTF8", ...; empty = NONE
  String ClientLibrary;  // path of the client library; empty = the system's libfbclient
  String Port;
  String Protocol = u"TCP";
  String Server;
  int SQLDialect = 3;
  bool LoginPrompt = false;   // there is no interactive login here; kept as a setting
  // Data type mapping rule: BLOB SUB_TYPE TEXT fields are reported as string fields of
  // TextBlobSize characters instead of memos. Their values are strings either way.
  bool TextBlobsAsStrings = false;
  int TextBlobSize = 10000;

  // The transaction statements use when they name none. Not owned. When null the
  // connection uses an internal transaction of its own.
  TIBCTransaction* DefaultTransaction() const { return FDefaultTransaction; }
  void SetDefaultTransaction(TIBCTransaction* transaction);
  // DefaultTransaction, or the internal one.
  TIBCTransaction& ActiveDefaultTransaction();

  void Connect();
  // Ends open statements and transactions (each by its default close action) and
  // detaches. Never throws.
  void Disconnect() noexcept;
  bool Connected() const { return FHandle != 0; }
  void SetConnected(bool value) { value ? Connect() : Disconnect(); }

  // Creates the database named by the settings (page size 0 = server default) and stays
  // attached to it; defaultCharSet empty = NONE.
  void CreateDatabase(const String& defaultCharSet = String(), int pageSize = 0);
  // Drops the attached database and disconnects.
  void DropDatabase();

  // Database information.
  std::vector<String> AttachedUsers();  // one entry per attachment, this one included
  int ODSMajorVersion();
  int ODSMinorVersion();
  String ServerVersion();    // isc_info_version text, e.g. "LI-V3.0.11.33637 Firebird 3.0"
  String FirebirdVersion();  // isc_info_firebird_version text; empty when not Firebird
  int PageSize();
  int DatabaseSQLDialect();
  bool ReadOnly();

  // Names of relations in name order: user tables, plus system ones and views on request.
  void GetTableNames(std::vector<String>& list, bool allTables = false, bool onlyTables = false);
  // Executes one statement in the default transaction (committed after unless the
  // transaction was started explicitly); returns the value of the first output field
  // when the statement has one, else Null.
  Variant ExecSQL(const String& sql);
  Variant ExecSQL(const String& sql, const std::vector<Variant>& params);

  // The client library this connection is attached through; null when never connected.
  TIBCClientLibrary* Library() const { return FLibrary; }
  // Used by statements and transactions.
  TIBCHandle* HandlePtr() { return &FHandle; }
  const TIBCApi& Api() const { return FLibrary->Api(); }
  const TIBCCharsetCodec& Codec() const { return *FCodec; }
  // Raises the status as EIBCError; a lost attachment is dropped first so the
  // connection reads as closed afterwards.
  [[noreturn]] void RaiseStatus(const TIBCStatusWord* status);
  void Check(const TIBCStatusWord* status) {
    if (status[0] == 1 && status[1] != 0) RaiseStatus(status);
  }
  void CheckConnected() const;

  // Registration of the objects that hold handles of this attachment.
  void AddStatement(TIBCStatement* statement);
  void RemoveStatement(TIBCStatement* statement) noexcept;
  void AddTransaction(TIBCTransaction* transaction);
  void RemoveTransaction(TIBCTransaction* transaction) noexcept;

 private:
  friend class TIBCClientLibrary;
  std::string InfoBuffer(char item);
  int InfoInteger(char item);
  String InfoText(char item);
  std::string BuildDPB(bool forCreate, const String& defaultCharSet, int pageSize) const;
  String ConnectionString() const;
  void Attach(bool create, const String& defaultCharSet, int pageSize);
  // Drops every handle without talking to the server beyond best-effort releases.
  void DropAttachment(bool serverReachable) noexcept;

  TIBCHandle FHandle = 0;
  TIBCClientLibrary* FLibrary = nullptr;
  std::unique_ptr<TIBCCharsetCodec> FCodec;
  TIBCTransaction* FDefaultTransaction = nullptr;
  std::unique_ptr<TIBCTransaction> FInternalTransaction;
  std::vector<TIBCStatement*> FStatements;
  std::vector<TIBCTransaction*> FTransactions;
};

class TIBCTransaction {
 public:
  explicit TIBCTransaction(String name = String());
  ~TIBCTransaction();  // ends an active transaction by DefaultCloseAction; never throws
  TIBCTransaction(const TIBCTransaction&) = delete;
  TIBCTransaction& operator=(const TIBCTransaction&) = delete;

  String Name;
  TIBCCloseAction DefaultCloseAction = taRollback;
  bool ReadOnly = false;
  bool NoWait = false;

  // The first connection; setting it replaces the first entry of Connections.
  TIBCConnection* DefaultConnection() const { return FConnections.empty() ? nullptr : FConnections[0]; }
  void SetDefaultConnection(TIBCConnection* connection);
  void AddConnection(TIBCConnection* connection);
  void RemoveConnection(TIBCConnection* connection);
  const std::vector<TIBCConnection*>& Connections() const { return FConnections; }
  int ConnectionsCount() const { return static_cast<int>(FConnections.size()); }

  void StartTransaction();
  void Commit();
  void CommitRetaining();
  void Rollback();
  void RollbackRetaining();
  bool Active() const { return FHandle != 0; }
  // True when started by StartTransaction rather than implicitly by a statement.
  bool StartedExplicitly() const { return FExplicit; }

  // Used by statements: starts the transaction implicitly when not active.
  void EnsureActive();
  TIBCHandle* HandlePtr() { return &FHandle; }
  void AddStatement(TIBCStatement* statement);
  void RemoveStatement(TIBCStatement* statement) noexcept;
  bool HasOpenCursors() const;
  // Ends the transaction by DefaultCloseAction (rollback when that fails). Never throws.
  void Close() noexcept;

 private:
  friend class TIBCConnection;
  void Start(bool explicitly);
  void End(bool commit, bool retaining);
  void CursorsClosed() noexcept;
  void Forget() noexcept;  // the attachment went away: drop the handle
  TIBCConnection& FirstConnection() const;

  TIBCHandle FHandle = 0;
  bool FExplicit = false;
  std::vector<TIBCConnection*> FConnections;
  std::vector<TIBCStatement*> FStatements;
};
