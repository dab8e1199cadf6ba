// The thread object over std::thread; portable, no backend of its own.
#include "platform/thread.h"

#include <atomic>
#include <chrono>

#include "platform/sysinfo.h"
#include "platform/windows.h"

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
    while (WaitFor(20) == WAIT_TIMEOUT) CheckSynchronize();
  }
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  if (FStarted.exchange(true)) return;
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() noexcept {
  try {
    Execute();
  } catch (...) {
    // Execute owns its errors; whatever escapes ends the thread quietly, as the VCL's does.
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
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

DWORD TThread::WaitFor(DWORD milliseconds) {
  if (!FStarted) return WAIT_OBJECT_0;
  std::unique_lock<std::mutex> lock(FLock);
  if (milliseconds == INFINITE) {
    FDone.wait(lock, [this] { return FFinished; });
    return WAIT_OBJECT_0;
  }
  return FDone.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; })
             ? WAIT_OBJECT_0
             : WAIT_TIMEOUT;
}

void TThread::Synchronize(const std::function<void()>& method) { ::Synchronize(method); }

DWORD MsgWaitForThread(TThread& thread, DWORD milliseconds) {
  if (!thread.Started() || thread.Finished()) return WAIT_OBJECT_0;
  // Woken by the queue (a worker's synchronous call is a message) or by the thread's end.
  thread.FWaiter = GetCurrentThreadId();
  const bool message = WaitForMessageOr(milliseconds, [&thread] { return thread.Finished(); });
  thread.FWaiter = 0;
  if (thread.Finished()) return WAIT_OBJECT_0;
  return message ? WAIT_OBJECT_0 + 1 : WAIT_TIMEOUT;
}
