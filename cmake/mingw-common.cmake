# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers with the posix thread
# model (std::thread needs it) and the runtime linked in statically, so a DLL or EXE imports
# only system DLLs. The including file sets INSTKIT_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${INSTKIT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${INSTKIT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${INSTKIT_MINGW_TRIPLET}-windres)

# Libraries and headers only from the MinGW sysroot and from the prefixes of the libraries
# cross-built for this architecture (passed as CMAKE_PREFIX_PATH); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${INSTKIT_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libwinpthread's archive too; without it the posix model imports
# libwinpthread-1.dll.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

# Test programs run under Wine through a wrapper that passes their exit code on.
get_filename_component(_instkit_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_instkit_source_dir}/scripts/wine-run.sh;${INSTKIT_MINGW_ARCH}")
