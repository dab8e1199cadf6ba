// The restore of a database through the server's service manager in a worker thread: an
// archive's backup streams from the decompressor into the server (a backup split into
// volumes is first unpacked into a folder only the server's account may read), the
// server's verbose output travels to the caller's progress callback line by line, and the
// caller's thread stays responsive.
#pragma once

#include <memory>

#include "dataaccess/ibdac.h"
#include "db_toolkit/UMDBUtilsIntf.h"
#include "db_toolkit/UMIBDACBaseThread.h"

RTL_DECLARE_EXCEPTION(EMFBDBServiceError, Exception);

class TMIBDACBackupStream;

// A worker bound to a connection that drives one server service; only one per connection.
class TMIBDACCustomServiceThread : public TMIBDACConnectionThread {
  MIBDAC_THREAD_CLASS(TMIBDACCustomServiceThread)

 public:
  TMIBDACCustomServiceThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress);
  ~TMIBDACCustomServiceThread() override;  // the service goes after the worker has ended

 protected:
  void BeforeRegistration() override;

  std::unique_ptr<TIBCService> FService;
};

class TMIBDACRestoreServiceThread : public TMIBDACCustomServiceThread {
  MIBDAC_THREAD_CLASS(TMIBDACRestoreServiceThread)

 public:
  // Creates the restore service for the connection's server and login and attaches it
  // (a refused login or an unreachable server fails here, before any worker runs).
  TMIBDACRestoreServiceThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress);
  ~TMIBDACRestoreServiceThread() override;

  TIBCRestoreService& DBService() { return static_cast<TIBCRestoreService&>(*FService); }

  String FBackupFilename;                // a backup file, or an archive with FCompressor
  TIntfPtr<IMDBCompressor> FCompressor;  // none for a plain backup file

 protected:
  void Execute() override;

 private:
  // With replace: the server must find a database at the target, or nothing it can read;
  // a file of another kind is not overwritten.
  void CheckReplaceTarget();
  // The archive holds something to restore, each name once.
  void CheckArchiveEntries(const TStringList& ANames);
  // One entry: streamed to the server through the service's standard input.
  void PrepareStream(const String& AEntryName);
  // Several entries (the volumes of one backup): extracted into a work folder the server's
  // account alone may read.
  void PrepareExtractedFiles(String& AWorkDir);
  // The extracted files must be plain files inside the work folder, and the volumes of
  // one backup in order.
  void CheckExtractedFiles(const String& AWorkDir, const TStringList& AFiles);
  // The restored database must open before the restore counts as done.
  void CheckRestoredDatabase();
  // Drops what a restore that created the database left of it.
  void DropPartialDatabase() noexcept;

  std::unique_ptr<TMIBDACBackupStream> FStream;  // the backup while the server reads it

  std::unique_ptr<TIBCConnection> FCheckConnection;  // the connection's settings, not connected
};

// Hands the connection's server, client library and login to the service, and for a
// restore its database.
void AssignConnectionToService(TIBCService& AService, const TIBCConnection& AConnection);

// Closes a connected connection first (taking its page size when APageSize < 1), then
// RunRestoreService.
void RestoreFromBackup(TIBCConnection& AConnection, const String& AUserName, const String& ABackupFile,
                       TIBCRestoreOptions AOptions, IMDBCompressor* ACompressor, IMDBProgress* ACBProgress,
                       int32_t APageSize, const String& AFixFssCharset);
// The login check (the login dialog when the connection has no password for AUserName),
// then the worker, waited for while the caller's messages are processed; its error is
// raised here.
void RunRestoreService(TIBCConnection& AConnection, const String& AUserName, const String& ABackupFile,
                       TIBCRestoreOptions AOptions, IMDBCompressor* ACompressor, IMDBProgress* ACBProgress,
                       int32_t APageSize, const String& AFixFssCharset);
