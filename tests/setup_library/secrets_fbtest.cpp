// Every flow of libinstkit.so that carries a password, driven through its exports as an
// installer calls them, with passwords no other text contains. While a flow runs, a
// watcher reads the command line of every process on the machine and notes which files
// this process and its children hold open for writing; afterwards the log box (every text
// it showed), the last error, message boxes, this process's own standard streams, every
// file under the test's prefix and folders, the files seen open, the databases the flows
// restored and the Firebird log are searched. No password may appear, in UTF-8 or in
// UTF-16. A child's environment is the chosen way to hand a secret over, so it is not
// searched. (No export that carries a password takes a status label.)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/db_toolkit/backup_test_support.h"
#include "tests/db_toolkit/qt_test_support.h"
#include "tests/db_toolkit/restore_test_support.h"
#include "tests/setup_library/db_test_support.h"
#include "tests/setup_library/host_support.h"
#include "tests/setup_library/instkit_loader.h"

namespace {

TInstkit& Lib() { return InitializedInstkit(); }

std::u16string LastError() {
  THostVariant v(Lib());
  Lib().setup_get_last_err_string(&v);
  return v.V.value ? VariantText(v.V) : std::u16string();
}

std::u16string WindowText(uint32_t hwnd) {
  THostVariant v(Lib());
  Lib().instkit_host_get_window_text(hwnd, &v);
  return v.V.value ? VariantText(v.V) : std::u16string();
}

std::string Bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t));
}

// One password and the byte forms it is searched in.
struct TSecret {
  std::string Name;
  std::string Utf8, Utf16;
  bool Distinctive;  // searched in every process; otherwise only in ours
};

TSecret Secret(const std::string& name, const std::u16string& value, bool distinctive = true) {
  return {name, StringToUtf8(value), Bytes(value), distinctive};
}

// The names of the secrets the bytes hold, in either form.
std::vector<std::string> SecretsIn(const std::string& bytes, const std::vector<TSecret>& secrets) {
  std::vector<std::string> found;
  for (const TSecret& s : secrets)
    if (bytes.find(s.Utf8) != std::string::npos || bytes.find(s.Utf16) != std::string::npos) found.push_back(s.Name);
  return found;
}

std::string ReadAll(const std::string& path, size_t from = 0) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls /proc while a flow runs: every process's command line against the secrets (ours
// and our children's against all of them), the names and command lines of our children,
// and the regular files this process and its children hold open.
class TProcessWatcher {
 public:
  explicit TProcessWatcher(const std::vector<TSecret>& secrets) : FSecrets(secrets) {
    FThread = std::thread([this] {
      while (!FStop) {
        Scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      Scan();
    });
  }
  ~TProcessWatcher() { Stop(); }
  void Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
  }

  std::set<std::string> Leaks;       // "pid N (name): secret"
  std::set<std::string> Children;    // "name: command line" of our descendants
  std::set<std::string> OpenFiles;   // held open for writing by us or a descendant

  bool SawChild(const std::string& name, const std::string& mentioning) const {
    for (const std::string& c : Children)
      if (c.rfind(name + ": ", 0) == 0 && c.find(mentioning) != std::string::npos) return true;
    return false;
  }

