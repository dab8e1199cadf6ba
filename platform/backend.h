// Internal to the platform layer: the few operating-system services the portable files of
// this folder need from the backend (posix/) beyond the runtime's file-system unit. Not for
// use outside platform/.
#pragma once

namespace platform {

namespace backend {

bool StdinIsTerminal();

}  // namespace backend

}  // namespace platform
