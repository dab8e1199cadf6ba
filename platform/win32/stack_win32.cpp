// Own stacks as fibers: the calling thread becomes a fiber for the time of the call (unless
// it is one already) and switches to a fiber whose stack is reserved in the size asked.
#include <windows.h>

#include <cstdint>
#include <exception>

#include "platform/stack.h"

namespace platform {

namespace {

struct TRun {
  const std::function<void()>* Job = nullptr;
  std::exception_ptr Error;
  void* Caller = nullptr;
};

void CALLBACK Start(void* parameter) {
  auto* run = static_cast<TRun*>(parameter);
  try {
    (*run->Job)();
  } catch (...) {
    run->Error = std::current_exception();
  }
  ::SwitchToFiber(run->Caller);  // a fiber never returns from its start
}

// The running fiber. The header reads it from the thread's block through a segment
// register, which GCC takes for an access to an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* RunningFiber() { return ::GetCurrentFiber(); }
#pragma GCC diagnostic pop

}  // namespace

// The address space of a 32-bit process holds no stack near its whole size.
size_t MaxOwnStack() { return sizeof(void*) == 4 ? size_t(512) << 20 : SIZE_MAX; }

bool RunOnOwnStack(size_t stackSize, const std::function<void()>& job) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const size_t granule = info.dwAllocationGranularity;
  if (stackSize > SIZE_MAX - granule) return false;
  const size_t size = (stackSize + granule - 1) / granule * granule;
  const bool wasFiber = ::IsThreadAFiber() != FALSE;
  TRun run;
  run.Job = &job;
  run.Caller = wasFiber ? RunningFiber() : ::ConvertThreadToFiber(nullptr);
  if (!run.Caller) return false;
  // Reserved, not committed: only the pages the job touches take memory; the system keeps
  // a guard page below them.
  void* fiber = ::CreateFiberEx(0, size, FIBER_FLAG_FLOAT_SWITCH, Start, &run);
  if (fiber) {
    ::SwitchToFiber(fiber);
    ::DeleteFiber(fiber);
  }
  if (!wasFiber) ::ConvertFiberToThread();
  if (!fiber) return false;
  if (run.Error) std::rethrow_exception(run.Error);
  return true;
}

}  // namespace platform
