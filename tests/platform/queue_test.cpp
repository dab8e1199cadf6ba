// Message queues and synchronous calls from workers, on every system.
#include <atomic>
#include <thread>

#include "platform/sysinfo.h"
#include "platform/windows.h"
#include "platform_test_util.h"

using namespace platform;

namespace {

TEST(MessageQueue, EachThreadHasItsOwnQueue) {
  DrainMessages();
  DWORD workerId = 0;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    PostMessageW(0, WM_USER, 1, 0);  // into the worker's own queue
  });
  worker.join();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 2, 0));
  ASSERT_TRUE(PeekMessageW(&msg, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_NE(workerId, GetCurrentThreadId());
}

TEST(Synchronize, AWorkerBlocksUntilTheMainThreadDispatchesItsCall) {
  ASSERT_TRUE(IsMainThread()) << "the test's thread ran the static initialisers";
  DrainMessages();
  std::atomic<bool> returned{false};
  DWORD ranOn = 0;
  std::thread worker([&] {
    Synchronize([&] { ranOn = GetCurrentThreadId(); });
    returned = true;
  });
  Sleep(50);
  EXPECT_FALSE(returned) << "the call waits for the main thread's message processing";
  MSG msg;
  while (!returned) {
    while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(1);
  }
  worker.join();
  EXPECT_EQ(ranOn, GetCurrentThreadId());

  // An exception raised in the call comes back to the worker; the main thread may also
  // run the calls without dispatching other messages.
  PostMessageW(0, WM_USER, 0, 0);
  std::string caught;
  std::thread failing([&] {
    try {
      Synchronize([] { throw EConvertError(u"bad value"); });
    } catch (const EConvertError& e) {
      caught = e.what();
    }
  });
  while (!CheckSynchronize()) Sleep(1);
  failing.join();
  EXPECT_EQ(caught, "bad value");
  EXPECT_EQ(PendingMessageCount(), 1u) << "other messages stay queued";
  DrainMessages();

  bool direct = false;
  Synchronize([&] { direct = true; });
  EXPECT_TRUE(direct) << "on the main thread the call runs at once";
}

}  // namespace
