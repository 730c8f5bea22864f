# Helpers for registering tests, shared by every tests/ folder.
#
#   ky_add_wine_test(NAME <name> COMMAND <cmd...> [TIMEOUT <s>])
#       A test that runs Windows binaries of ${KY_WIN32_DIR}/bin under Wine.
#       It shares one prefix (created by the wine_prefix_setup fixture) and
#       gets WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES in its environment,
#       plus KY_WIN32_BIN and KY_NATIVE_BIN. Registered only when a cross
#       build is known and this is not a sanitizer build.
set(KY_WINE_ENABLED OFF)
if(KY_WIN32_DIR AND NOT KY_SANITIZE AND NOT WIN32)
  set(KY_WINE_ENABLED ON)
endif()
set(KY_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KY_WINE_ENV
  WINEPREFIX=${KY_WINEPREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
  WINEARCH=win32
  KY_WIN32_BIN=${KY_WIN32_DIR}/bin
  KY_NATIVE_BIN=${CMAKE_BINARY_DIR}/bin)

function(ky_add_wine_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT KY_WINE_ENABLED)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS wine FIXTURES_REQUIRED wine TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${KY_WINE_ENV}")
endfunction()

# Native GoogleTest executable from sources, discovered test by test.
function(ky_add_gtest name label)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()