 private:
  static pid_t ParentOf(const std::string& pid) {
    const std::string stat = ReadAll("/proc/" + pid + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    char state;
    int ppid = 0;
    return std::sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 ? ppid : 0;
  }

  void HeldFiles(const std::string& pid) {
    const std::string dir = "/proc/" + pid + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
      char target[4096];
      const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0 || target[0] != '/') continue;
      const std::string path(target, static_cast<size_t>(n));
      if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0 || path.rfind("/sys/", 0) == 0) continue;
      // Only what is open for writing (firebird.msg, read, holds "masterkey" in its help texts).
      const std::string info = ReadAll("/proc/" + pid + "/fdinfo/" + e->d_name);
      const size_t flags = info.find("flags:");
      if (flags == std::string::npos || (std::strtoul(info.c_str() + flags + 6, nullptr, 8) & O_ACCMODE) == O_RDONLY)
        continue;
      OpenFiles.insert(path);
    }
    closedir(d);
  }

  void Scan() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (!proc) return;
    while (dirent* e = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid > 0) parents[pid] = ParentOf(e->d_name);
    }
    closedir(proc);
    std::set<pid_t> ours{getpid()};
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& [pid, parent] : parents)
        if (ours.count(parent) && ours.insert(pid).second) grew = true;
    }
    for (const auto& [pid, parent] : parents) {
      const std::string id = std::to_string(pid);
      const bool mine = ours.count(pid) > 0;
      if (mine) HeldFiles(id);
      if (pid == getpid()) continue;
      std::string cmdline = ReadAll("/proc/" + id + "/cmdline");
      if (cmdline.empty()) continue;
      std::string name = ReadAll("/proc/" + id + "/comm");
      while (!name.empty() && name.back() == '\n') name.pop_back();
      for (const TSecret& s : FSecrets)
        if ((s.Distinctive || mine) && cmdline.find(s.Utf8) != std::string::npos)
          Leaks.insert("pid " + id + " (" + name + "): " + s.Name);
      if (mine) {
        for (char& c : cmdline)
          if (c == '\0') c = ' ';
        Children.insert(name + ": " + cmdline);
      }
    }
  }

  const std::vector<TSecret>& FSecrets;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// This process's standard output and error go to a file while the object lives.
class TCapturedStreams {
 public:
  explicit TCapturedStreams(const std::string& path) : FPath(path) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    FOut = dup(1);
    FErr = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~TCapturedStreams() { End(); }
  // Restores the streams; what was written meanwhile.
  std::string End() {
    if (FOut < 0) return ReadAll(FPath);
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    dup2(FOut, 1);
    dup2(FErr, 2);
    close(FOut);
    close(FErr);
    FOut = FErr = -1;
    return ReadAll(FPath);
  }

 private:
  std::string FPath;
  int FOut = -1, FErr = -1;
};

// The regular files below a folder.
void FilesBelow(const std::string& root, std::set<std::string>& files) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file(error)) files.insert(it->path().string());
}

// Where the server and the client library log, whichever of them exist.
const char* kFirebirdLogs[] = {"/var/log/firebird/firebird3.0.log", "/var/log/firebird/firebird.log",
                               "/var/lib/firebird/3.0/firebird.log", "/tmp/firebird/firebird.log",
                               "/usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.log"};

// One flow: what it runs, whether the export succeeds, and a program the library must be
// seen starting, with a text its command line mentions (empty when it starts none).
struct TFlow {
  TFlow(std::string name, std::function<uint32_t()> run, bool succeeds, std::string child = std::string(),
        std::string childMentions = std::string())
      : Name(std::move(name)), Run(std::move(run)), Succeeds(succeeds), Child(std::move(child)),
        ChildMentions(std::move(childMentions)) {}
  std::string Name;
  std::function<uint32_t()> Run;
  bool Succeeds;
  std::string Child, ChildMentions;
};

int32_t RecordMessageBox(void* ctx, const char16_t* text, const char16_t* caption, uint32_t /*type*/) {
  auto* boxes = static_cast<std::vector<std::u16string>*>(ctx);
  boxes->push_back(std::u16string(caption ? caption : u"") + u"\n" + (text ? text : u""));
  return 1;  // IDOK
}

