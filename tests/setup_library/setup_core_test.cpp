// The library's internals on their own: the export frame, the variant out-arguments, the
// installer control routines over the platform's controls, and the data module's lists.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/emulation/host_windows.h"
#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "setup_library/UDM1.h"
#include "setup_library/UErrors.h"
#include "setup_library/USetupCtrls.h"
#include "setup_library/export_frame.h"
#include "setup_library/variant_out.h"
#include "tests/setup_library/host_support.h"

using namespace platform;

namespace {

// ---- export frame ------------------------------------------------------------------------

struct TFrameCase {
  const char* Name;
  std::function<void()> Body;
  String Message;
};

TEST(ExportFrame, CatchesEverythingAndKeepsItsMessage) {
  const TFrameCase cases[] = {
      {"system exception", [] { throw Exception(String(u"Chyba serveru")); }, u"Chyba serveru"},
      {"derived exception", [] { throw EConvertError(String(u"'x' is not a valid integer value")); },
       u"'x' is not a valid integer value"},
      {"std::exception", [] { throw std::runtime_error("disk full"); }, u"disk full"},
      {"out of memory", [] { throw std::bad_alloc(); }, u"Out of memory"},
      {"anything else", [] { throw 42; }, u"Neočekávaná chyba v knihovně instkit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StoreLastError(String(u"older"));
    EXPECT_EQ(ExportFrame(c.Body), 0u);
    EXPECT_EQ(GetLastErrorText(), c.Message);
  }
}

TEST(ExportFrame, SuccessAndAFalseResultLeaveTheLastErrorAlone) {
  StoreLastError(String(u"older"));
  EXPECT_EQ(ExportFrame([] {}), 1u);
  EXPECT_EQ(ExportFrame([] { return true; }), 1u);
  EXPECT_EQ(ExportFrame([] { return false; }), 0u);
  EXPECT_EQ(GetLastErrorText(), u"older");
}

TEST(ExportFrame, ArgumentsCrossTheBoundaryAsTheHostPassesThem) {
  EXPECT_EQ(WideArgToString(nullptr), u"");
  EXPECT_EQ(WideArgToString(u"žluťoučký"), u"žluťoučký");
  EXPECT_TRUE(BoolArg(0x00000001));
  EXPECT_FALSE(BoolArg(0xFFFFFF00));  // only the low byte counts
  SetBoolOut(nullptr, true);           // a missing out-argument is skipped
  SetIntOut(nullptr, 1);
}

// ---- variant out-arguments ---------------------------------------------------------------

struct TRec {
  uint16_t CodePage, ElemSize;
  int32_t RefCount, Length;
};
const TRec& RecOf(const InstkitVariant& v) { return *reinterpret_cast<const TRec*>(v.value - 12); }

TEST(VariantOut, StringBlockHasTheHostRuntimeLayout) {
  InstkitVariant v{};
  SetVariantString(&v, u"Ahoj");
  ASSERT_EQ(v.vt, 0x0102);
  const TRec& rec = RecOf(v);
  EXPECT_EQ(rec.CodePage, 1200);
  EXPECT_EQ(rec.ElemSize, 2);
  EXPECT_EQ(rec.RefCount, 1);
  EXPECT_EQ(rec.Length, 4);
  EXPECT_EQ(reinterpret_cast<const char16_t*>(v.value)[4], u'\0');
  EXPECT_EQ(VariantToString(v), u"Ahoj");
  ClearVariant(&v);
  EXPECT_EQ(v.vt, 0);
  EXPECT_EQ(v.value, 0u);
}

TEST(VariantOut, EmptyStringIsANullPointerWithTheStringTag) {
  InstkitVariant v{};
  SetVariantString(&v, u"");
  EXPECT_EQ(v.vt, 0x0102);
  EXPECT_EQ(v.value, 0u);
  SetVariantNull(&v);
  EXPECT_EQ(v.vt, 1);
}

TEST(VariantOut, OverwritingDropsOneReferenceAndSparesConstants) {
  InstkitVariant v{};
  SetVariantString(&v, u"první");
  InstkitVariant shared = v;
  auto& count = const_cast<TRec&>(RecOf(v)).RefCount;
  count = 2;
  SetVariantString(&v, u"druhý");
  EXPECT_EQ(RecOf(shared).RefCount, 1);
  EXPECT_EQ(VariantToString(shared), u"první");
  // A negative count marks a constant the runtime never frees.
  const_cast<TRec&>(RecOf(shared)).RefCount = -1;
  InstkitVariant constant = shared;
  SetVariantNull(&shared);
  EXPECT_EQ(RecOf(constant).RefCount, -1);
  const_cast<TRec&>(RecOf(constant)).RefCount = 1;
  ClearVariant(&constant);
  ClearVariant(&v);
  SetVariantString(nullptr, u"x");  // a missing out-argument is skipped
}

// ---- installer control routines ----------------------------------------------------------

class SetupCtrls : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    SetMainThread();
    ProcessPendingMessages();
    SetIdleHandler([this] { ++IdleCount; });
  }
  void TearDown() override {
    SetIdleHandler({});
    for (HWND w : Windows) DestroyWindow(w);
  }
  HWND Make(StringView cls) {
    HWND w = CreateControl(cls);
    Windows.push_back(w);
    return w;
  }
  TTempPrefix Prefix;
  std::vector<HWND> Windows;
  int IdleCount = 0;
};

