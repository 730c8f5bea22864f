# Cross build of the Windows DLLs: 32-bit (i386) PE with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KY_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
