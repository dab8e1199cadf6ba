// The data transfer export as an installer calls it (setup_db_copy_data of libinstkit.so,
// loaded with dlopen) against the server copying the same rows within one database
// (INSERT INTO ... SELECT), side by side in one run: pairs A B A B ..., each export into a
// freshly made new database. Prints the ratios export / server copy (goal: within 2) and,
// for the median export, where its time went: the phases by the log lines, this process's
// CPU and the server's CPU.
//   bench_copydata [rows] [rounds]   (test server settings as in the tests)
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dataaccess/ibdac.h"
#include "setup_library/instkit.h"

namespace {

using TClock = std::chrono::steady_clock;

const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

String Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return Utf8ToString(v && *v ? v : fallback);
}

// The application's schema in both releases, and the table whose rows are moved.
const char16_t* kSchema[] = {
    u"create table POPISDB (MAJORVERSION smallint not null, MINORVERSION smallint not null,"
    u" RELEASEVERSION smallint not null, POPIS varchar(100))",
    u"create table USERS (ID integer not null primary key, LOGIN varchar(30) not null)",
    u"create table DEN (CISLOEN integer not null primary key, ZPUSOBOBNOVENI char(1))",
    u"create table T (ID integer not null primary key, NAME varchar(60), AMOUNT numeric(15,2), CREATED timestamp,"
    u" NOTE varchar(200))",
    u"insert into POPISDB values (2, 1, 0, 'Verze 2.1')",
    u"insert into USERS values (1, 'admin')",
};

void Configure(TIBCConnection& con, const String& path, const String& password) {
  con.Database = u"localhost:" + path;
  con.Username = u"SYSDBA";
  con.Password = password;
  con.CharSet = u"WIN1250";
  con.ClientLibrary = Utf8ToString(kLibrary);
}

void CreateAppDatabase(const String& path, const String& password) {
  TIBCConnection con(u"Maker");
  Configure(con, path, password);
  con.CreateDatabase(u"WIN1250");
  for (const char16_t* sql : kSchema) con.ExecSQL(sql);
  con.Disconnect();
}

void DropDatabase(const String& path, const String& password) {
  TIBCConnection con(u"Dropper");
  Configure(con, path, password);
  try {
    con.Connect();
    con.DropDatabase();
  } catch (const Exception&) {
  }
}

// libinstkit.so of this build tree (bin/../lib).
struct TInstkit {
  decltype(&setup_init) Init = nullptr;
  decltype(&setup_db_connect) Connect = nullptr;
  decltype(&setup_db_disconnect) Disconnect = nullptr;
  decltype(&setup_db_copy_data) CopyData = nullptr;
  decltype(&setup_get_last_err_string) LastError = nullptr;
  decltype(&instkit_host_create_window) CreateWindow = nullptr;
  decltype(&instkit_host_get_window_text) WindowText = nullptr;
  decltype(&instkit_host_set_window_listener) SetListener = nullptr;
  decltype(&instkit_variant_clear) ClearVariant = nullptr;

  void Load() {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir(self, n > 0 ? static_cast<size_t>(n) : 0);
    dir = dir.substr(0, dir.rfind('/'));
    const std::string path = dir + "/../lib/libinstkit.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto resolve = [&](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(handle, name));
      if (!f) throw std::runtime_error(std::string("missing export ") + name);
    };
    resolve(Init, "setup_init");
    resolve(Connect, "setup_db_connect");
    resolve(Disconnect, "setup_db_disconnect");
    resolve(CopyData, "setup_db_copy_data");
    resolve(LastError, "setup_get_last_err_string");
    resolve(CreateWindow, "instkit_host_create_window");
    resolve(WindowText, "instkit_host_get_window_text");
    resolve(SetListener, "instkit_host_set_window_listener");
    resolve(ClearVariant, "instkit_variant_clear");
  }

  String Text(uint32_t window) const {
    InstkitVariant v{};
    WindowText(window, &v);
    String text;
    if (v.vt == INSTKIT_VT_USTRING && v.value) text = reinterpret_cast<const char16_t*>(v.value);
    ClearVariant(&v);
    return text;
  }
  String Error() const {
    InstkitVariant v{};
    LastError(&v);
    String text;
    if (v.vt == INSTKIT_VT_USTRING && v.value) text = reinterpret_cast<const char16_t*>(v.value);
    ClearVariant(&v);
    return text;
  }
};

