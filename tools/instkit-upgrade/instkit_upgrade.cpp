// instkit-upgrade: what an upgrade will do to a database (plan), and the upgrade tried on a
// copy of it (try), for installer authors.
#include <iostream>
#include <string>
#include <vector>

#include "tools/console_support/console_support.h"
#include "tools/instkit-upgrade/upgrade_tool.h"

namespace {

const char* kUsage =
    "usage: instkit-upgrade plan [--sql] --user USER [--password-stdin] [--client LIBRARY] DATABASE update.xml\n"
    "       instkit-upgrade try --user USER [--password-stdin] [--client LIBRARY] DATABASE update.xml\n"
    "DATABASE is a connection string as the library's exports take it (localhost:/path/app.fdb,\n"
    "or an alias). plan reads the database and prints the stored version, the steps that would\n"
    "run and those skipped; --sql adds the text of the steps that would run. try copies the\n"
    "database through the server (backup and restore into a private temporary folder; the\n"
    "server must run on this machine), runs the upgrade on the copy, prints its log and each\n"
    "step's time, and removes the copy; the database itself is only read.\n"
    "The password is asked on the terminal without echo, or read as one line from standard\n"
    "input with --password-stdin; it is never taken from the command line. The client library\n"
    "is the one of the Firebird installation the registry names, else the system's, unless\n"
    "--client names one. With a public key configured ($INSTKIT_SCRIPT_PUBLIC_KEY or the key\n"
    "built in) the steps' signatures are checked as the library checks them.\n";

struct TUsageError {
  std::string Message;
};

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw TUsageError{""};
  if (args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return 0;
  }
  const std::string command = args[0];
  if (command != "plan" && command != "try") throw TUsageError{"unknown command " + command};
  TUpgradeTarget target;
  bool withSql = false, passwordStdin = false, clientGiven = false;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> String {
      if (++i == args.size()) throw TUsageError{a + " needs a value"};
      return Utf8ToString(args[i]);
    };
    if (a == "--user") target.User = value();
    else if (a == "--client") target.ClientLibrary = value(), clientGiven = true;
    else if (a == "--password-stdin") passwordStdin = true;
    else if (a == "--sql" && command == "plan") withSql = true;
    else if (a.rfind("--password", 0) == 0)
      throw TUsageError{"a password is never taken from the command line: use --password-stdin or the prompt"};
    else if (a.rfind("--", 0) == 0) throw TUsageError{"unknown option " + a};
    else rest.push_back(a);
  }
  if (rest.size() != 2) throw TUsageError{""};
  if (target.User.empty()) throw TUsageError{"--user USER is required"};
  target.Database = Utf8ToString(rest[0]);
  const String scriptFile = Utf8ToString(rest[1]);
  if (!clientGiven) target.ClientLibrary = DefaultClientLibrary();
  target.Password = passwordStdin ? Utf8ToString(ReadStdinLine())
                                  : AskPasswordWithoutEcho("Password: ", "give --password-stdin");
  if (target.Password.empty()) throw TUsageError{"the password is empty"};
  return command == "plan" ? RunPlan(target, scriptFile, withSql) : RunTrial(target, scriptFile);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const TUsageError& e) {
    if (!e.Message.empty()) std::cerr << "instkit-upgrade: " << e.Message << '\n';
    std::cerr << kUsage;
    return 2;
  } catch (const Exception& e) {
    std::cerr << "instkit-upgrade: " << ConsoleText(e.Message()) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "instkit-upgrade: " << e.what() << '\n';
    return 1;
  }
}
