// The thread object over std::thread; portable, no backend of its own.
#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "platform/sysinfo.h"
#include "platform/windows.h"

namespace platform {

TThread::TThread() = default;

TThread::~TThread() { TerminateAndWait(); }

void TThread::TerminateAndWait() noexcept {
  if (!FStarted) return;
  if (!Finished()) {
    FTerminated = true;
    try {
      TerminatedSet();
    } catch (...) {
    }
    // The worker may be blocked in a synchronous call: serve those while waiting.
    while (!WaitUntilFinished(20)) CheckSynchronize();
  }
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  if (FStarted.exchange(true)) return;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() noexcept {
  std::exception_ptr fatal;
  try {
    Execute();
  } catch (...) {
    // Execute owns its errors; whatever escapes is kept for whoever waits for the thread.
    fatal = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!fatal) fatal = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FFatalException = fatal;
    FFinished = true;
  }
  FDone.notify_all();
  // Pairs with MsgWaitForThread storing its thread before it checks Finished.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (DWORD waiter = FWaiter) WakeMessageWait(waiter);
}

void TThread::Terminate() {
  FTerminated = true;
  TerminatedSet();
}

bool TThread::Finished() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFinished;
}

bool TThread::WaitUntilFinished(DWORD milliseconds) {
  std::unique_lock<std::mutex> lock(FLock);
  if (milliseconds == INFINITE) {
    FDone.wait(lock, [this] { return FFinished; });
    return true;
  }
  return FDone.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
}

DWORD TThread::WaitFor(DWORD milliseconds) {
  if (!FStarted) return WAIT_OBJECT_0;
  if (!WaitUntilFinished(milliseconds)) return WAIT_TIMEOUT;
  RaiseFatalException();
  return WAIT_OBJECT_0;
}

bool TThread::HasFatalException() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFatalException != nullptr;
}

void TThread::RaiseFatalException() {
  std::exception_ptr fatal;
  {
    std::lock_guard<std::mutex> guard(FLock);
    fatal = std::exchange(FFatalException, nullptr);
  }
  if (fatal) std::rethrow_exception(fatal);
}

void TThread::Synchronize(const std::function<void()>& method) { platform::Synchronize(method); }

DWORD MsgWaitForThread(TThread& thread, DWORD milliseconds) {
  if (!thread.Started()) return WAIT_OBJECT_0;
  if (thread.Finished()) {
    thread.RaiseFatalException();
    return WAIT_OBJECT_0;
  }
  // Woken by the queue (a worker's synchronous call is a message) or by the thread's end.
  thread.FWaiter = GetCurrentThreadId();
  const bool message = WaitForMessageOr(milliseconds, [&thread] { return thread.Finished(); });
  thread.FWaiter = 0;
  if (thread.Finished()) {
    thread.RaiseFatalException();
    return WAIT_OBJECT_0;
  }
  return message ? WAIT_OBJECT_0 + 1 : WAIT_TIMEOUT;
}

}  // namespace platform
