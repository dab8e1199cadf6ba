// Batch move of one table against the test server: the rows arrive unchanged whether they
// travel in blocks or one statement per record, and the events steer the move.
#include <gtest/gtest.h>

#include "tests/db_toolkit/move_test_support.h"

namespace {

const char16_t* kTypedTable =
    u"create table T (ID integer not null primary key, BIG bigint, SMALL smallint, N18 numeric(18,4),"
    u" N186 numeric(18,6), N92 numeric(9,2), N41 numeric(4,1), D double precision, F float, DAT date, TIM time,"
    u" TS timestamp, B boolean, C5 %s(5) character set WIN1250, V_WIN varchar(40) character set WIN1250,"
    u" V_UTF varchar(40) character set UTF8, OCT char(4) character set OCTETS,"
    u" MEMO blob sub_type text character set WIN1250, MEMO_UTF blob sub_type text character set UTF8,"
    u" BIN blob sub_type binary, TWICE computed by (ID * 2))";

// 450 ordinary rows (more than two blocks), one of NULLs, one of extremes; one of big
// blobs comes from AddBigBlobs.
const char16_t* kTypedRows[] = {
    u"execute block as declare i integer = 1; begin while (i <= 450) do begin"
    u" insert into T (ID, BIG, SMALL, N18, N186, N92, N41, D, F, DAT, TIM, TS, B, C5, V_WIN, V_UTF, OCT, MEMO,"
    u" MEMO_UTF, BIN) values (:i, :i * 100000000003, mod(:i, 30000) - 15000, :i * 1234567.8901, :i * 0.000123,"
    u" :i * 3.33, mod(:i, 999) * 0.1, :i / 7.0e0, :i / 3.0e0, dateadd(:i day to date '1899-12-25'),"
    u" dateadd(:i * 7 second to time '00:00:00.0001'), dateadd(:i * 3601 second to timestamp"
    u" '2024-02-29 23:59:59.9999'), mod(:i, 2) = 0, iif(mod(:i, 2) = 0, 'ab', 'Žluť'),"
    u" 'Příliš žluťoučký kůň ' || :i, 'úpěl ďábelské ódy ' || :i, 'x' || mod(:i, 10), 'Řádek ' || :i,"
    u" 'Ďábel ' || :i, 'bin' || :i); i = i + 1; end end",
    u"insert into T (ID) values (1000)",
    u"insert into T (ID, BIG, SMALL, N18, N186, N92, N41, D, F, C5, V_UTF, OCT) values (1001,"
    u" -9223372036854775808, -32768, -922337203685477.5808, 9223372036854.775807, -21474836.48, -3276.8,"
    u" 1.7976931348623157e308, -3.4e38, '', '', x'00FF0A20')",
};

// Blobs of several segments: text of 105,000 characters, 76,800 bytes of every value.
void AddBigBlobs(TTestDatabase& db) {
  String text;
  for (int i = 0; i < 5000; ++i) text += u"Příliš žluťoučký kůň ";
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 300 * 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  TIBCSQL insert(&db.Connection());
  insert.SetSQL(u"insert into T (ID, MEMO, MEMO_UTF, BIN) values (1002, :M, :M, :B)");
  insert.ParamByName(u"M").SetAsString(text);
  insert.ParamByName(u"B").SetValue(Variant::FromBytes(bytes));
  insert.Execute();
}

// A batch move between two test databases.
class MoveTable : public ::testing::Test {
 protected:
  void Connect(TTestDatabase& source, TTestDatabase& dest) {
    Move.SetSourceConnection(&source.Connection());
    Move.SetDestConnection(&dest.Connection());
  }
  TMIBDACBatchMove Move{u"MIBDACBatchMove1"};
};

// Per-record events make the move write one statement per record.
void SeeEveryRecord(TMIBDACBatchMove& move) {
  move.BeforeMoveRecord = [](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, int64_t, int64_t, TMIBDACBatchAction&) {};
}

TEST_F(MoveTable, BlocksAndSingleRecordsWriteTheSameRows) {
  struct {
    const char16_t* SourceCharSet;
    const char16_t* DestCharSet;
  } cases[] = {{u"UTF8", u"UTF8"}, {u"WIN1250", u"UTF8"}};  // the text as it is, and transcoded
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(String(c.SourceCharSet) + u" -> " + c.DestCharSet));
    TTestDatabase source(u"move_types", u"UTF8", c.SourceCharSet);
    TTestDatabase blocks(u"move_blocks", u"UTF8", c.DestCharSet);
    TTestDatabase single(u"move_single", u"UTF8", c.DestCharSet);
    source.Exec(Format(kTypedTable, {String(u"char")}));
    for (const char16_t* sql : kTypedRows) source.Exec(sql);
    AddBigBlobs(source);
    // The destination keeps C5 as varchar: trailing blanks of the char value must not
    // arrive on either road.
    for (TTestDatabase* dest : {&blocks, &single}) dest->Exec(Format(kTypedTable, {String(u"varchar")}));

