# The dev service runs in-process; the launcher runs as the real dev host
# program, a child of the test, so that its exit code can be seen.
target_link_libraries(test_selfupdate PRIVATE orvane_devservice_lib)
add_dependencies(test_selfupdate orvane-devhost orvane-sample-installer)
target_compile_definitions(test_selfupdate PRIVATE
  ORVANE_DEVHOST="$<TARGET_FILE:orvane-devhost>"
  ORVANE_SAMPLE_INSTALLER_FILE="$<TARGET_FILE:orvane-sample-installer>")
