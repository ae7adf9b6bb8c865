# The launcher runs as the real dev host program, a child of the test, so that
# it can be killed at any moment; the dev service runs in-process.
target_link_libraries(test_faults PRIVATE orvane_devservice_lib)
add_dependencies(test_faults orvane-devhost orvane-sample-game)
target_compile_definitions(test_faults PRIVATE
  ORVANE_DEVHOST="$<TARGET_FILE:orvane-devhost>"
  ORVANE_SAMPLE_GAME="$<TARGET_FILE:orvane-sample-game>")
# Each case installs, kills and resumes for many seconds: start them first.
set(orvane_test_cost 50)
# The full-install kills and cuts again on the path that unpacks after the
# download instead of while the archive arrives: one CTest entry per group, so
# that they run beside each other, and started first (COST), as the longest
# entries of the run.
foreach(group KillTest.FullInstall KillTest.Reinstall CutTest.FullInstall)
  add_test(NAME faults_unpack_after_download.${group} COMMAND test_faults --gtest_filter=${group}*)
  set_tests_properties(faults_unpack_after_download.${group} PROPERTIES
    ENVIRONMENT ORVANE_UNPACK_AFTER_DOWNLOAD=1 LABELS faults TIMEOUT 900 COST 100)
endforeach()
