# Helpers shared by the folders.

# dl_shared_library(<name> EXPORTS <file listing one export per line> SOURCES ... LIBS ...)
# A deliverable: exactly the listed symbols are exported, everything else (static libraries
# included) stays local, and symbols resolve inside the library first.
function(dl_shared_library name)
  cmake_parse_arguments(A "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(STRINGS ${A_EXPORTS} syms REGEX "^[A-Za-z_]")
  list(JOIN syms ";\n    " body)
  file(WRITE ${map}.in "{\n  global:\n    ${body};\n  local: *;\n};\n")
  configure_file(${map}.in ${map} COPYONLY)
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL
                      -Wl,-Bsymbolic -Wl,--no-undefined)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map} ${A_EXPORTS})
endfunction()

# dl_gtest(<name> SOURCES ... LIBS ...): one test program, its cases run in parallel by CTest.
function(dl_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120)
endfunction()
