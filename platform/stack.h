// Running code on a stack of its own, on the calling thread (on Windows a fiber), so that
// how deep it may recurse does not depend on the stack the thread happened to get. The
// script engine runs its programs this way.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Runs job on a fresh stack of stackSize bytes (rounded up to whole pages, with a guard
// page below) and returns when job returns; an exception leaving job is raised again
// here. Answers false, without running job, when no stack of that size can be had.
bool RunOnOwnStack(size_t stackSize, const std::function<void()>& job);
// The largest stack worth asking RunOnOwnStack for (smaller under AddressSanitizer).
size_t MaxOwnStack();

// Where the calling function stands on its stack (stacks grow down here): the distance
// between two positions is the stack used between them. The frame address, not that of a
// local, which AddressSanitizer may keep on a separate fake stack.
#define INSTKIT_STACK_POSITION() (static_cast<const char*>(__builtin_frame_address(0)))

}  // namespace platform
