// Moving a table into another database on the same server, against the server copying
// the same rows within one database (INSERT INTO ... SELECT), side by side in one run:
// the move in blocks (no record events) over the whole table, and one statement per
// record (a record event assigned) over a smaller table. Prints the best of the rounds
// and the ratios move / server copy (goal for blocks: within 2).
//   bench_batchmove [rows] [rounds] [single-record rows]   (test server settings as in the tests)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "db_toolkit/move/UMIBDACBatchMove.h"

namespace {

const char* kLibrary = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";

String Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return Utf8ToString(v && *v ? v : fallback);
}

double Seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char16_t* kColumns =
    u"(ID bigint not null primary key, NAME varchar(40) character set UTF8, AMOUNT numeric(18,4),"
    u" CREATED timestamp, QTY integer, NOTE varchar(20))";

void Recreate(TIBCConnection& con, const String& table) {
  try {
    con.ExecSQL(u"drop table " + table);
  } catch (const Exception&) {
  }
  con.ExecSQL(u"create table " + table + u" " + kColumns);
}

void Fill(TIBCConnection& con, const String& table, int rows) {
  Recreate(con, table);
  con.ExecSQL(Format(u"execute block as declare i integer = 0; begin while (i < %d) do begin"
                     u" insert into %s values (:i, 'Řádek číslo ' || :i || ' žluťoučký', :i * 1.2345,"
                     u" dateadd(:i second to timestamp '2020-01-01 00:00:00'), mod(:i, 1000),"
                     u" iif(mod(:i, 3) = 0, null, 'poznámka')); i = i + 1; end end",
                     {rows, table}));
}

void Configure(TIBCConnection& con, const String& path, const String& password) {
  con.Database = u"localhost:" + path;
  con.Username = u"SYSDBA";
  con.Password = password;
  con.CharSet = u"UTF8";
  con.ClientLibrary = Utf8ToString(kLibrary);
}

struct TSide {
  const char* Name;
  double Best = 1e100;
};

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int singleRows = argc > 3 ? std::atoi(argv[3]) : 100000;
  const String password = Env("INSTKIT_TEST_SYSDBA_PASSWORD", "masterkey");
  const String dir = Env("INSTKIT_TEST_DB_DIR", "/tmp/instkit-fbtest");
  const String sourcePath = dir + u"/bench_move_src_" + IntToStr(getpid()) + u".fdb";
  const String destPath = dir + u"/bench_move_dst_" + IntToStr(getpid()) + u".fdb";
  TIBCConnection source(u"IBCConRestruct"), dest(u"IBCConZARN");
  Configure(source, sourcePath, password);
  Configure(dest, destPath, password);
  int rc = 0;
  try {
    source.CreateDatabase(u"UTF8");
    dest.CreateDatabase(u"UTF8");
    Fill(source, u"T", rows);
    Fill(source, u"T_SMALL", singleRows);

    TMIBDACBatchMove move(u"MIBDACBatchMove1");
    move.SetSourceConnection(&source);
    move.SetDestConnection(&dest);
    auto moveTable = [&](const String& table, bool single) {
      Recreate(dest, table);
      return Seconds([&] {
        if (single)
          move.BeforeMoveRecord = [](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, int64_t, int64_t, TMIBDACBatchAction&) {};
        int64_t n = move.MoveTableToTable(table, false);
        move.CommitDest();
        move.BeforeMoveRecord = nullptr;
        if (n != (single ? singleRows : rows)) {
          std::fprintf(stderr, "moved %lld rows of %s\n", static_cast<long long>(n), StringToUtf8(table).c_str());
          std::exit(1);
        }
      });
    };
    auto serverCopy = [&](const String& table) {
      Recreate(source, table + u"_COPY");
      return Seconds([&] { source.ExecSQL(u"insert into " + table + u"_COPY select * from " + table); });
    };

    TSide copy{"server INSERT ... SELECT"}, blocks{"move in blocks"};
    TSide copySmall{"server INSERT ... SELECT"}, single{"move record by record"};
    for (int round = 0; round < rounds; ++round) {
      copy.Best = std::min(copy.Best, serverCopy(u"T"));
      blocks.Best = std::min(blocks.Best, moveTable(u"T", false));
      copySmall.Best = std::min(copySmall.Best, serverCopy(u"T_SMALL"));
      if (round == 0) single.Best = moveTable(u"T_SMALL", true);  // slow: once
    }
    std::printf("%d rows, 6 columns, best of %d rounds\n", rows, rounds);
    std::printf("  %-26s %7.2f s  %8.0f rows/s\n", copy.Name, copy.Best, rows / copy.Best);
    std::printf("  %-26s %7.2f s  %8.0f rows/s  ratio %.2f\n", blocks.Name, blocks.Best, rows / blocks.Best,
                blocks.Best / copy.Best);
    std::printf("%d rows\n", singleRows);
    std::printf("  %-26s %7.2f s  %8.0f rows/s\n", copySmall.Name, copySmall.Best, singleRows / copySmall.Best);
    std::printf("  %-26s %7.2f s  %8.0f rows/s  ratio %.2f\n", single.Name, single.Best, singleRows / single.Best,
                single.Best / copySmall.Best);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", StringToUtf8(e.Message()).c_str());
    rc = 1;
  }
  for (TIBCConnection* con : {&source, &dest}) {
    try {
      if (!con->Connected()) con->Connect();
      con->DropDatabase();
    } catch (const Exception&) {
    }
  }
  return rc;
}
