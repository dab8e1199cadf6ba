// The access layer against the same loops written directly on the ISC API, side by side
// in one run: fetching rows of mixed types through TIBCQuery, and inserting rows through
// a prepared TIBCSQL. Prints each time and the ratio layer / raw (goal: within 1.2).
//   bench_dataaccess [rows] [rounds] [fetch|insert]   (test server settings as in the tests)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "dataaccess/ibc_api.h"  // the raw client calls the baseline makes
#include "dataaccess/ibdac.h"

namespace {

const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

String Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return Utf8ToString(v && *v ? v : fallback);
}

double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Wall-clock seconds of f; cpu receives this process's CPU seconds (the client side
// alone, which the server's load and the machine's other work do not inflate).
double Seconds(const std::function<void()>& f, double* cpu = nullptr) {
  auto start = std::chrono::steady_clock::now();
  double cpuStart = CpuNow();
  f();
  if (cpu) *cpu = CpuNow() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void KeepMin(double& best, double value) { best = std::min(best, value); }

[[noreturn]] void Fail(const TIBCApi& api, const ISC_STATUS* status, const char* what) {
  char buffer[512];
  const ISC_STATUS* p = status;
  std::fprintf(stderr, "%s failed:\n", what);
  while (api.fb_interpret(buffer, sizeof buffer, &p) > 0) std::fprintf(stderr, "  %s\n", buffer);
  std::exit(1);
}

#define CHECK(call, what) \
  if (call) Fail(api, status, what)

String RowText(int i) { return Format(u"Řádek číslo %d žluťoučký", {i}); }

// A plain attachment and transaction, as a program on the bare API would hold them.
struct TRaw {
  const TIBCApi& api;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  ISC_STATUS_ARRAY status{};

  TRaw(const TIBCApi& a, const std::string& database, const std::string& password) : api(a) {
    std::string dpb(1, isc_dpb_version1);
    auto add = [&](char item, const std::string& v) {
      dpb += item;
      dpb += static_cast<char>(v.size());
      dpb += v;
    };
    add(isc_dpb_user_name, "SYSDBA");
    add(isc_dpb_password, password);
    add(isc_dpb_lc_ctype, "UTF8");
    CHECK(api.isc_attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data()),
          "attach");
  }
  ~TRaw() { api.isc_detach_database(status, &db); }
  void Start() {
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    struct {
      isc_db_handle* db;
      long length;
      const char* tpb;
    } teb{&db, static_cast<long>(sizeof tpb), tpb};
    CHECK(api.isc_start_multiple(status, &tr, 1, &teb), "start");
  }
  void Commit() { CHECK(api.isc_commit_transaction(status, &tr), "commit"); }
};

