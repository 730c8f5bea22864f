# Helpers for registering tests, shared by every tests/ folder.
#
#   ky_add_wine_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>])
#       A test that runs Windows binaries of ${KY_WIN32_DIR}/bin under Wine.
#       It shares one prefix (created by the wine_prefix_setup fixture) and
#       gets WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES in its environment,
#       plus KY_WIN32_BIN and KY_NATIVE_BIN. Only in a tree with Wine tests
#       (KY_WINE_ENABLED): callers say so with an if().
#
#   ky_add_gtest(<name> <label> <sources...>)
#       A native GoogleTest executable, discovered test by test: each ctest
#       name is Suite.Test. Its main fails a run that selects no test.
#
#   ky_add_wine_gtest(<name> <sources...>)
#       The same for a native GoogleTest executable whose tests run Windows
#       binaries under Wine: each discovered test gets what
#       ky_add_wine_test gives, with a time limit of 600 s.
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
  find_program(KY_WINE wine REQUIRED)
  find_program(KY_MINGW_OBJDUMP i686-w64-mingw32-objdump REQUIRED)
  set(KY_WINE_ENABLED ON)
endif()
set(KY_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# The Wine settings are written once, in tools/peers.sh, which the scripts
# source; the tests get the same lines.
set(ky_peers_sh ${PROJECT_SOURCE_DIR}/tools/peers.sh)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ky_peers_sh})
file(STRINGS ${ky_peers_sh} ky_wine_settings REGEX "^export WINE[A-Z]+=[^ ;\"']*$")
list(TRANSFORM ky_wine_settings REPLACE "^export " "")
list(LENGTH ky_wine_settings ky_wine_count)
if(NOT ky_wine_count EQUAL 3)
  message(FATAL_ERROR "${ky_peers_sh}: expected the WINEARCH, WINEDEBUG and WINEDLLOVERRIDES lines, "
                      "found: ${ky_wine_settings}")
endif()
set(KY_WINE_ENV
  WINEPREFIX=${KY_WINEPREFIX}
  ${ky_wine_settings}
  KY_WIN32_BIN=${KY_WIN32_DIR}/bin
  KY_NATIVE_BIN=${CMAKE_BINARY_DIR}/bin)

#   PORTS lists the COM numbers a test links in the shared prefix. All sixteen
#   are taken by one test or another, so two tests that share a number take
#   turns with it (a ctest resource lock) instead of probing each other's
#   devices.
function(ky_add_wine_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;PORTS" ${ARGN})
  if(NOT KY_WINE_ENABLED)
    message(FATAL_ERROR "Wine test ${T_NAME} in a tree without KY_WIN32_DIR")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS wine FIXTURES_REQUIRED wine TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${KY_WINE_ENV}")
  if(T_PORTS)
    list(TRANSFORM T_PORTS PREPEND wine_com)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_PORTS}")
  endif()
endfunction()

function(ky_add_gtest name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ky_gtest_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

function(ky_add_wine_gtest name)
  if(NOT KY_WINE_ENABLED)
    message(FATAL_ERROR "Wine tests ${name} in a tree without KY_WIN32_DIR")
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ky_gtest_main GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS wine FIXTURES_REQUIRED wine TIMEOUT 600)
  # A list cannot pass through gtest_discover_tests' PROPERTIES (it splits
  # at every ';'), so the environment is set by a script that ctest reads
  # after the discovered tests.
  set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_wine_env.cmake)
  file(GENERATE OUTPUT ${env_script} CONTENT
    "set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${KY_WINE_ENV}]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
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
