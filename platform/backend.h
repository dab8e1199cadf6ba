// Internal to the platform layer: the few operating-system services the portable files of
// this folder need from the backend (posix/) beyond the runtime's file-system unit. Not for
// use outside platform/.
#pragma once

namespace platform_backend {

bool StdinIsTerminal();

}  // namespace platform_backend
