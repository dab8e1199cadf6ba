// The thread object over std::thread; portable, no backend of its own.
#include "platform/thread.h"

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
  // Short slices: a worker's synchronous call must not sit in the queue for a whole wait.
  const DWORD start = GetTickCount();
  for (;;) {
    if (PendingMessageCount() > 0) return WAIT_OBJECT_0 + 1;
    const DWORD elapsed = GetTickCount() - start;
    if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
    DWORD slice = 2;
    if (milliseconds != INFINITE && milliseconds - elapsed < slice) slice = milliseconds - elapsed;
    if (thread.WaitFor(slice) == WAIT_OBJECT_0) return WAIT_OBJECT_0;
  }
}