    Connect(source, blocks);
    EXPECT_EQ(Move.MoveTableToTable(u"T", false), 453);
    EXPECT_TRUE(Move.CommitDest());

    Connect(source, single);
    SeeEveryRecord(Move);
    EXPECT_EQ(Move.MoveTableToTable(u"T", false), 453);
    EXPECT_TRUE(Move.CommitDest());
    Move.BeforeMoveRecord = nullptr;

    const String select = u"select * from T order by ID";
    const std::vector<std::string> expected = Rows(source.Path(), select);
    ASSERT_EQ(expected.size(), 453u);
    EXPECT_EQ(FirstDifference(Rows(blocks.Path(), select), expected), "");
    EXPECT_EQ(FirstDifference(Rows(single.Path(), select), expected), "");
  }
}

// Text of every character set and blobs of every kind, with bytes that are no text
// (NONE columns holding WIN1250 bytes, as older releases left them, and bytes no code page
// defines), padding and trailing blanks.
const char16_t* kCharsetTable =
    u"create table T (ID integer not null primary key, C_NONE char(8) character set NONE,"
    u" V_NONE varchar(10) character set NONE, C_OCT char(4) character set OCTETS, V_OCT varchar(6) character set"
    u" OCTETS, C_WIN char(6) character set WIN1250, V_WIN varchar(20) character set WIN1250, C_UTF char(6)"
    u" character set UTF8, V_UTF varchar(20) character set UTF8, C_FSS char(6) character set UNICODE_FSS, V_FSS"
    u" varchar(20) character set UNICODE_FSS, M_NONE blob sub_type text character set NONE, M_WIN blob sub_type"
    u" text character set WIN1250, M_UTF blob sub_type text character set UTF8, M_FSS blob sub_type text"
    u" character set UNICODE_FSS, B_BIN blob sub_type binary, B_OWN blob sub_type -7)";
const char16_t* kCharsetRows[] = {
    u"insert into T values (1, x'9E9A', x'80FF', x'00FF0A20', x'20000A', 'Žluť', 'Příliš žluťoučký kůň',"
    u" 'ďábel', 'úpěl ódy € ', 'kůň', 'Kůň  ', x'9E9A80FF', 'Řádek', 'Ďábelské ódy', 'Žluťoučký', x'00FF8081',"
    u" null)",
    u"insert into T values (2, x'818388909820', x'98', x'20202020', x'', '', ' ', '', '', '', '', x'',"
    u" '', '', '', x'', null)",
    u"insert into T (ID) values (3)",
};

// Every value of a select as its bytes (text and blobs as the server stores them: read
// through a connection of character set NONE, which converts nothing), in hex.
std::vector<std::string> StoredBytes(const String& path, const String& sql) {
  TIBCConnection con(u"Reader");
  ConfigureTestConnection(con, path, u"NONE");
  con.Connect();
  std::vector<std::string> rows;
  {
    TIBCQuery query(&con);
    query.SetSQL(sql);
    for (query.Open(); !query.Eof(); query.Next()) {
      std::string line;
      for (int i = 0; i < query.FieldCount(); ++i) {
        const TIBCField& f = query.Fields(i);
        line += i ? "|" : "";
        if (f.IsNull()) {
          line += "<null>";
          continue;
        }
        if (i == 0) {
          line += std::to_string(f.AsInteger());
          continue;
        }
        for (unsigned char c : f.AsRawBytes()) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02X", c);
          line += hex;
        }
      }
      rows.push_back(line);
    }
  }
  con.Disconnect();
  return rows;
}

