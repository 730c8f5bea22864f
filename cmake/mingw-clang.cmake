# What both cross toolchain files share beyond mingw-common.cmake: the
# compilers are clang-16 and the linker lld-16, against the MinGW-w64
# headers and C runtime that tools/mingw-crt.sh builds with clang and
# Control Flow Guard (its sysroot, one for each machine), and GCC's libgcc.
# lld writes the PDBs that Windows debuggers read and the Control Flow Guard
# tables; binutils (windres, dlltool, objcopy) do the rest. Each toolchain
# file sets CMAKE_SYSTEM_PROCESSOR and KY_MINGW_PREFIX and includes
# mingw-common.cmake first.
set(CMAKE_C_COMPILER   clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_ASM_COMPILER clang-16)
set(CMAKE_C_COMPILER_TARGET   ${KY_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${KY_MINGW_PREFIX})
set(CMAKE_ASM_COMPILER_TARGET ${KY_MINGW_PREFIX})

# The sysroot: headers, start-up objects, C runtime and import libraries,
# all built with -mguard=cf, so that every function whose address the
# start-up code takes is a call target. tools/setup.sh builds it.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/mingw-crt.sh sysroot ${CMAKE_SYSTEM_PROCESSOR}
  OUTPUT_VARIABLE KY_MINGW_SYSROOT OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ky_crt_result)
if(NOT ky_crt_result EQUAL 0)
  message(FATAL_ERROR "No MinGW-w64 C runtime built for ${CMAKE_SYSTEM_PROCESSOR}: run tools/setup.sh (make deps)")
endif()
set(CMAKE_SYSROOT ${KY_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${KY_MINGW_SYSROOT})

# libgcc (the stack probe and 64-bit division helpers clang calls) and the
# C++ headers come from Debian's MinGW GCC, whose folder (named 12-win32)
# the GCC names; no libstdc++ code is linked (the audit's call-target row
# would find it: GCC built it without the guard).
execute_process(COMMAND ${KY_MINGW_PREFIX}-gcc -print-libgcc-file-name
  OUTPUT_VARIABLE ky_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE ky_gcc_result)
if(NOT ky_gcc_result EQUAL 0 OR NOT EXISTS "${ky_libgcc}")
  message(FATAL_ERROR "${KY_MINGW_PREFIX}-gcc does not name its libgcc.a: install the g++-mingw-w64 package of ${KY_MINGW_PREFIX}")
endif()
get_filename_component(KY_MINGW_GCC_DIR "${ky_libgcc}" DIRECTORY)
set(ky_cxx_include ${KY_MINGW_GCC_DIR}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
  "-isystem ${ky_cxx_include} -isystem ${ky_cxx_include}/${KY_MINGW_PREFIX} -isystem ${ky_cxx_include}/backward")
# lld-16 by its full path: /usr/bin/ld.lld may be another release.
set(ky_link_init "-fuse-ld=lld --ld-path=/usr/lib/llvm-16/bin/ld.lld -L${KY_MINGW_GCC_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${ky_link_init}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ky_link_init}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ky_link_init}")
