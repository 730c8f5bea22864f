# Helpers for registering tests, shared by every tests/ folder.
#
#   ky_add_wine_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>] [PORTS <n...>] [WOW64 | WOW64_ONLY])
#       A test that runs Windows binaries of ${KY_WIN32_DIR}/bin under Wine.
#       It shares one prefix (created by the wine_prefix_setup fixture) and
#       gets WINEPREFIX, WINEARCH, WINEDEBUG and WINEDLLOVERRIDES in its
#       environment, plus KY_WIN32_BIN, KY_WIN64_BIN and KY_NATIVE_BIN. Only in a tree with
#       Wine tests (KY_WINE_ENABLED): callers say so with an if().
#       WOW64 registers it a second time as <name>_wow64 in the 64-bit
#       prefix (fixture wine64, label wow64), where the 32-bit programs run
#       under WoW64 as on the PCs of the users. "@SUFFIX@" in the command
#       becomes the name's suffix, "" in the first and "_wow64" in the
#       second, so that each copy has a work folder of its own. WOW64_ONLY registers the second
#       copy alone, for tests of 64-bit hosts, which only that prefix runs.
#
#   ky_add_gtest(<name> <label> <sources...>)
#       A native GoogleTest executable, discovered test by test: each ctest
#       name is Suite.Test. Its main fails a run that selects no test.
#
#   ky_add_wine_gtest(<name> [WOW64 | WOW64_ONLY] <sources...>)
#       The same for a native GoogleTest executable whose tests run Windows
#       binaries under Wine: each discovered test gets what
#       ky_add_wine_test gives, with a time limit of 600 s. WOW64 discovers
#       them a second time, as Suite.Test_wow64 in the 64-bit prefix;
#       WOW64_ONLY there alone.
#
# A native tree given a cross tree (KY_WIN32_DIR) has the Wine tests, and
# everything they need must be there: a missing tool stops the configure.
# The sanitizer tree leaves them to the native tree, so it does not take
# KY_WIN32_DIR.
set(KY_WINE_ENABLED OFF)
if(KY_WIN32_DIR)
  if(KY_SANITIZE)
    message(FATAL_ERROR "KY_WIN32_DIR (the Wine tests) and KY_SANITIZE exclude each other")
  endif()
  if(NOT EXISTS ${KY_WIN32_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "KY_WIN32_DIR=${KY_WIN32_DIR} is not a configured cross build tree")
  endif()
  # The 64-bit hosts' tests need the x86-64 tree beside it.
  if(NOT KY_WIN64_DIR OR NOT EXISTS ${KY_WIN64_DIR}/CMakeCache.txt)
    message(FATAL_ERROR "KY_WIN64_DIR='${KY_WIN64_DIR}' is not a configured x86-64 cross build tree "
                        "(the Wine tests need both: make native configures them)")
  endif()
  find_program(KY_WINE wine REQUIRED)
  find_program(KY_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
  # The 64-bit prefix needs Wine's 64-bit loader beside the 32-bit one.
  find_program(KY_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
  set(KY_WINE_ENABLED ON)
endif()
set(KY_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KY_WINEPREFIX_WOW64 ${CMAKE_BINARY_DIR}/wineprefix-wow64)

# The Wine settings are written once, in tools/harness.sh, which the scripts
# source; the tests get the same lines.
set(ky_harness_sh ${PROJECT_SOURCE_DIR}/tools/harness.sh)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ky_harness_sh})
file(STRINGS ${ky_harness_sh} ky_wine_settings REGEX "^export WINE[A-Z]+=[^ ;\"']*$")
list(TRANSFORM ky_wine_settings REPLACE "^export " "")
# A default written as ${NAME:-value} is that value here.
list(TRANSFORM ky_wine_settings REPLACE "=\\$\\{[A-Z]+:-([^}]*)\\}$" "=\\1")
list(LENGTH ky_wine_settings ky_wine_count)
if(NOT ky_wine_count EQUAL 3)
  message(FATAL_ERROR "${ky_harness_sh}: expected the WINEARCH, WINEDEBUG and WINEDLLOVERRIDES lines, "
                      "found: ${ky_wine_settings}")
endif()
set(KY_WINE_ENV
  WINEPREFIX=${KY_WINEPREFIX}
  ${ky_wine_settings}
  KY_WIN32_BIN=${KY_WIN32_DIR}/bin
  KY_WIN64_BIN=${KY_WIN64_DIR}/bin
  KY_NATIVE_BIN=${CMAKE_BINARY_DIR}/bin)
if(NOT "WINEARCH=win32" IN_LIST KY_WINE_ENV)
  message(FATAL_ERROR "${ky_harness_sh}: the default WINEARCH must be win32, found: ${ky_wine_settings}")
endif()
# The 64-bit prefix: the same settings, WINEARCH=win64.
set(KY_WINE_ENV_WOW64 ${KY_WINE_ENV})
list(TRANSFORM KY_WINE_ENV_WOW64 REPLACE "^WINEPREFIX=.*" "WINEPREFIX=${KY_WINEPREFIX_WOW64}")
list(TRANSFORM KY_WINE_ENV_WOW64 REPLACE "^WINEARCH=.*" "WINEARCH=win64")

#   PORTS lists the COM numbers a test links in its prefix; the test gets
#   them in KY_COM_PORTS (space-separated, in that order), so that no script
#   writes its numbers a second time. COM2 to COM16 are each taken by one
#   test or another, so two tests of one prefix that share a number take
#   turns with it (a ctest resource lock) instead of probing each other's
#   devices. No test links COM1: Wine's mount manager links it to the
#   machine's /dev/ttyS0 whenever the prefix's server starts.
function(ky_add_wine_test)
  cmake_parse_arguments(T "WOW64;WOW64_ONLY" "NAME;TIMEOUT" "COMMAND;PORTS" ${ARGN})
  if(NOT KY_WINE_ENABLED)
    message(FATAL_ERROR "Wine test ${T_NAME} in a tree without KY_WIN32_DIR")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(copies win32)
  if(T_WOW64)
    list(APPEND copies wow64)
  elseif(T_WOW64_ONLY)
    set(copies wow64)
  endif()
  foreach(copy IN LISTS copies)
    if(copy STREQUAL win32)
      set(name ${T_NAME})
      set(tag "")
      set(env "${KY_WINE_ENV}")
      set(fixture wine)
      set(labels wine)
    else()
      set(name ${T_NAME}_wow64)
      set(tag _wow64)
      set(env "${KY_WINE_ENV_WOW64}")
      set(fixture wine64)
      set(labels "wine;wow64")
    endif()
    set(command ${T_COMMAND})
    list(TRANSFORM command REPLACE "@SUFFIX@" "${tag}")
    # @SUFFIX@ is the one placeholder: another would reach the command as it
    # stands, and both copies would share what it names.
    if(command MATCHES "@[A-Za-z_]+@")
      message(FATAL_ERROR "Wine test ${T_NAME}: ${CMAKE_MATCH_0} in its command is no placeholder (@SUFFIX@, the copy's suffix, is the one)")
    endif()
    if(T_PORTS)
      string(JOIN " " ports ${T_PORTS})
      list(APPEND env "KY_COM_PORTS=${ports}")
    endif()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES
      LABELS "${labels}" FIXTURES_REQUIRED ${fixture} TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${env}")
    if(T_PORTS)
      set(locks ${T_PORTS})
      list(TRANSFORM locks PREPEND ${fixture}_com)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
  endforeach()
endfunction()

function(ky_add_gtest name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ky_gtest_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

# A list cannot pass through gtest_discover_tests' PROPERTIES (it splits at
# every ';'), so the environment and the labels are set by a script that
# ctest reads after the discovered tests.
function(ky_wine_gtest_env list labels env)
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${list}_wine_env.cmake)
  file(GENERATE OUTPUT ${env_script} CONTENT
    "set_tests_properties(\${${list}} PROPERTIES LABELS [==[${labels}]==] ENVIRONMENT [==[${env}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
endfunction()

function(ky_add_wine_gtest name)
  if(NOT KY_WINE_ENABLED)
    message(FATAL_ERROR "Wine tests ${name} in a tree without KY_WIN32_DIR")
  endif()
  set(sources ${ARGN})
  set(win32 ON)
  set(wow64 OFF)
  if("WOW64" IN_LIST sources)
    list(REMOVE_ITEM sources WOW64)
    set(wow64 ON)
  elseif("WOW64_ONLY" IN_LIST sources)
    list(REMOVE_ITEM sources WOW64_ONLY)
    set(win32 OFF)
    set(wow64 ON)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ky_gtest_main GTest::gtest GTest::gmock)
  if(win32)
    gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60
      PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
    ky_wine_gtest_env(${name}_TESTS wine "${KY_WINE_ENV}")
  endif()
  if(wow64)
    gtest_discover_tests(${name} TEST_LIST ${name}_WOW64_TESTS TEST_SUFFIX _wow64
      DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED wine64 TIMEOUT 600)
    ky_wine_gtest_env(${name}_WOW64_TESTS "wine;wow64" "${KY_WINE_ENV_WOW64}")
  endif()
endfunction()

# The sources of a target, as absolute paths, for a target that compiles the
# same code once more (the fuzz targets, instrumented): the list stays
# written once, beside the library it builds.
function(ky_sources_of out target)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(paths)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    list(APPEND paths ${path})
  endforeach()
  set(${out} ${paths} PARENT_SCOPE)
endfunction()