// The application's schema with the tables the data transfer fixes up; everyone may change
// the data, so the test's user can work in the databases it restores.
const char16_t* kSchema[] = {
    u"create table POPISDB (MAJORVERSION smallint not null, MINORVERSION smallint not null,"
    u" RELEASEVERSION smallint not null, POPIS varchar(100))",
    u"create table USERS (ID integer not null primary key, LOGIN varchar(30) not null)",
    u"create table DEN (CISLOEN integer not null primary key, ZPUSOBOBNOVENI char(1))",
    u"create table ZAKAZNIK (ID integer not null primary key, JMENO varchar(60) not null)",
    u"insert into POPISDB values (2, 1, 0, 'Verze 2.1')",
    u"insert into USERS values (1, 'novak')",
    u"insert into ZAKAZNIK values (1, 'Žluťoučký kůň')",
    u"grant all on POPISDB to public",
    u"grant all on USERS to public",
    u"grant all on DEN to public",
    u"grant all on ZAKAZNIK to public",
};

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    HostApplication();
    Lib();
    Library = Utf8ToString(PrivateClientLibrary());
    const std::u16string pid = IntToStr(getpid());
    User = u"tajny_" + pid;
    DialogUser = u"tajny_dlg_" + pid;
    UserFirst = u"Tajne-Heslo-7f3a-prvni-" + pid;
    UserPassword = u"Tajne-Heslo-7f3a-uzivatel-" + pid;
    UserWrong = u"Tajne-Heslo-7f3a-chybne-" + pid;
    UserUnused = u"Tajne-Heslo-7f3a-nepouzite-" + pid;
    DialogPassword = u"Tajne-Heslo-7f3a-dialog-" + pid;
    SysdbaWrong = u"Tajne-Heslo-7f3a-sysdba-" + pid;
    // Czech letters only in the archive passwords: the client library refuses them in a
    // server login under the C locale the tests run in.
    ArchivePassword = u"Tajné-Archivní-Heslo-7f3a-" + pid + u"-dobré";
    ArchiveWrong = u"Tajné-Archivní-Heslo-7f3a-" + pid + u"-chybné";
    All = {Secret("the user's first password", UserFirst), Secret("the user's password", UserPassword),
           Secret("a wrong user password", UserWrong), Secret("an unused user password", UserUnused),
           Secret("the password typed in the login dialog", DialogPassword),
           Secret("a wrong SYSDBA password", SysdbaWrong), Secret("the archive password", ArchivePassword),
           Secret("a wrong archive password", ArchiveWrong)};
    // The test server's own password is no invented text: searched in our processes only,
    // and only when it is long enough to mean something.
    if (TestSysdbaPassword().size() >= 8) All.push_back(Secret("SYSDBA's password", TestSysdbaPassword(), false));

    // The 7-Zip the library starts lingers a moment, so the watcher surely sees it.
    SevenZip = Files.Write("7z", "#!/bin/sh\nsleep 0.3\nexec 7z \"$@\"\n");
    chmod(SevenZip.c_str(), 0755);
    setenv("INSTKIT_7Z", SevenZip.c_str(), 1);
    setenv("INSTKIT_ARCHIVE_PASSWORD", StringToUtf8(ArchivePassword).c_str(), 1);

    Source = std::make_unique<TTestDatabase>(u"secrets_source");
    for (const char16_t* sql : kSchema) Source->Exec(sql);  // its connection stays for the grants
    Backup = MakeBackup(Source->Path(), u"secrets");
    for (const char* tag : {"fbk", "7z", "fxc", "7z_wrong", "fxc_wrong", "sysdba", "dialog"})
      Restored[tag] = NewTestDatabasePath(Utf8ToString(std::string("secrets_") + tag));

    LogBox = Lib().instkit_host_create_window(u"EDIT");
    Lib().instkit_host_set_window_listener(LogBox, &Secrets::LogBoxChanged, this);
    Lib().instkit_host_set_message_box_handler(&RecordMessageBox, &MessageBoxes);
    for (const char* log : kFirebirdLogs)
      if (access(log, R_OK) == 0) FirebirdLogs.push_back(log);
  }

  void TearDown() override {
    Lib().instkit_host_set_window_listener(LogBox, nullptr, nullptr);
    Lib().instkit_host_set_message_box_handler(nullptr, nullptr);
    Lib().instkit_host_destroy_window(LogBox);
    Lib().setup_db_disconnect(0);
    ForgetSysdbaPassword(Lib());
    unsetenv("INSTKIT_ARCHIVE_PASSWORD");
    unsetenv("INSTKIT_7Z");
    for (const auto& [tag, path] : Restored) {
      try {
        if (!FileExists(path)) continue;
        TIBCConnection con;
        ConfigureTestConnection(con, path);
        con.Connect();
        con.DropDatabase();
      } catch (const Exception&) {
      }
    }
    for (const String& name : {User, DialogUser}) {
      try {
        Source->Exec(u"revoke create database from user " + name);
      } catch (const Exception&) {
      }
      TTestServerUsers::Drop(name);
    }
    Source.reset();
    DeleteFile(Backup);
  }

  static void LogBoxChanged(void* ctx, uint32_t hwnd, uint32_t /*msg*/) {
    auto* self = static_cast<Secrets*>(ctx);
    for (const std::string& name : SecretsIn(Bytes(WindowText(hwnd)), self->All))
      self->LogBoxLeaks.insert(name);
  }

  uint32_t Connect(const std::u16string& database, const std::u16string& user, const std::u16string& password) {
    int32_t o[8];
    return Lib().setup_db_connect(Library.c_str(), database.c_str(), user.c_str(), password.c_str(), &o[0], &o[1],
                                  &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], 0);
  }
  uint32_t Restore(const String& backup, const char* target, const std::u16string& user) {
    const String database = ServerPath(Restored.at(target));
    return Lib().setup_fbserver_restore_database(backup.c_str(), database.c_str(), user.c_str(), 0, LogBox, 0);
  }
  // As SYSDBA through the test's own connection: the test's users may create databases.
  void AllowCreatingDatabases(const String& user) { Source->Exec(u"grant create database to user " + user); }

  // Runs the flow under the watcher, then searches every place it may have left a text.
  void Check(const TFlow& flow) {
    SCOPED_TRACE(flow.Name);
    Lib().instkit_host_send_message(LogBox, 0x000C /*WM_SETTEXT*/, 0, reinterpret_cast<intptr_t>(u""));
    LogBoxLeaks.clear();
    MessageBoxes.clear();
    std::map<std::string, size_t> logSizes;
    for (const std::string& log : FirebirdLogs) logSizes[log] = ReadAll(log).size();

    TProcessWatcher watcher(All);
    TCapturedStreams streams(Files.Path("streams.txt"));
    uint32_t result = 2;
    std::string thrown;
    try {
      result = flow.Run();
    } catch (const Exception& e) {
      thrown = StringToUtf8(e.Message());
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    const std::string output = streams.End();
    EXPECT_EQ(thrown, "");
    watcher.Stop();

    const std::u16string error = LastError();
    EXPECT_EQ(result, flow.Succeeds ? 1u : 0u) << StringToUtf8(error) << "\n" << StringToUtf8(WindowText(LogBox));
    if (!flow.Succeeds) {
      EXPECT_FALSE(error.empty());
    }
    if (!flow.Child.empty()) {
      EXPECT_TRUE(watcher.SawChild(flow.Child, flow.ChildMentions))
          << "the watcher did not see " << flow.Child << " started for " << flow.ChildMentions;
    }

    std::vector<std::string> leaks(watcher.Leaks.begin(), watcher.Leaks.end());
    auto search = [&](const std::string& where, const std::string& bytes) {
      for (const std::string& name : SecretsIn(bytes, All)) leaks.push_back(where + ": " + name);
    };
    for (const std::string& name : LogBoxLeaks) leaks.push_back("the log box: " + name);
    search("the log box", Bytes(WindowText(LogBox)));
    search("the last error", Bytes(error));
    for (const std::u16string& box : MessageBoxes) search("a message box", Bytes(box));
    search("standard output and error", output);
    std::set<std::string> files = watcher.OpenFiles;
    for (const std::string& root : {Prefix.Dir(), Tmp.Folder().Dir(), Files.Dir(), Scripts.Dir()})
      FilesBelow(root, files);
    for (const auto& [tag, path] : Restored) files.insert(StringToUtf8(path));
    for (const std::string& file : files) {
      std::error_code notThere;
      if (std::filesystem::is_regular_file(file, notThere)) search(file, ReadAll(file));
    }
    for (const auto& [log, size] : logSizes) search(log, ReadAll(log, size));
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
    if (!output.empty()) std::cout << output;
  }

  TTempPrefix Prefix;
  TTempDirOverride Tmp;
  TTestFolder Files{"instkit-secrets"};
  TScriptDir Scripts;
  std::u16string Library, User, DialogUser, UserFirst, UserPassword, UserWrong, UserUnused, DialogPassword,
      SysdbaWrong, ArchivePassword, ArchiveWrong;
  std::vector<TSecret> All;
  std::string SevenZip;
  std::unique_ptr<TTestDatabase> Source;
  String Backup;
  std::map<std::string, String> Restored;
  uint32_t LogBox = 0;
  std::set<std::string> LogBoxLeaks;
  std::vector<std::u16string> MessageBoxes;
  std::vector<std::string> FirebirdLogs;
};