XSQLDA* Sqlda(std::vector<char>& storage, int n) {
  storage.assign(XSQLDA_LENGTH(n), '\0');
  auto* da = reinterpret_cast<XSQLDA*>(storage.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<short>(n);
  return da;
}

const char* kInsert = "insert into %s (ID, I64, NUM, DBL, TS, DT, S, C) values (?, ?, ?, ?, ?, ?, ?, ?)";

void RawInsert(TRaw& raw, const char* table, int rows) {
  const TIBCApi& api = raw.api;
  ISC_STATUS* status = raw.status;
  raw.Start();
  isc_stmt_handle stmt = 0;
  CHECK(api.isc_dsql_allocate_statement(status, &raw.db, &stmt), "allocate");
  char sql[256];
  std::snprintf(sql, sizeof sql, kInsert, table);
  CHECK(api.isc_dsql_prepare(status, &raw.tr, &stmt, 0, sql, 3, nullptr), "prepare");
  std::vector<char> inStorage;
  XSQLDA* in = Sqlda(inStorage, 8);
  CHECK(api.isc_dsql_describe_bind(status, &stmt, SQLDA_VERSION1, in), "describe_bind");
  int32_t id;
  int64_t i64, num;
  double dbl;
  ISC_TIMESTAMP ts;
  ISC_DATE dt;
  std::string s, c;
  short nulls[8] = {};
  void* data[8] = {&id, &i64, &num, &dbl, &ts, &dt, nullptr, nullptr};
  for (int k = 0; k < 8; ++k) {
    in->sqlvar[k].sqldata = static_cast<char*>(data[k]);
    in->sqlvar[k].sqlind = &nulls[k];
    in->sqlvar[k].sqltype |= 1;
  }
  in->sqlvar[6].sqltype = SQL_TEXT | 1;
  in->sqlvar[7].sqltype = SQL_TEXT | 1;
  for (int i = 0; i < rows; ++i) {
    id = i;
    i64 = int64_t(i) * 1000003;
    num = int64_t(i) * 100 + 25;  // NUMERIC(12,2): i.25
    dbl = i / 7.0;
    TDateTime when = 42000.5 + i / 1000.0;
    ts.timestamp_date = static_cast<ISC_DATE>(std::floor(when)) + 15018;
    ts.timestamp_time = static_cast<ISC_TIME>(std::llround((when - std::floor(when)) * 864000000.0));
    dt = 42000 + (i % 1000) + 15018;
    s = StringToUtf8(RowText(i));
    c = StringToUtf8(Format(u"C%d", {i % 100}));
    in->sqlvar[6].sqldata = s.data();
    in->sqlvar[6].sqllen = static_cast<short>(s.size());
    in->sqlvar[7].sqldata = c.data();
    in->sqlvar[7].sqllen = static_cast<short>(c.size());
    CHECK(api.isc_dsql_execute(status, &raw.tr, &stmt, SQLDA_VERSION1, in), "execute");
  }
  CHECK(api.isc_dsql_free_statement(status, &stmt, DSQL_drop), "free");
  raw.Commit();
}

void LayerInsert(TIBCConnection& con, const char16_t* table, int rows) {
  TIBCTransaction tr;
  tr.SetDefaultConnection(&con);
  tr.StartTransaction();
  TIBCSQL insert(&con);
  insert.SetTransaction(&tr);
  insert.SetSQL(Format(u"insert into %s (ID, I64, NUM, DBL, TS, DT, S, C) values "
                       u"(:ID, :I64, :NUM, :DBL, :TS, :DT, :S, :C)",
                       {table}));
  insert.Prepare();
  TIBCParam& pId = insert.ParamByName(u"ID");
  TIBCParam& pI64 = insert.ParamByName(u"I64");
  TIBCParam& pNum = insert.ParamByName(u"NUM");
  TIBCParam& pDbl = insert.ParamByName(u"DBL");
  TIBCParam& pTs = insert.ParamByName(u"TS");
  TIBCParam& pDt = insert.ParamByName(u"DT");
  TIBCParam& pS = insert.ParamByName(u"S");
  TIBCParam& pC = insert.ParamByName(u"C");
  for (int i = 0; i < rows; ++i) {
    pId.SetAsInteger(i);
    pI64.SetAsLargeInt(int64_t(i) * 1000003);
    pNum.SetAsFloat(i + 0.25);
    pDbl.SetAsFloat(i / 7.0);
    pTs.SetAsDateTime(42000.5 + i / 1000.0);
    pDt.SetAsDateTime(42000 + (i % 1000));
    pS.SetAsString(RowText(i));
    pC.SetAsString(Format(u"C%d", {i % 100}));
    insert.Execute();
  }
  tr.Commit();
}

const char* kSelect = "select ID, I64, NUM, DBL, TS, DT, S, C from %s";

// What a program does with each row: every value into a native C++ value.
struct TChecksum {
  double Numbers = 0;
  size_t Chars = 0;
};

TChecksum RawFetch(TRaw& raw, const char* table) {
  const TIBCApi& api = raw.api;
  ISC_STATUS* status = raw.status;
  raw.Start();
  isc_stmt_handle stmt = 0;
  CHECK(api.isc_dsql_allocate_statement(status, &raw.db, &stmt), "allocate");
  char sql[256];
  std::snprintf(sql, sizeof sql, kSelect, table);
  std::vector<char> outStorage;
  XSQLDA* out = Sqlda(outStorage, 8);
  CHECK(api.isc_dsql_prepare(status, &raw.tr, &stmt, 0, sql, 3, out), "prepare");
  std::vector<std::vector<char>> buffers(8);
  short nulls[8];
  for (int k = 0; k < 8; ++k) {
    XSQLVAR& v = out->sqlvar[k];
    buffers[k].assign(static_cast<size_t>(v.sqllen) + 2, '\0');
    v.sqldata = buffers[k].data();
    v.sqlind = &nulls[k];
    v.sqltype |= 1;
  }
  CHECK(api.isc_dsql_execute(status, &raw.tr, &stmt, SQLDA_VERSION1, nullptr), "execute");
  TChecksum sum;
  ISC_STATUS rc;
  while ((rc = api.isc_dsql_fetch(status, &stmt, SQLDA_VERSION1, out)) == 0) {
    int32_t id;
    int64_t i64, num;
    double dbl;
    ISC_TIMESTAMP ts;
    ISC_DATE dt;
    std::memcpy(&id, out->sqlvar[0].sqldata, 4);
    std::memcpy(&i64, out->sqlvar[1].sqldata, 8);
    std::memcpy(&num, out->sqlvar[2].sqldata, 8);
    std::memcpy(&dbl, out->sqlvar[3].sqldata, 8);
    std::memcpy(&ts, out->sqlvar[4].sqldata, sizeof ts);
    std::memcpy(&dt, out->sqlvar[5].sqldata, 4);
    TDateTime when = (ts.timestamp_date - 15018) + ts.timestamp_time / 864000000.0;
    TDateTime day = dt - 15018;
    unsigned short len;
    std::memcpy(&len, out->sqlvar[6].sqldata, 2);
    String s = Utf8ToString(std::string_view(out->sqlvar[6].sqldata + 2, len));
    std::string_view cv(out->sqlvar[7].sqldata, static_cast<size_t>(out->sqlvar[7].sqllen));
    while (!cv.empty() && cv.back() == ' ') cv.remove_suffix(1);
    String c = Utf8ToString(cv);
    sum.Numbers += id + static_cast<double>(i64) + num / 100.0 + dbl + when + day;
    sum.Chars += s.size() + c.size();
  }
  if (rc != 100) Fail(api, status, "fetch");
  CHECK(api.isc_dsql_free_statement(status, &stmt, DSQL_drop), "free");
  raw.Commit();
  return sum;
}

TChecksum LayerFetch(TIBCConnection& con, const char16_t* table) {
  TIBCTransaction tr;
  tr.SetDefaultConnection(&con);
  TIBCQuery query(&con);
  query.SetTransaction(&tr);
  query.SetSQL(Format(u"select ID, I64, NUM, DBL, TS, DT, S, C from %s", {table}));
  TChecksum sum;
  for (query.Open(); !query.Eof(); query.Next()) {
    Variant values[8];
    for (int k = 0; k < 8; ++k) values[k] = query.Fields(k).Value();
    sum.Numbers += values[0].AsInteger() + static_cast<double>(values[1].AsInt64()) + values[2].AsDouble() +
                   values[3].AsDouble() + values[4].AsDateTime() + values[5].AsDateTime();
    sum.Chars += values[6].AsString().size() + values[7].AsString().size();
  }
  tr.Commit();
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "";  // one side alone, for profiling
  const String password = Env("INSTKIT_TEST_SYSDBA_PASSWORD", "masterkey");
  const String path = Env("INSTKIT_TEST_DB_DIR", "/tmp/instkit-fbtest") + u"/bench_dataaccess_" +
                      IntToStr(getpid()) + u".fdb";
  try {
    TIBCConnection con(u"Bench");
    con.Database = u"localhost:" + path;
    con.Username = u"SYSDBA";
    con.Password = password;
    con.CharSet = u"UTF8";
    con.ClientLibrary = Utf8ToString(kLibrary);
    con.CreateDatabase(u"UTF8");
    const char* columns =
        " (ID integer, I64 bigint, NUM numeric(12,2), DBL double precision, TS timestamp, DT date,"
        " S varchar(60), C char(10))";
    for (const char* t : {"BENCH_RAW", "BENCH_IBC"}) con.ExecSQL(Utf8ToString(std::string("create table ") + t + columns));
    // Measure on an ordinary attachment, as the raw side has.
    con.Disconnect();
    con.Connect();

    auto raw = std::make_unique<TRaw>(con.Api(), StringToUtf8(con.Database), StringToUtf8(password));
    double rawInsert = 1e100, ibcInsert = 1e100, rawFetch = 1e100, ibcFetch = 1e100;
    double rawInsertCpu = 1e100, ibcInsertCpu = 1e100, rawFetchCpu = 1e100, ibcFetchCpu = 1e100;
    TChecksum rawSum, ibcSum;
    for (int round = 0; round < rounds; ++round) {
      con.ExecSQL(u"delete from BENCH_RAW");
      con.ExecSQL(u"delete from BENCH_IBC");
      con.ExecSQL(u"select count(*) from BENCH_RAW");  // sweep the deleted versions
      con.ExecSQL(u"select count(*) from BENCH_IBC");
      double cpu;
      KeepMin(rawInsert, Seconds([&] { RawInsert(*raw, "BENCH_RAW", rows); }, &cpu));
      KeepMin(rawInsertCpu, cpu);
      if (only != "fetch") {
        KeepMin(ibcInsert, Seconds([&] { LayerInsert(con, u"BENCH_IBC", rows); }, &cpu));
        KeepMin(ibcInsertCpu, cpu);
      }
      if (only == "insert") continue;
      // Fetching is short: repeat it, alternating which side goes first.
      for (int repeat = 0; repeat < 6; ++repeat) {
        auto rawSide = [&] {
          KeepMin(rawFetch, Seconds([&] { rawSum = RawFetch(*raw, "BENCH_RAW"); }, &cpu));
          KeepMin(rawFetchCpu, cpu);
        };
        auto ibcSide = [&] {
          KeepMin(ibcFetch, Seconds([&] { ibcSum = LayerFetch(con, u"BENCH_RAW"); }, &cpu));
          KeepMin(ibcFetchCpu, cpu);
        };
        if (repeat % 2) {
          rawSide();
          ibcSide();
        } else {
          ibcSide();
          rawSide();
        }
      }
    }
    if (std::fabs(rawSum.Numbers - ibcSum.Numbers) > 1e-6 * std::fabs(rawSum.Numbers) || rawSum.Chars != ibcSum.Chars) {
      std::fprintf(stderr, "checksums differ: raw %.6f/%zu, layer %.6f/%zu\n", rawSum.Numbers, rawSum.Chars,
                   ibcSum.Numbers, ibcSum.Chars);
      return 1;
    }
    if (only.empty() && con.ExecSQL(u"select count(*) from BENCH_IBC").AsInteger() != rows) {
      std::fprintf(stderr, "layer insert stored a wrong row count\n");
      return 1;
    }
    std::printf("dataaccess benchmark: %d rows, best of %d rounds (wall clock; client CPU)\n", rows, rounds);
    std::printf("  fetch  (TIBCQuery)  raw %.3f s  layer %.3f s  ratio %.3f;  CPU raw %.3f s  layer %.3f s  ratio %.3f\n",
                rawFetch, ibcFetch, ibcFetch / rawFetch, rawFetchCpu, ibcFetchCpu, ibcFetchCpu / rawFetchCpu);
    std::printf("  insert (TIBCSQL)    raw %.3f s  layer %.3f s  ratio %.3f;  CPU raw %.3f s  layer %.3f s  ratio %.3f\n",
                rawInsert, ibcInsert, ibcInsert / rawInsert, rawInsertCpu, ibcInsertCpu, ibcInsertCpu / rawInsertCpu);
    const bool ok = ibcFetch / rawFetch <= 1.2 && ibcInsert / rawInsert <= 1.2;
    std::printf("  goal within 1.2x (wall clock): %s\n", ok ? "met" : "NOT met");
    raw.reset();
    con.DropDatabase();
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
