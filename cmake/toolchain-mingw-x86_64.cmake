# 64-bit Windows (what runs under 64-bit Wine): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(INSTKIT_MINGW_TRIPLET x86_64-w64-mingw32)
set(INSTKIT_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
