// The thread object (VCL's TThread): a worker that runs Execute once, a terminate request
// it polls, its return value, a wait on its end, and synchronous calls into the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/wintypes.h"

namespace platform {

class TThread {
 public:
  // The thread is created suspended; Start runs Execute on it.
  TThread();
  // Calls TerminateAndWait. A derived class whose Execute uses its own members calls it
  // first in its own destructor, before those members go.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // A thread still running is asked to terminate and waited for; synchronous calls it makes
  // meanwhile run here when this is the main thread.
  void TerminateAndWait() noexcept;
  // Sets Terminated (then calls TerminatedSet); Execute decides when to look.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  bool Started() const { return FStarted; }
  // True once Execute (and DoTerminate) has returned.
  bool Finished() const;

  int32_t ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int32_t value) { FReturnValue = value; }

  // WAIT_OBJECT_0 when the thread has finished (or was never started), else WAIT_TIMEOUT
  // after milliseconds (INFINITE: no limit). An exception that escaped Execute is raised
  // again here, once, so that a worker that died never reads as a success.
  DWORD WaitFor(DWORD milliseconds = INFINITE);
  // The exception that escaped Execute or DoTerminate and was not raised again yet.
  bool HasFatalException() const;

  // Runs method in the main thread while this thread waits (TThread.Synchronize).
  static void Synchronize(const std::function<void()>& method);

  friend DWORD MsgWaitForThread(TThread& thread, DWORD milliseconds);

 protected:
  virtual void Execute() = 0;
  // In the worker after Execute, also when Execute raised.
  virtual void DoTerminate() {}
  // Right after Terminate set the flag, in the thread that called it.
  virtual void TerminatedSet() {}

 private:
  void Run() noexcept;
  bool WaitUntilFinished(DWORD milliseconds);  // never raises: the destructor waits too
  void RaiseFatalException();

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<int32_t> FReturnValue{0};
  std::atomic<DWORD> FWaiter{0};  // the thread in MsgWaitForThread, woken at the end
  mutable std::mutex FLock;
  std::condition_variable FDone;
  bool FFinished = false;
  std::exception_ptr FFatalException;  // guarded by FLock
};

// Windows' MsgWaitForMultipleObjects for one thread and the calling thread's queue:
// WAIT_OBJECT_0 when the thread has finished, WAIT_OBJECT_0 + 1 when a message (a
// synchronous call among them) waits in the calling thread's queue, WAIT_TIMEOUT after
// milliseconds. Raises an exception that escaped the thread's Execute, as WaitFor does.
DWORD MsgWaitForThread(TThread& thread, DWORD milliseconds);

}  // namespace platform