TEST_F(SetupCtrls, AppendLogLineAddsOneLineWhateverTheLogEndsWith) {
  struct TCase {
    const char* Name;
    String Before, Line, After;
  } cases[] = {
      {"empty log", u"", u"první", u"první\r\n"},
      {"one line without a break", u"první", u"druhý", u"první\r\ndruhý"},
      {"ending with a break", u"první\r\n", u"druhý", u"první\r\ndruhý\r\n"},
      {"empty text on a broken log", u"první\r\n", u"", u"první\r\n\r\n"},
      {"several lines", u"a\r\nb", u"c", u"a\r\nb\r\nc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND log = Make(u"EDIT");
    SetWindowTextW(log, c.Before);
    const int idleBefore = IdleCount;
    AppendLogLine(log, c.Line);
    EXPECT_EQ(GetWindowTextW(log), c.After);
    EXPECT_EQ(IdleCount, idleBefore + 1);
  }
}

TEST_F(SetupCtrls, AppendLogLineFmtFormatsAndDrainsAgain) {
  HWND log = Make(u"EDIT");
  AppendLogLineFmt(log, u"Verze %s, krok %d", {String(u"1.2.0.0"), 3});
  EXPECT_EQ(GetWindowTextW(log), u"Verze 1.2.0.0, krok 3\r\n");
  EXPECT_EQ(IdleCount, 2);
}

TEST_F(SetupCtrls, ZeroHandleSendsNothingButStillDrains) {
  PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
  SetProgressPosition(0, 50);
  EXPECT_EQ(PendingMessageCount(), 0u);
  AppendLogLine(0, u"x");
  SetStatusText(0, u"x");
  ShowControl(0, true);
  EXPECT_EQ(IdleCount, 4);
}

TEST_F(SetupCtrls, ProgressShowsTheBarWithRangeZeroToHundred) {
  HWND bar = Make(u"msctls_progress32");
  ShowWindow(bar, SW_HIDE);
  SendMessageW(bar, PBM_SETRANGE, 0, 0x00320000);  // 0..50
  SetProgressPosition(bar, 80);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 80);
  ShowControl(bar, false);
  EXPECT_FALSE(IsWindowVisible(bar));
}

TEST_F(SetupCtrls, QuitMetWhileDrainingIsDroppedAndOtherMessagesAreDispatched) {
  HWND label = Make(u"STATIC");
  PostQuitMessage(3);
  PostMessageW(label, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"doručeno"));
  // The host's own handling may post a quit too while the export runs.
  SetIdleHandler([] { PostQuitMessage(4); });
  ProcessPendingMessages();
  EXPECT_EQ(PendingMessageCount(), 0u);
  EXPECT_EQ(GetWindowTextW(label), u"doručeno");
}

// ---- data module -------------------------------------------------------------------------

class DataModuleTest : public ::testing::Test {
 protected:
  TTempPrefix Prefix;
};

TEST_F(DataModuleTest, PasswordsAreFoundByUserNameWithoutLetterCase) {
  TDM1 dm;
  EXPECT_EQ(dm.GetUserPassword(u"SYSDBA"), u"");
  dm.StoreUserPassword(u"SYSDBA", u"masterkey");
  dm.StoreUserPassword(u"novak", u"heslo");
  EXPECT_EQ(dm.GetUserPassword(u"sysdba"), u"masterkey");
  dm.StoreUserPassword(u"Sysdba", u"jine");
  EXPECT_EQ(dm.GetUserPassword(u"SYSDBA"), u"jine");
  EXPECT_EQ(dm.UserList().Count(), 2);
  dm.StoreUserPassword(u"NOVAK", u"");  // an empty password forgets the user
  EXPECT_EQ(dm.UserList().Count(), 1);
  EXPECT_EQ(dm.GetUserPassword(u"novak"), u"");
}

TEST_F(DataModuleTest, ClientLibraryReachesTheComponentsOnlyWhenItChanges) {
  TDM1 dm;
  std::vector<String> seen;
  dm.AddClientLibraryUser([&](const String& lib) { seen.push_back(u"conn:" + lib); });
  dm.AddClientLibraryUser([&](const String& lib) { seen.push_back(u"svc:" + lib); });
  dm.SetClientLibraryName(u"/opt/fb/bin/fbclient.dll");
  dm.SetClientLibraryName(u"/opt/fb/bin/fbclient.dll");
  EXPECT_EQ(seen, (std::vector<String>{u"conn:/opt/fb/bin/fbclient.dll", u"svc:/opt/fb/bin/fbclient.dll"}));
  dm.SetClientLibraryName(u"/opt/FB/bin/fbclient.dll");  // exact comparison
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(dm.ClientLibraryName(), u"/opt/FB/bin/fbclient.dll");
}

TEST_F(DataModuleTest, ModuleStartsEmptyAndIsFreedOnce) {
  ASSERT_EQ(DM1, nullptr);
  EXPECT_THROW(DataModule(), Exception);
  CreateDataModule();
  TDM1* first = DM1;
  ASSERT_NE(first, nullptr);
  CreateDataModule();
  EXPECT_EQ(DM1, first);
  EXPECT_EQ(DM1->DDLCount(), 0);
  EXPECT_EQ(DM1->Memo(), nullptr);
  EXPECT_EQ(DM1->ClientLibraryName(), u"");
  EXPECT_FALSE(DM1->FBServerConfig().Initialized());
  FreeDataModule();
  EXPECT_EQ(DM1, nullptr);
  FreeDataModule();
}

}  // namespace
