# qb_test(NAME SOURCES ... [LIBS ...]): one test executable, registered as one
# CTest test (under Wine each process start costs a second, so the cases of a
# file are not registered one by one).
if(WIN32)
  set(QB_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/support/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")
  add_test(NAME wine_start COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" --start)
  add_test(NAME wine_stop COMMAND "${CMAKE_BINARY_DIR}/wine-run.sh" --stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

function(qb_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qb_gtest qb_warnings)
  qb_beside_cups_helper(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(fixtures ${ARG_FIXTURES})
  if(WIN32)
    list(APPEND fixtures wine)
  endif()
  if(fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
