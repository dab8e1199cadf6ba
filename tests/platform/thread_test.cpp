// The thread object: what escapes Execute reaches whoever waits for the thread.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/sysinfo.h"
#include "platform/thread.h"
#include "platform/windows.h"

using namespace platform;

namespace {

class TJobThread : public TThread {
 public:
  explicit TJobThread(std::function<void()> job) : FJob(std::move(job)) {}
  ~TJobThread() override { TerminateAndWait(); }

 protected:
  void Execute() override { FJob(); }

 private:
  std::function<void()> FJob;
};

// How the caller waits: plain WaitFor, or the message-pumping wait of the restore.
using TWait = std::function<void(TThread&)>;
const TWait kWaitFor = [](TThread& t) { t.WaitFor(); };
const TWait kMsgWait = [](TThread& t) {
  while (MsgWaitForThread(t, 200) != WAIT_OBJECT_0) CheckSynchronize();
};

TEST(Thread, AnExceptionEscapingExecuteIsRaisedAgainWhereTheThreadIsWaitedFor) {
  for (const TWait& wait : {kWaitFor, kMsgWait}) {
    TJobThread thread([] { throw 42; });  // not of the runtime's exception family
    thread.Start();
    try {
      wait(thread);
      ADD_FAILURE() << "the thread's failure was lost";
    } catch (int value) {
      EXPECT_EQ(value, 42);
    }
    EXPECT_FALSE(thread.HasFatalException()) << "raised once";
    EXPECT_EQ(thread.WaitFor(), WAIT_OBJECT_0);
  }
}

TEST(Thread, AThreadThatEndsWellOrWhoseFailureNobodyCollectsEndsQuietly) {
  {
    TJobThread thread([] {});
    thread.Start();
    EXPECT_EQ(thread.WaitFor(), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.HasFatalException());
  }
  {
    // Destroyed without a wait: the destructor must not raise (it is noexcept).
    TJobThread thread([] { throw std::runtime_error("lost"); });
    thread.Start();
    while (!thread.Finished()) Sleep(1);
    EXPECT_TRUE(thread.HasFatalException());
  }
}

}  // namespace
