# Cross build of the 64-bit bridge DLLs: x86-64 PE (PE32+), compiled by
# clang-16 and linked by lld-16 (mingw-clang.cmake).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KY_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
