# Cross build of the Windows DLLs: 32-bit (i386) PE, compiled by clang-16
# and linked by lld-16 (mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KY_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