// User and system CPU seconds of this process, and of the Firebird server (utime + stime
// of the process named firebird, 0 when it is not found or not readable).
double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ServerCpu() {
  static std::string statPath = [] {
    DIR* proc = opendir("/proc");
    std::string found;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "firebird") found = std::string("/proc/") + e->d_name + "/stat";
    }
    if (proc) closedir(proc);
    return found;
  }();
  std::ifstream stat(statPath);
  std::string line;
  if (statPath.empty() || !std::getline(stat, line)) return 0;
  // Fields after the command's closing parenthesis; utime and stime are the 14th and 15th.
  std::vector<std::string> fields;
  size_t at = line.rfind(')') + 2;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One export: its wall time, the lines of its log with the time each appeared, CPU.
struct TExportRun {
  double Seconds = 0;
  double ClientCpu = 0;
  double ServerCpu = 0;
  std::vector<std::pair<double, String>> Lines;
};

struct TLogWatch {
  const TInstkit* Lib;
  uint32_t Window;
  TClock::time_point Start;
  std::vector<std::pair<double, String>>* Lines;
  size_t Seen = 0;
};

void OnLogChanged(void* ctx, uint32_t, uint32_t) {
  auto* watch = static_cast<TLogWatch*>(ctx);
  if (!watch->Lines) return;
  const double at = std::chrono::duration<double>(TClock::now() - watch->Start).count();
  const String text = watch->Lib->Text(watch->Window);
  // Each complete new line, stamped now.
  size_t from = 0, count = 0;
  while (from < text.size()) {
    size_t end = text.find(u"\r\n", from);
    if (end == String::npos) end = text.size();
    if (++count > watch->Seen) watch->Lines->emplace_back(at, text.substr(from, end - from));
    from = end + 2;
  }
  watch->Seen = std::max(watch->Seen, count);
}

