# Cross build of the 64-bit bridge DLLs: x86-64 PE (PE32+) with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KY_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
