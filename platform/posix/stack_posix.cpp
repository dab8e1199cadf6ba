// POSIX backend of RunOnOwnStack: a ucontext on an mmap'ed stack, told to
// AddressSanitizer when it watches, so that exceptions and its checks work there.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

#include "platform/stack.h"

#if defined(__SANITIZE_ADDRESS__)
#define INSTKIT_ASAN_FIBERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INSTKIT_ASAN_FIBERS 1
#endif
#endif
#ifdef INSTKIT_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {

namespace {

struct TRun {
  const std::function<void()>* Job;
  std::exception_ptr Error;
  ucontext_t Caller;
  ucontext_t Own;
  void* CallerFakeStack = nullptr;    // AddressSanitizer's bookkeeping of the two stacks
  const void* CallerStack = nullptr;
  size_t CallerStackSize = 0;
};

// makecontext passes only int arguments: the run travels through this instead.
thread_local TRun* gStarting = nullptr;

void Start() {
  TRun* run = gStarting;
#ifdef INSTKIT_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(nullptr, &run->CallerStack, &run->CallerStackSize);
#endif
  try {
    (*run->Job)();
  } catch (...) {
    run->Error = std::current_exception();
  }
#ifdef INSTKIT_ASAN_FIBERS
  // nullptr: this stack is done with, its fake frames can go
  __sanitizer_start_switch_fiber(nullptr, run->CallerStack, run->CallerStackSize);
#endif
  // Returning resumes uc_link, the caller.
}

}  // namespace

size_t MaxOwnStack() {
#ifdef INSTKIT_ASAN_FIBERS
  // AddressSanitizer clears the frames an exception leaves only within 64 MB of the top
  // of the stack; deeper, stale marks would be taken for errors afterwards.
  return 60u * 1024 * 1024;
#else
  return SIZE_MAX;
#endif
}

bool RunOnOwnStack(size_t stackSize, const std::function<void()>& job) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (stackSize + page - 1) / page * page;
  // Reserved, not committed: only the pages the job touches take memory.
  void* mem = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
  if (mem == MAP_FAILED) return false;
  char* stack = static_cast<char*>(mem) + page;
  struct TUnmap {
    void* Mem;
    size_t Size;
    ~TUnmap() { munmap(Mem, Size); }
  } unmap{mem, size + page};
  if (mprotect(mem, page, PROT_NONE) != 0) return false;  // the guard page below the stack
#ifdef INSTKIT_ASAN_FIBERS
  __asan_unpoison_memory_region(stack, size);  // the marks of an earlier stack at this place
#endif
  TRun run;
  run.Job = &job;
  if (getcontext(&run.Own) != 0) return false;
  run.Own.uc_stack.ss_sp = stack;
  run.Own.uc_stack.ss_size = size;
  run.Own.uc_link = &run.Caller;
  makecontext(&run.Own, Start, 0);
  gStarting = &run;
  // getcontext and setcontext rather than swapcontext, which AddressSanitizer warns about
  // on standard error; the job comes back here through uc_link.
  volatile bool entered = false;
  if (getcontext(&run.Caller) != 0) return false;
  if (!entered) {
    entered = true;
#ifdef INSTKIT_ASAN_FIBERS
    __sanitizer_start_switch_fiber(&run.CallerFakeStack, stack, size);
#endif
    setcontext(&run.Own);
    return false;  // setcontext came back: the switch failed
  }
#ifdef INSTKIT_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(run.CallerFakeStack, nullptr, nullptr);
  __asan_unpoison_memory_region(stack, size);
#endif
  if (run.Error) std::rethrow_exception(run.Error);
  return true;
}

}  // namespace platform
