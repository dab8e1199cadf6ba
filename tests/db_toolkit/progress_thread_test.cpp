// Worker threads with progress: what the callback receives and in which order, batching,
// cancellation, the worker's error in the caller's thread, one thread per connection, and
// the connection going away.
#include <gtest/gtest.h>

#include <functional>

#include "db_toolkit/UMIBDACBaseThread.h"
#include "platform/windows.h"
#include "tests/db_toolkit/restore_test_support.h"

using namespace platform;

namespace {

// A connection worker whose Execute runs the test's body, with the error capture every
// worker has.
class TTestThread : public TMIBDACConnectionThread {
  MIBDAC_THREAD_CLASS(TTestThread)

 public:
  TTestThread(TIBCConnection* AConnection, IMDBProgress* ACBProgress, std::function<void(TTestThread&)> ABody)
      : TMIBDACConnectionThread(AConnection, ACBProgress), FBody(std::move(ABody)) {}
  ~TTestThread() override { BeforeDestruction(); }

 protected:
  void BeforeRegistration() override { CheckThreadDoesntExists(Connection()); }
  void Execute() override {
    SetReturnValue(0);
    try {
      FBody(*this);
    } catch (const Exception& e) {
      SetError(e.Message());
    }
  }

 private:
  std::function<void(TTestThread&)> FBody;
};

// Unrelated to TTestThread, and without the check of its own.
class TOtherThread : public TMIBDACConnectionThread {
  MIBDAC_THREAD_CLASS(TOtherThread)

 public:
  using TMIBDACConnectionThread::TMIBDACConnectionThread;
  ~TOtherThread() override { BeforeDestruction(); }

