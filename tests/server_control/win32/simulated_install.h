// A simulated Firebird (or InterBase) installation on a Windows machine: a root folder with
// the stand-in server and guardian (tools/fbsim/win32) under the names the installation
// uses, firebird.conf and aliases.conf, the root in the system's registry (32-bit view)
// and, on request, the two services as the installation's instsvc makes them. Everything
// goes again when the object does: the processes started from the folder, the services
// it created or that point into it, the registry values it or the code under test wrote
// (put back as they were), and the folder.
//
// The services and registry keys have the fixed names of a real installation, so only one
// object may live at a time, and never on a machine with Firebird installed: the object
// refuses to replace a service that does not point into a simulated installation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rtl/ustring.h"

struct TSimulatedInstallOptions {
  // 2: Firebird (fbserver.exe, fbguard.exe); 1: InterBase (ibserver.exe, ibguard.exe);
  // 0: no server program at all.
  int Kind = 2;
  bool Guardian = true;    // the guardian program beside the server
  bool Services = false;   // server on demand, guardian automatic ("instsvc install -g -auto")
  bool Registered = true;  // the root in the registry key of its kind
  // aliases.conf as written; no file when empty.
  std::string AliasConf = "# Aliases of this server\r\n\r\nemployee = C:\\db\\employee.fdb\r\nDB=C:\\db\\app.fdb\r\n";
  // The root's folder name below the temporary folder; a blank on purpose.
  std::string FolderName = "Firebird 3";
};

class TSimulatedInstall {
 public:
  explicit TSimulatedInstall(const TSimulatedInstallOptions& options = {});
  ~TSimulatedInstall();
  TSimulatedInstall(const TSimulatedInstall&) = delete;
  TSimulatedInstall& operator=(const TSimulatedInstall&) = delete;

  // The root folder, without a trailing delimiter; the registry holds it with one, as the
  // installation's instreg writes it.
  const String& Root() const { return FRoot; }
  String RegisteredRoot() const;
  String Bin(const String& file) const { return FRoot + u"\\bin\\" + file; }
  String AliasConf() const { return FRoot + u"\\aliases.conf"; }
  // The folder that holds the root: room for other files of a test.
  const String& Dir() const { return FDir; }

  // Stops the services and ends every process started from the folder.
  void EndEverything();

 private:
  void Build(const TSimulatedInstallOptions& options);
  void Remove();
  struct TState;
  std::unique_ptr<TState> FState;
  String FDir;
  String FRoot;
};

// Makes a simulated installation with the options; keep the result alive while the code
// under test works on it.
std::unique_ptr<TSimulatedInstall> MakeSimulatedInstall(const TSimulatedInstallOptions& options = {});
