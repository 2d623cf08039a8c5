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
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL -Wl,-Bsymbolic)
  # In the ThreadSanitizer build the library's __tsan_* references stay undefined until the program
  # that loads it (linked with the static runtime) provides them.
  if(NOT DL_TSAN)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map} ${A_EXPORTS})
  # Remembered for dl_test_twin.
  set(sources "")
  foreach(s ${A_SOURCES})
    get_filename_component(s ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${s})
  endforeach()
  set_target_properties(${name} PROPERTIES DL_EXPORTS ${A_EXPORTS} DL_SOURCES "${sources}" DL_LIBS "${A_LIBS}")
endfunction()

# dl_test_twin(<name> FROM <library> SOURCES ...): a test-only build of a dl_shared_library with the
# same sources, libraries, include folders, definitions and export list, plus the given sources (for
# example one that puts the library's pauses on a fast clock when it is loaded). Never shipped.
function(dl_test_twin name)
  cmake_parse_arguments(A "" "FROM" "SOURCES" ${ARGN})
  get_target_property(exports ${A_FROM} DL_EXPORTS)
  get_target_property(sources ${A_FROM} DL_SOURCES)
  get_target_property(libs ${A_FROM} DL_LIBS)
  dl_shared_library(${name} EXPORTS ${exports} SOURCES ${sources} ${A_SOURCES} LIBS ${libs})
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${A_FROM},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${A_FROM},COMPILE_DEFINITIONS>)
endfunction()

# Every test program compiles GoogleTest and GoogleMock from one precompiled header, made once by a
# program of its own (a program, so that its flags match the test programs' to the letter). An
# unusable header is an error (-Winvalid-pch) rather than a silent full parse in every test program.
set(DL_TEST_PCH_SOURCE ${CMAKE_BINARY_DIR}/dl_test_pch.cpp)
file(CONFIGURE OUTPUT ${DL_TEST_PCH_SOURCE} CONTENT "int main() { return 0; }\n")
add_executable(dl_test_pch ${DL_TEST_PCH_SOURCE})

# A test program's own code is compiled without optimisation and, in the sanitizer build, without
# instrumentation: most of the suite's build time went into optimising and instrumenting the
# assertion macros of the test programs, while the code they check (the libraries, the simulators and
# the test support code) keeps its own flags, sanitizers included, and the programs still link and run
# with the sanitizer runtimes. g++ 12 takes some string concatenations in the tests for writes out of
# bounds inside libstdc++ (a false positive that g++ 13 no longer gives), so those two warnings are off
# for test programs of that compiler.
function(dl_test_flags name)
  set(gcc12 "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>")
  # clang refuses a precompiled header whose system headers have another time stamp than when it was
  # made (a header from a compiler cache kept across machines): it checks their contents instead.
  target_compile_options(${name} PRIVATE -O0 "$<${gcc12}:-Wno-array-bounds>" "$<${gcc12}:-Wno-stringop-overflow>"
                         -Winvalid-pch "$<$<CXX_COMPILER_ID:Clang>:-fpch-validate-input-files-content>")
  if(DL_SANITIZE)
    # Nor line tables: an assertion names its own file and line, and a sanitizer report points into
    # the instrumented code.
    target_compile_options(${name} PRIVATE -fno-sanitize=all -g0)
  endif()
  # The ThreadSanitizer build instruments the test programs too: a race between a test's own fixture
  # and the thread it drives is only seen when both sides' accesses are.
endfunction()

dl_test_flags(dl_test_pch)
target_link_libraries(dl_test_pch PRIVATE GTest::gmock GTest::gtest)
target_precompile_headers(dl_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)

# dl_gtest(<name> [EACH_CASE] SOURCES ... LIBS ...): one test program, registered as one CTest test
# that runs all its cases in one process. Starting a process per case costs more than most cases take
# (far more under the sanitizers), and the test programs run in parallel with each other. EACH_CASE
# registers every case as a test of its own instead, for a program whose cases each wait so long that
# waiting for them in parallel is worth a process per case.
function(dl_gtest name)
  cmake_parse_arguments(A "EACH_CASE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  dl_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM dl_test_pch)
  foreach(s ${A_SOURCES})
    if(s MATCHES "\\.c$")
      set_source_files_properties(${s} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(A_EACH_CASE)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# dl_place_beside(<target> <library> [AS <file name>]): the built library linked (symbolically) into
# the folder of the target, under its own file name or the one given, for a target that loads it at
# run time from its own folder.
function(dl_place_beside target library)
  cmake_parse_arguments(A "" "AS" "" ${ARGN})
  if(A_AS)
    set(file ${A_AS})
  else()
    set(file $<TARGET_FILE_NAME:${library}>)
  endif()
  add_dependencies(${target} ${library})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${library}> $<TARGET_FILE_DIR:${target}>/${file})
endfunction()