 protected:
  void Execute() override {}
};

// Runs the body in a worker and waits as a caller does; the worker's error comes back.
void RunWorker(TIBCConnection* connection, IMDBProgress* progress, std::function<void(TTestThread&)> body) {
  auto thread = NewMIBDACThread<TTestThread>(true, connection, progress, std::move(body));
  thread->Start();
  WaitForThread(*thread);
  thread->CheckThreadReturnValue();
}

TEST(ProgressThread, QueuedAndSynchronousNotificationsArriveInOrderAndEqualProgressCollapses) {
  TRecordingProgress progress;
  TIBCConnection connection;
  std::vector<bool> answers;
  RunWorker(&connection, &progress, [&](TTestThread& t) {
    t.SendMsgBuffer(0);  // a fresh delivery time: what follows is queued, not sent
    answers.push_back(t.ShowProgress(pkMsg, Variant(0), u"line"));
    answers.push_back(t.ShowProgress(pkMsg, Variant(0), u"line"));
    answers.push_back(t.ShowProgress(pkProgress, Variant(int64_t{5}), u"5 %"));
    answers.push_back(t.ShowProgress(pkProgress, Variant(int64_t{5}), u"5 %"));
    answers.push_back(t.ShowProgress(pkShowProgressBar, Variant(true), String()));
    // After a delivery the same progress may come again.
    answers.push_back(t.ShowProgress(pkProgress, Variant(int64_t{5}), u"5 %"));
    t.SendMsgBuffer(0);
  });
  EXPECT_EQ(progress.Kinds(), (std::vector<TMDBProgressKind>{pkMsg, pkMsg, pkProgress, pkShowProgressBar, pkProgress}));
  EXPECT_EQ(answers, std::vector<bool>(6, true));
}

TEST(ProgressThread, WithoutACallbackEverythingGoesOnAndNothingIsQueued) {
  TIBCConnection connection;
  RunWorker(&connection, nullptr, [](TTestThread& t) {
    EXPECT_TRUE(t.ShowProgress(pkMsg, Variant(0), u"line"));
    EXPECT_TRUE(t.ShowProgress(pkShowProgressBar, Variant(true), String()));
    EXPECT_FALSE(t.IsAborted());
  });
}

TEST(ProgressThread, TheLastAnswerOfADeliveryDecidesAndARefusalCancelsAtTheCheckPoint) {
  TRecordingProgress progress;
  progress.AnswerFor = [](TMDBProgressKind, const String& msg) { return msg != u"refused"; };
  TIBCConnection connection;
  RunWorker(&connection, &progress, [](TTestThread& t) {
    t.SendMsgBuffer(0);
    t.AddMsgToBuffer(pkMsg, Variant(0), u"refused");
    t.AddMsgToBuffer(pkMsg, Variant(0), u"accepted");
    t.SendMsgBuffer(0);
    EXPECT_FALSE(t.IsAborted());
    t.CheckCBProgressResult(t.CurrentProgressResult());
  });

  progress.Seen.clear();
  try {
    RunWorker(&connection, &progress, [](TTestThread& t) {
      t.AddMsgToBuffer(pkMsg, Variant(0), u"refused");
      t.SendMsgBuffer(0);
      t.CheckCBProgressResult(t.CurrentProgressResult());
      ADD_FAILURE() << "not cancelled";
    });
    ADD_FAILURE() << "no error";
  } catch (const EMIBDACError& e) {
    EXPECT_EQ(U8(e.Message()), "Stornováno uživatelem");
  }
}

TEST(ProgressThread, AFailedWorkerReportsItsErrorTwiceThenRaisesItInTheCaller) {
  TRecordingProgress progress;
  TIBCConnection connection;
  try {
    RunWorker(&connection, &progress, [](TTestThread&) { throw EConvertError(String(u"špatně")); });
    ADD_FAILURE() << "no error";
  } catch (const EMIBDACError& e) {
    EXPECT_EQ(U8(e.Message()), "špatně");
  }
  EXPECT_EQ(progress.Texts(pkError), (std::vector<String>{u"špatně", u"špatně"}));
}

TEST(ProgressThread, InTheMainThreadTheQueueGoesFirstAndTheWorkersResultStays) {
  TRecordingProgress progress;
  progress.AnswerFor = [](TMDBProgressKind kind, const String&) { return kind != pkMsgProgress; };
  TIBCConnection connection;
  auto thread = NewMIBDACThread<TTestThread>(true, &connection, &progress, [](TTestThread&) {});
  thread->SendMsgBuffer(0);
  thread->AddMsgToBuffer(pkMsg, Variant(0), u"queued");  // within 500 ms of a delivery: waits
  EXPECT_TRUE(progress.Seen.empty());
  EXPECT_FALSE(thread->ShowProgress(pkMsgProgress, Variant(0), u"direct"));
  EXPECT_EQ(progress.Texts(pkMsg), std::vector<String>{u"queued"});
  EXPECT_EQ(progress.Kinds(), (std::vector<TMDBProgressKind>{pkMsg, pkMsgProgress}));
  EXPECT_TRUE(thread->CurrentProgressResult());
}

TEST(ProgressThread, OneThreadOfAKindPerConnection) {
  TIBCConnection first, second;
  auto running = NewMIBDACThread<TTestThread>(true, &first, nullptr, [](TTestThread&) {});
  try {
    NewMIBDACThread<TTestThread>(true, &first, nullptr, [](TTestThread&) {});
    ADD_FAILURE() << "a second thread on the same connection was accepted";
  } catch (const EMIBDACError& e) {
    EXPECT_EQ(U8(e.Message()), "Thread je již spuštěn");
  }
  // Another connection, or another kind of thread, is fine; asking without a connection
  // finds any thread of the kind.
  auto other = NewMIBDACThread<TTestThread>(true, &second, nullptr, [](TTestThread&) {});
  auto unrelated = NewMIBDACThread<TOtherThread>(true, &first, nullptr);
  EXPECT_THROW(other->CheckThreadDoesntExists(nullptr), EMIBDACError);
  other.reset();
  running.reset();
  EXPECT_NO_THROW(NewMIBDACThread<TTestThread>(true, &first, nullptr, [](TTestThread&) {}));
}

TEST(ProgressThread, ARemovedConnectionTerminatesItsThread) {
  auto connection = std::make_unique<TIBCConnection>();
  auto thread = NewMIBDACThread<TTestThread>(true, connection.get(), nullptr, [](TTestThread&) {});
  NotifyConnectionRemoval(connection.get());
  connection.reset();
  EXPECT_TRUE(thread->Terminated());
  EXPECT_EQ(thread->Connection(), nullptr);
}

TEST(ProgressThread, MessagesCompareByKindDataAndText) {
  const TMIBDACProgressMsg a(pkProgress, Variant(int64_t{5}), u"x");
  EXPECT_TRUE(a.IsEqual(&a));
  EXPECT_FALSE(a.IsEqual(nullptr));
  const TMIBDACProgressMsg kinds(pkMsg, Variant(int64_t{5}), u"x");
  const TMIBDACProgressMsg data(pkProgress, Variant(int64_t{6}), u"x");
  const TMIBDACProgressMsg text(pkProgress, Variant(int64_t{5}), u"X");
  const TMIBDACProgressMsg incomparable(pkProgress, Variant(u"not a number"), u"x");
  for (const TMIBDACProgressMsg* other : {&kinds, &data, &text, &incomparable}) EXPECT_FALSE(a.IsEqual(other));
}

}  // namespace