TEST_F(MoveTable, EveryByteOfEveryCharacterSetArrivesOnBothRoads) {
  TTestDatabase source(u"move_cs_src");
  source.Exec(kCharsetTable);
  for (const char16_t* sql : kCharsetRows) source.Exec(sql);
  {
    // A sub-type of the application's own takes no text: its bytes come as a parameter.
    TIBCSQL update(&source.Connection());
    update.SetSQL(u"update T set B_OWN = :B where ID = 1");
    update.ParamByName(u"B").SetValue(Variant::FromBytes({0x01, 0x02, 0x9E}));
    update.Execute();
  }
  const String select = u"select * from T order by ID";
  const std::vector<std::string> expected = StoredBytes(source.Path(), select);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(expected[0].substr(0, 24), "1|9E9A202020202020|80FF|");

  // The export's connections: WIN1250 on both sides as the data module starts, UTF8 after
  // setup_db_connect, and the old database read in UNICODE_FSS after the reconnection.
  struct {
    const char16_t* SourceCharSet;
    const char16_t* DestCharSet;
  } cases[] = {{u"WIN1250", u"WIN1250"}, {u"UNICODE_FSS", u"WIN1250"}, {u"UTF8", u"UTF8"}, {u"UNICODE_FSS", u"UTF8"}};
  for (const auto& c : cases) {
    for (const bool single : {false, true}) {
      SCOPED_TRACE(U8(String(c.SourceCharSet) + u" -> " + c.DestCharSet + (single ? u", one by one" : u", blocks")));
      TTestDatabase dest(u"move_cs_dst");
      dest.Exec(kCharsetTable);
      TIBCConnection from(u"IBCConRestruct"), to(u"IBCConZARN");
      ConfigureTestConnection(from, source.Path(), c.SourceCharSet);
      ConfigureTestConnection(to, dest.Path(), c.DestCharSet);
      from.Connect();
      to.Connect();
      Move.SetSourceConnection(&from);
      Move.SetDestConnection(&to);
      if (single) SeeEveryRecord(Move);
      EXPECT_EQ(Move.MoveTableToTable(u"T", false), 3);
      EXPECT_TRUE(Move.CommitDest());
      Move.BeforeMoveRecord = nullptr;
      EXPECT_EQ(FirstDifference(StoredBytes(dest.Path(), select), expected), "");
    }
  }
}

TEST_F(MoveTable, AValueTheDestinationCannotHoldFailsTheMoveNamingColumnAndRecord) {
  // The new release keeps the name in WIN1250 and the code shorter.
  TTestDatabase source(u"move_refuse_src");
  TTestDatabase dest(u"move_refuse_dst", u"UTF8", u"WIN1250");
  source.Exec(u"create table T (ID integer not null primary key, NAME varchar(20) character set UTF8, CODE varchar(8))");
  dest.Exec(u"create table T (ID integer not null primary key, NAME varchar(20) character set WIN1250, CODE varchar(4))");
  struct {
    const char16_t* Rows;
    const char* Column;
    const char* Key;
  } cases[] = {
      {u"insert into T select 1, 'Žluť', 'ab' from RDB$DATABASE union all select 2, 'Tokyo 東京', 'ab' from RDB$DATABASE",
       "NAME", "ID=2"},
      {u"insert into T select 1, 'kůň', 'abcd' from RDB$DATABASE union all select 7, 'ok', 'abcdefgh' from RDB$DATABASE",
       "CODE", "ID=7"},
  };
  Connect(source, dest);
  for (const auto& c : cases) {
    source.Exec(u"delete from T");
    source.Exec(c.Rows);
    for (const bool single : {false, true}) {
      SCOPED_TRACE(std::string(c.Column) + (single ? ", one by one" : ", blocks"));
      if (single) SeeEveryRecord(Move);
      const std::string message = RaisedMessage([&] { Move.MoveTableToTable(u"T", false); });
      Move.BeforeMoveRecord = nullptr;
      EXPECT_NE(message.find("\r\nHodnotu sloupce \"" + std::string(c.Column) + "\" nelze uložit do cílové databáze\r\n"
                             "Převod tabulky T->T\r\n" + c.Key),
                std::string::npos)
          << message;
      Move.DestTransaction()->Rollback();
      EXPECT_EQ(Count(dest.Path(), u"T"), 0);
    }
  }
}

