# Tests of the server program: included from tests/remote/CMakeLists.txt.

# The receipt lock, the mailbox, the reads and the log against a scripted library; the command line
# and the built program run as an operator runs it.
dl_gtest(vexlo_server_test SOURCES vexlo_server_test.cpp vexlo_program_test.cpp
         LIBS dl_vexlo dl_rpc_test_support)
target_compile_definitions(vexlo_server_test PRIVATE VEXLO_PROGRAM="$<TARGET_FILE:vexlo>"
  NORRAT_SO="$<TARGET_FILE:norrat>" TENDRA_SO="$<TARGET_FILE:tendra>"
  BRISKO_SO="$<TARGET_FILE:brisko>" POSCMBTH_SO="$<TARGET_FILE:poscmbth>" BUILD_TREE="${PROJECT_BINARY_DIR}"
  VEXLO_SANITIZED=$<BOOL:${DL_SANITIZE}>)
add_dependencies(vexlo_server_test vexlo)

# End to end: python3-impacket as the remote workstation, libnorrat (fast pauses) and the Posnet
# simulator behind the server.
dl_gtest(vexlo_e2e_test SOURCES vexlo_e2e_test.cpp
         LIBS dl_vexlo dl_rpc_test_support dl_test_support dl_posnet_sim ${CMAKE_DL_LIBS})
target_compile_definitions(vexlo_e2e_test PRIVATE
  NORRAT_FAST_SO="$<TARGET_FILE:norrat_fastpauses>" TENDRA_SO="$<TARGET_FILE:tendra>"
  VEXLO_E2E_CLIENT="${CMAKE_CURRENT_SOURCE_DIR}/vexlo_e2e_client.py")
add_dependencies(vexlo_e2e_test norrat_fastpauses tendra)

# R_FPrnIsDone calls per second at packet integrity beside an empty call (built, not run by the suite).
if(benchmark_FOUND AND DL_BENCH)
  add_executable(vexlo_bench ${PROJECT_SOURCE_DIR}/bench/vexlo_bench.cpp)
  target_link_libraries(vexlo_bench PRIVATE dl_vexlo dl_rpc_test_support benchmark::benchmark)
endif()

# The installed unit passes `systemd-analyze verify` (skipped where systemd is not installed).
add_test(NAME vexlo_unit_verify
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/vexlo_unit_install
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/vexlo_unit_verify.cmake)
set_tests_properties(vexlo_unit_verify PROPERTIES SKIP_REGULAR_EXPRESSION "systemd-analyze not found" TIMEOUT 120)
