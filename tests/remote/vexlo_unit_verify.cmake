# The installed unit as systemd reads it: installs the program's component (the program and its unit)
# into a folder of its own and runs `systemd-analyze verify` on the unit there. Any word of it about the
# unit fails the test, warnings included: systemd ignores a misspelt setting with a warning and still
# starts the unit. What it says of the machine's own units (those it loads beside) is not ours.
# Without systemd-analyze there is nothing to check (CTest marks the test skipped).
#   cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch folder> -P vexlo_unit_verify.cmake
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(NOT SYSTEMD_ANALYZE)
  message("systemd-analyze not found: the unit is not verified")
  return()
endif()
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --component vexlo
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${error}")
endif()
set(unit "${PREFIX}/lib/systemd/system/vexlo.service")
file(STRINGS "${unit}" exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${PREFIX}/bin/vexlo /s")
  message(FATAL_ERROR "the installed unit starts \"${exec}\"")
endif()
execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify "${unit}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT result EQUAL 0 OR out MATCHES "vexlo")
  message(FATAL_ERROR "systemd-analyze verify ${unit} (status ${result}):\n${out}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