TEST_F(Secrets, NoFlowShowsAPasswordInAProcessALogOrAFile) {
  const String archive7z = Files.File("app.7z"), archiveFxc = Files.File("app.fxc");
  const std::u16string a = ServerPath(Restored.at("fbk")), b = ServerPath(Restored.at("7z")),
                       c = ServerPath(Restored.at("fxc"));
  const String script = Utf8ToString(
      Scripts.Write("u.xml", ScriptXml({{"2.1.1.0", "SQL", "UPDATE POPISDB SET POPIS = 'Krok SQL';", "Krok SQL"},
                                        {"2.1.2.0", "PASCALSCRIPT",
                                         "begin\n  ExecSQL('INSERT INTO ZAKAZNIK (ID, JMENO) VALUES (2, ''Pascal'')');\n"
                                         "  WriteMsg('Krok pascal');\nend.",
                                         "Krok Pascal"}})));
  const std::u16string sysdba = TestSysdbaPassword();
  auto withArchivePassword = [](const std::u16string& password, const std::function<uint32_t()>& run) {
    setenv("INSTKIT_ARCHIVE_PASSWORD", StringToUtf8(password).c_str(), 1);
    const uint32_t result = run();
    setenv("INSTKIT_ARCHIVE_PASSWORD", "", 1);
    return result;
  };

  const std::vector<TFlow> flows = {
      {"packing the archives with the library's compressors",
       [&] {
         PackArchive(archive7z, {Backup}, ArchivePassword);
         PackArchive(archiveFxc, {Backup}, ArchivePassword);
         chmod(U8(archive7z).c_str(), 0644);
         chmod(U8(archiveFxc).c_str(), 0644);
         return 1u;
       },
       // 7-Zip writes a new archive beside it under another name; the backup it packs is named.
       true, "7z", U8(Backup)},
      {"setup_fbserver_adduser adds the user",
       [&] {
         return Lib().setup_fbserver_adduser(sysdba.c_str(), User.c_str(), u"Jan", nullptr, u"Tajný",
                                             UserFirst.c_str());
       },
       true},
      {"setup_fbserver_adduser changes the user's password",
       [&] {
         const std::u16string upper = UpperCase(User);
         const uint32_t result = Lib().setup_fbserver_adduser(sysdba.c_str(), upper.c_str(), u"Jan", nullptr,
                                                              u"Tajný", UserPassword.c_str());
         AllowCreatingDatabases(User);
         return result;
       },
       true},
      {"setup_fbserver_restore_database from a .fbk with the remembered password",
       [&] { return Restore(Backup, "fbk", User); }, true},
      {"setup_fbserver_restore_database from a .7z with the archive password",
       [&] { return withArchivePassword(ArchivePassword, [&] { return Restore(archive7z, "7z", User); }); }, true,
       "7z", U8(archive7z)},
      {"setup_fbserver_restore_database from a .fxc with the archive password",
       [&] { return withArchivePassword(ArchivePassword, [&] { return Restore(archiveFxc, "fxc", User); }); }, true},
      {"setup_fbserver_restore_database asks for the password in the login dialog",
       [&] {
         TIBCSecurityService service(u"AddDialogUser");
         service.Username = u"SYSDBA";
         service.Password = sysdba;
         service.Attach();
         service.UserInfo = TIBCUserInfo{};
         service.UserInfo.UserName = DialogUser;
         service.UserInfo.Password = DialogPassword;
         service.AddUser();
         AllowCreatingDatabases(DialogUser);
         AnswerLoginDialog(DialogPassword);
         return Restore(Backup, "dialog", DialogUser);
       },
       true},
      {"setup_db_connect with the password",
       [&] {
         const uint32_t result = Connect(a, User, UserPassword);
         Lib().setup_db_disconnect(0);
         return result;
       },
       true},
      {"setup_db_connect with the remembered password",
       [&] {
         const uint32_t result = Connect(a, UpperCase(User), u"");
         Lib().setup_db_disconnect(0);
         return result;
       },
       true},
      {"setup_db_xml_script with a SQL and a Pascal step",
       [&] {
         return Lib().setup_db_xml_script(a.c_str(), User.c_str(), UserPassword.c_str(), script.c_str(), LogBox, 0,
                                          0);
       },
       true},
      {"setup_db_copy_data",
       [&] {
         if (Connect(c, User, UserPassword) != 1) return 0u;
         Lib().setup_db_disconnect(0);
         return Lib().setup_db_copy_data(b.c_str(), c.c_str(), LogBox, 0);
       },
       true},
      {"setup_db_connect with a wrong password",
       [&] {
         const uint32_t result = Connect(a, User, UserWrong);
         Lib().setup_db_disconnect(0);
         return result;
       },
       false},
      {"setup_db_xml_script with a wrong password",
       [&] {
         return Lib().setup_db_xml_script(a.c_str(), User.c_str(), UserWrong.c_str(), script.c_str(), LogBox, 0, 0);
       },
       false},
      {"setup_fbserver_restore_database from a .7z with a wrong archive password",
       [&] { return withArchivePassword(ArchiveWrong, [&] { return Restore(archive7z, "7z_wrong", User); }); },
       false, "7z", U8(archive7z)},
      {"setup_fbserver_restore_database from a .fxc with a wrong archive password",
       [&] { return withArchivePassword(ArchiveWrong, [&] { return Restore(archiveFxc, "fxc_wrong", User); }); },
       false},
      {"setup_fbserver_adduser with a wrong SYSDBA password",
       [&] {
         return Lib().setup_fbserver_adduser(SysdbaWrong.c_str(), User.c_str(), u"Jan", nullptr, u"Tajný",
                                             UserUnused.c_str());
       },
       false},
      {"setup_fbserver_restore_database with the wrong SYSDBA password remembered",
       [&] {
         // Were it asked, the dialog is cancelled (the answer waits as long as the process).
         static bool asked;
         asked = false;
         AnswerLoginDialog(String(), &asked);
         const uint32_t result = Restore(Backup, "sysdba", u"SYSDBA");
         EXPECT_FALSE(asked);
         return result;
       },
       false},
  };
  for (const TFlow& flow : flows) Check(flow);

  // The flows did what they say: the data arrived where the exports put it.
  TIBCConnection check;
  ConfigureTestConnection(check, Restored.at("fbk"));
  check.Connect();
  EXPECT_EQ(U8(check.ExecSQL(u"select POPIS from POPISDB").AsString()), "Krok SQL");
  EXPECT_EQ(check.ExecSQL(u"select count(*) from ZAKAZNIK").AsInteger(), 2);
  check.Disconnect();
  EXPECT_FALSE(FileExists(Restored.at("7z_wrong")));
  EXPECT_FALSE(FileExists(Restored.at("fxc_wrong")));
  if (FirebirdLogs.empty()) std::cout << "No Firebird log was readable; the server's log was not searched\n";
}

}  // namespace