TEST_F(MoveTable, RowsTravelInBlocksUnlessAnEventSeesEachRecord) {
  TTestDatabase source(u"move_road_src");
  TTestDatabase dest(u"move_road_dst");
  ExecBoth(source, dest, {u"create table T (ID integer not null primary key, NAME varchar(20))"});
  source.Exec(u"execute block as declare i integer = 1; begin while (i <= 450) do begin"
              u" insert into T values (:i, 'row ' || :i); i = i + 1; end end");
  // The destination notes the first statement that wrote into T.
  dest.Exec(u"create table ROAD (TXT varchar(20))");
  dest.Exec(u"create trigger T_ROAD for T after insert as begin if (not exists(select * from ROAD)) then"
            u" insert into ROAD select first 1 lower(substring(MON$SQL_TEXT from 1 for 7)) from MON$STATEMENTS"
            u" where MON$ATTACHMENT_ID = current_connection and MON$STATE = 1; end");
  Connect(source, dest);

  auto road = [&] {
    Move.CommitDest();
    std::vector<std::string> rows = Rows(dest.Path(), u"select TXT from ROAD");
    dest.Exec(u"delete from ROAD");
    return rows;
  };
  EXPECT_EQ(Move.MoveTableToTable(u"T", true), 450);
  EXPECT_EQ(road(), std::vector<std::string>{"execute"});
  SeeEveryRecord(Move);
  EXPECT_EQ(Move.MoveTableToTable(u"T", true), 450);
  EXPECT_EQ(road(), std::vector<std::string>{"insert "});
}

TEST_F(MoveTable, AFailingRecordIsNamedOnBothRoads) {
  TTestDatabase source(u"move_fail_src");
  TTestDatabase dest(u"move_fail_dst");
  ExecBoth(source, dest, {u"create table T (ID integer not null primary key, NAME varchar(20))"});
  source.Exec(u"execute block as declare i integer = 1; begin while (i <= 300) do begin"
              u" insert into T values (:i, 'row ' || :i); i = i + 1; end end");
  dest.Exec(u"alter table T add constraint NOT_17 check (ID <> 17)");
  Connect(source, dest);

  const std::string blocks = RaisedMessage([&] { Move.MoveTableToTable(u"T", false); });
  Move.DestTransaction()->Rollback();
  SeeEveryRecord(Move);
  const std::string single = RaisedMessage([&] { Move.MoveTableToTable(u"T", false); });
  EXPECT_EQ(blocks, single);
  EXPECT_EQ(blocks.rfind("MIBDACBatchMove1:\r\n", 0), 0u) << blocks;
  EXPECT_NE(blocks.find("NOT_17"), std::string::npos) << blocks;
  EXPECT_NE(blocks.find("\r\nPřevod tabulky T->T\r\nID=17"), std::string::npos) << blocks;
  EXPECT_EQ(Move.MoveState(), mdsReady);
  // Nothing was committed; what the failed moves wrote stays in the open transaction.
  Move.DestTransaction()->Rollback();
  EXPECT_EQ(Count(dest.Path(), u"T"), 0);
}

TEST_F(MoveTable, EventsSkipStopAndTolerate) {
  TTestDatabase source(u"move_events_src");
  TTestDatabase dest(u"move_events_dst");
  ExecBoth(source, dest, {u"create table T (ID integer not null primary key, NAME varchar(20))",
                          u"create table EMPTY_T (ID integer not null primary key)"});
  source.Exec(u"execute block as declare i integer = 1; begin while (i <= 20) do begin"
              u" insert into T values (:i, 'row ' || :i); i = i + 1; end end");
  dest.Exec(u"alter table T add constraint NOT_17 check (ID <> 17)");
  Connect(source, dest);

  int starts = 0, finishes = 0, records = 0;
  Move.OnMoveStart = [&](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, TMIBDACBatchAction&) { ++starts; };
  Move.OnMoveFinish = [&](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, TMIBDACBatchAction&) { ++finishes; };
  std::vector<int64_t> counts;
  Move.BeforeMoveRecord = [&](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, int64_t, int64_t total,
                              TMIBDACBatchAction& action) {
    ++records;
    counts.push_back(total);
    action = mbaSkip;
  };
  EXPECT_EQ(Move.MoveTableToTable(u"EMPTY_T", false), 0);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(records, 0);

  EXPECT_EQ(Move.MoveTableToTable(u"T", false), 0);  // every record skipped
  EXPECT_EQ(records, 20);
  EXPECT_EQ(counts.back(), 20);
  Move.OnGetRecordCount = [](TMIBDACBatchMove&, String& sql) { sql.assign(2, u' '); };
  Move.MoveTableToTable(u"T", false);
  EXPECT_EQ(counts.back(), -1);
  Move.OnGetRecordCount = nullptr;

  // A stop from an event, and the options locked during the move.
  Move.BeforeMoveRecord = [&](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, int64_t recNo, int64_t,
                              TMIBDACBatchAction& action) {
    if (recNo == 3) action = mbaStop;
  };
  std::string stopped = RaisedMessage([&] { Move.MoveTableToTable(u"T", false); });
  EXPECT_NE(stopped.find("MIBDACBatchMove1:\r\nStornováno uživatelem"), std::string::npos) << stopped;
  Move.BeforeMoveRecord = [&](TMIBDACBatchMove& sender, TIBCQuery&, TIBCSQL&, int64_t, int64_t,
                              TMIBDACBatchAction&) { sender.SetOptions({mdoUseUpdateOrInsert}); };
  std::string locked = RaisedMessage([&] { Move.MoveTableToTable(u"T", false); });
  EXPECT_NE(locked.find("Nelze nastavit vlastnost \"Options\""), std::string::npos) << locked;
  Move.BeforeMoveRecord = nullptr;
  Move.DestTransaction()->Rollback();

  // An error handler that goes on: the failing record is not counted.
  std::vector<std::string> errors;
  Move.OnError = [&](TMIBDACBatchMove&, TIBCQuery&, TIBCSQL&, Exception& e, TMIBDACBatchAction& action) {
    errors.push_back(U8(e.Message()));
    action = mbaContinue;
  };
  EXPECT_EQ(Move.MoveTableToTable(u"T", false), 19);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("ID=17"), std::string::npos);
  Move.CommitDest();
  EXPECT_EQ(Count(dest.Path(), u"T"), 19);
}

