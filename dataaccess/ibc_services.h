// The server's service manager: TIBCBackupService and TIBCRestoreService (backup into and
// restore from backup files, with the verbose output line by line) and TIBCSecurityService
// (server users).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dataaccess/ibc_client.h"
#include "rtl/ustring.h"

// The most bytes (UTF-8) of a text the client's login blocks carry: a user name or a
// password beyond it can never log in.
constexpr size_t kIBCLoginTextLimit = 255;

// Restore options, bit n = member n (a 16-bit set).
enum TIBCRestoreOption : uint16_t {
  roDeactivateIndexes = 0,
  roNoShadow = 1,
  roNoValidityCheck = 2,
  roOneRelationAtATime = 3,
  roReplace = 4,
  roCreateNewDB = 5,
  roUseAllSpace = 6,
  roValidationCheck = 7,  // no service flag on Firebird 3; ignored
  roMetadataOnly = 8,
  roFixFssData = 9,
  roFixFssMetadata = 10,
};
using TIBCRestoreOptions = uint16_t;
constexpr TIBCRestoreOptions RestoreOption(TIBCRestoreOption o) { return static_cast<TIBCRestoreOptions>(1u << o); }

// One attachment to a server's service manager. Detaches on destruction; never throws there.
class TIBCService {
 public:
  explicit TIBCService(String name = String()) : Name(std::move(name)) {}
  virtual ~TIBCService();
  TIBCService(const TIBCService&) = delete;
  TIBCService& operator=(const TIBCService&) = delete;

  String Name;
  String ClientLibrary;  // empty = the system's libfbclient
  String Protocol = u"TCP";
  String Server;         // empty = localhost
  String Port;           // empty or "3050" = the default port
  String Username;
  String Password;
  bool LoginPrompt = false;

  // Attaches to "<server>[/port]:service_mgr"; server errors raise EIBCError.
  void Attach();
  void Detach() noexcept;
  bool Active() const { return FHandle != 0; }
  // True while the last started action still runs.
  bool IsServiceRunning();
  // Polls IsServiceRunning every 100 ms until the action has ended.
  void WaitWhileRunning() noexcept;

 protected:
  void CheckActive() const;
  void Start(const std::string& spb);
  // Raw answer of one query item (the buffer after the item byte and 2-byte length
  // are left in place; the caller parses).
  std::string Query(char item, int bufferSize = 8192);
  // The same with a send block and several items.
  std::string Query(const std::string& send, const std::string& items, int bufferSize);
  // How the client addresses something on this server: "<server>[/port]:<target>", or the
  // target alone for the local protocol.
  String Address(const String& target) const;
  [[noreturn]] void RaiseStatus(const TIBCStatusWord* status) const;
  const TIBCApi& Api() const { return FLibrary->Api(); }
  // The next line of a started action's output; eof turns true after the last one, and
  // also when the query raises the action's failure.
  String NextOutputLine(bool& eof);

  TIBCHandle FHandle = 0;
  TIBCClientLibrary* FLibrary = nullptr;
};

class TIBCBackupService : public TIBCService {
 public:
  using TIBCService::TIBCService;

  String Database;                 // path or alias, as the server sees it
  std::vector<String> BackupFile;  // one or more backup files, as the server sees them
  // The server's garbage collection stays off while the database is read, so the backup
  // writes nothing into it.
  bool NoGarbageCollect = false;
  bool Verbose = false;

  // Starts the backup; then read GetNextLine until Eof. A failed backup raises EIBCError
  // from GetNextLine with the server's message.
  void ServiceStart();
  bool Eof() const { return FEof; }
  String GetNextLine() { return NextOutputLine(FEof); }

 private:
  bool FEof = true;
};

// What the server finds at a database path.
enum TIBCDatabaseFileKind {
  dfkDatabase,     // a database it opens
  dfkNotDatabase,  // a file it opens and reads, but no database
  dfkOther,        // nothing there, or nothing it may open, or no verdict
};
struct TIBCDatabaseProbe {
  TIBCDatabaseFileKind Kind = dfkOther;
  String Reason;  // the server's first line when it refused
};

class TIBCRestoreService : public TIBCService {
 public:
  using TIBCService::TIBCService;

  std::vector<String> BackupFile;  // one or more backup files, in order
  std::vector<String> Database;    // the database (paths as the server sees them)
  TIBCRestoreOptions Options = RestoreOption(roCreateNewDB);
  int PageSize = 0;                // 0 = as in the backup
  bool Verbose = false;
  String FixFssCharset;            // for roFixFssData / roFixFssMetadata
  // Set: the backup reaches the server through the service's standard input instead of
  // BackupFile ("stdin" as its backup file), and GetNextLine answers the server's requests
  // for data from it: up to size bytes into buffer, 0 at the end of the backup.
  std::function<size_t(char* buffer, size_t size)> StdinReader;

  // Starts the restore; then read GetNextLine until Eof. A failed restore raises
  // EIBCError from GetNextLine with the server's message.
  void ServiceStart();
  bool Eof() const { return FEof; }
  String GetNextLine();

  // Attaches to the database as the server sees the path, with the service's login, and
  // detaches at once: what is there. Needs Attach first.
  TIBCDatabaseProbe ProbeDatabaseFile(const String& path);

 private:
  String NextLineFeedingStdin();

  bool FEof = true;
  uint32_t FStdinRequest = 0;  // bytes the server asked for and has not got yet
  bool FStdinEnded = false;
};

struct TIBCUserInfo {
  String UserName;
  String Password;
  String FirstName;
  String MiddleName;
  String LastName;
  int UserID = 0;
  int GroupID = 0;
};

class TIBCSecurityService : public TIBCService {
 public:
  using TIBCService::TIBCService;

  TIBCUserInfo UserInfo;  // the user AddUser/ModifyUser/DeleteUser act on

  // Each starts the action and waits for it to finish.
  void AddUser();
  void ModifyUser();
  void DeleteUser();
  // Every user of the security database.
  std::vector<TIBCUserInfo> DisplayUsers();

 private:
  void RunUserAction(char action, bool withDetails);
};