String Phase(const String& line) {
  for (const char16_t* prefix : {u"Připojuji", u"Mažu", u"Převádím data", u"Převádím hodnotu", u"Doplňuji", u"Povoluji",
                                 u"DestTransaction", u"Odpojuji"})
    if (line.rfind(prefix, 0) == 0) return prefix;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const String password = Env("INSTKIT_TEST_SYSDBA_PASSWORD", "masterkey");
  const String dir = Env("INSTKIT_TEST_DB_DIR", "/tmp/instkit-fbtest");
  const String tag = IntToStr(getpid());
  const String oldPath = dir + u"/bench_copy_old_" + tag + u".fdb";
  const String newPath = dir + u"/bench_copy_new_" + tag + u".fdb";
  if (!std::getenv("INSTKIT_PREFIX")) {
    static char prefix[] = "/tmp/instkit-bench-prefix-XXXXXX";
    if (mkdtemp(prefix)) setenv("INSTKIT_PREFIX", prefix, 1);
  }
  int rc = 0;
  try {
    TInstkit lib;
    lib.Load();
    if (!lib.Init(0)) throw std::runtime_error("setup_init failed");
    const uint32_t logBox = lib.CreateWindow(u"EDIT");

    std::fprintf(stderr, "generating %d rows\n", rows);
    CreateAppDatabase(oldPath, password);
    TIBCConnection old(u"Old");
    Configure(old, oldPath, password);
    old.Connect();
    old.ExecSQL(u"insert into DEN values (9606, null)");
    old.ExecSQL(Format(u"execute block as declare i integer = 0; begin while (i < %d) do begin"
                       u" insert into T values (:i, 'Zákazník číslo ' || :i || ' Žluťoučký kůň', :i * 1.23,"
                       u" dateadd(:i second to timestamp '2020-01-01 00:00:00'),"
                       u" iif(mod(:i, 3) = 0, null, 'Poznámka k řádku ' || :i || ' úpěl ďábelské ódy')); i = i + 1;"
                       u" end end",
                       {rows}));

    std::vector<double> copyServerCpu;
    // The baseline: the same rows into an empty table of the same shape, committed.
    auto serverCopy = [&] {
      try {
        old.ExecSQL(u"drop table T_COPY");
      } catch (const Exception&) {
      }
      old.ExecSQL(u"create table T_COPY (ID integer not null primary key, NAME varchar(60), AMOUNT numeric(15,2),"
                  u" CREATED timestamp, NOTE varchar(200))");
      const double server0 = ServerCpu();
      const auto start = TClock::now();
      old.ExecSQL(u"insert into T_COPY select * from T");
      const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
      copyServerCpu.push_back(ServerCpu() - server0);
      return seconds;
    };

    auto exportRun = [&] {
      DropDatabase(newPath, password);
      CreateAppDatabase(newPath, password);
      const std::u16string library = Utf8ToString(kLibrary), db = u"localhost:" + newPath;
      int32_t o[8];
      if (!lib.Connect(library.c_str(), db.c_str(), u"SYSDBA", password.c_str(), &o[0], &o[1], &o[2], &o[3], &o[4],
                       &o[5], &o[6], &o[7], 0))
        throw std::runtime_error("setup_db_connect: " + StringToUtf8(lib.Error()));
      lib.Disconnect(0);
      old.Disconnect();  // the export is the only attachment to both
      TExportRun run;
      TLogWatch watch{&lib, logBox, TClock::now(), &run.Lines};
      lib.SetListener(logBox, OnLogChanged, &watch);
      const std::u16string oldDb = u"localhost:" + oldPath;
      const double cpu0 = ProcessCpu(), server0 = ServerCpu();
      watch.Start = TClock::now();
      const uint32_t ok = lib.CopyData(oldDb.c_str(), db.c_str(), logBox, 0);
      run.Seconds = std::chrono::duration<double>(TClock::now() - watch.Start).count();
      run.ClientCpu = ProcessCpu() - cpu0;
      run.ServerCpu = ServerCpu() - server0;
      lib.SetListener(logBox, nullptr, nullptr);
      if (!ok) throw std::runtime_error("setup_db_copy_data: " + StringToUtf8(lib.Error()));
      old.Connect();
      TIBCConnection check(u"Check");
      Configure(check, newPath, password);
      check.Connect();
      const int64_t moved = check.ExecSQL(u"select count(*) from T").AsInt64();
      check.Disconnect();
      if (moved != rows) throw std::runtime_error("moved " + std::to_string(moved) + " rows");
      return run;
    };

    std::vector<double> copies, ratios;
    std::vector<TExportRun> exports;
    for (int round = 0; round < rounds; ++round) {
      const double copy = serverCopy();
      TExportRun run = exportRun();
      copies.push_back(copy);
      ratios.push_back(run.Seconds / copy);
      exports.push_back(std::move(run));
      std::fprintf(stderr, "round %d: server copy %.2f s, export %.2f s\n", round + 1, copy, exports.back().Seconds);
    }
    std::vector<size_t> order(ratios.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ratios[a] < ratios[b]; });
    const size_t median = order[order.size() / 2];
    const TExportRun& m = exports[median];

    std::printf("%d rows (ID, NAME, AMOUNT, CREATED, NOTE), WIN1250 databases, connections as setup_db_connect leaves"
                " them, %d pairs\n",
                rows, rounds);
    std::printf("  %-34s %7.2f s  %8.0f rows/s\n", "server INSERT ... SELECT (median)", copies[median],
                rows / copies[median]);
    std::printf("  %-34s %7.2f s  %8.0f rows/s\n", "setup_db_copy_data (median)", m.Seconds, rows / m.Seconds);
    std::printf("  ratio export / server copy: median %.2f, best %.2f, worst %.2f\n", ratios[median],
                ratios[order.front()], ratios[order.back()]);
    std::printf("  time split of the median export (from its log lines):\n");
    double last = 0;
    String phase = u"start";
    std::vector<std::pair<String, double>> phases;
    auto add = [&](const String& name, double seconds) {
      for (auto& p : phases)
        if (p.first == name) {
          p.second += seconds;
          return;
        }
      phases.emplace_back(name, seconds);
    };
    for (const auto& [at, line] : m.Lines) {
      add(phase, at - last);
      last = at;
      phase = Phase(line);
    }
    add(phase, m.Seconds - last);
    for (const auto& [name, seconds] : phases)
      std::printf("    %-20s %7.2f s  %5.1f %%\n", StringToUtf8(name).c_str(), seconds, 100 * seconds / m.Seconds);
    std::printf("  CPU during the median export: this process %.2f s, server %.2f s (wall %.2f s); server CPU"
                " of its server copy %.2f s\n",
                m.ClientCpu, m.ServerCpu, m.Seconds, copyServerCpu[median]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  DropDatabase(newPath, password);
  DropDatabase(oldPath, password);
  return rc;
}