TEST_F(MoveTable, NamesFromTheDatabaseAreDelimited) {
  TTestDatabase source(u"move_names_src");
  TTestDatabase dest(u"move_names_dst");
  ExecBoth(source, dest, {u"create table \"Tab\"\"le\" (\"id\" integer not null primary key, \"select\" varchar(10),"
                          u" \"Two Words\" integer)"});
  source.Exec(u"insert into \"Tab\"\"le\" values (1, 'a', 2)");
  source.Exec(u"insert into \"Tab\"\"le\" values (2, 'b', 3)");
  Connect(source, dest);
  Move.SetOptions({mdoUseUpdateOrInsert});
  EXPECT_EQ(Move.MoveTableToTable(u"Tab\"le", true), 2);
  Move.CommitDest();
  EXPECT_EQ(Rows(dest.Path(), u"select * from \"Tab\"\"le\" order by 1"),
            (std::vector<std::string>{"1|a|2", "2|b|3"}));
}

TEST_F(MoveTable, TableWithoutPrimaryKeyTakesPlainInserts) {
  TTestDatabase source(u"move_nopk_src");
  TTestDatabase dest(u"move_nopk_dst");
  ExecBoth(source, dest, {u"create table LOG (WHEN_ timestamp, TXT varchar(20))"});
  source.Exec(u"insert into LOG values ('2020-01-01', 'same')");
  source.Exec(u"insert into LOG values ('2020-01-01', 'same')");
  Connect(source, dest);
  Move.SetOptions({mdoUseUpdateOrInsert, mdoIgnoreMissingDestParamsWithDefaultValue});
  EXPECT_EQ(Move.MoveTableToTable(u"LOG", true), 2);
  Move.CommitDest();
  EXPECT_EQ(Count(dest.Path(), u"LOG"), 2);
}

TEST_F(MoveTable, ColumnsTheSourceLacks) {
  TTestDatabase source(u"move_cols_src");
  TTestDatabase dest(u"move_cols_dst");
  source.Exec(u"create table T (ID integer not null primary key)");
  dest.Exec(u"create table T (ID integer not null primary key, ADDED varchar(10) default 'new')");
  source.Exec(u"insert into T values (1)");
  Connect(source, dest);
  // The source select names the destination's columns: the server refuses the missing one.
  EXPECT_NE(RaisedMessage([&] { Move.MoveTableToTable(u"T", u"", u"", {}, false); }).find("ADDED"),
            std::string::npos);
  EXPECT_EQ(RaisedMessage([&] { Move.MoveTableToTable(u"T", u"", u"", {u"NOPE"}, false); }),
            "MIBDACBatchMove1:\r\nAtribut NOPE není v seznamu");
  EXPECT_EQ(Move.MoveTableToTable(u"T", u"", u"", {u"added"}, false), 1);
  Move.CommitDest();
  EXPECT_EQ(Rows(dest.Path(), u"select * from T"), std::vector<std::string>{"1|new"});
  EXPECT_EQ(RaisedMessage([&] { Move.MoveTableToTable(u"NO_SUCH", false); }),
            "MIBDACBatchMove1:\r\nZdrojová relace \"NO_SUCH\" neexistuje");
  TMIBDACBatchMove unbound(u"Unbound");
  EXPECT_EQ(RaisedMessage([&] { unbound.MoveTableToTable(u"T", false); }),
            "Unbound:\r\nZdrojová databáze není přiřazena");
}

}  // namespace
