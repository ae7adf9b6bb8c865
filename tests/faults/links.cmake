# The launcher runs as the real dev host program, a child of the test, so that
# it can be killed at any moment; the dev service runs in-process.
target_link_libraries(test_faults PRIVATE orvane_devservice_lib)
add_dependencies(test_faults orvane-devhost orvane-sample-game)
target_compile_definitions(test_faults PRIVATE
  ORVANE_DEVHOST="$<TARGET_FILE:orvane-devhost>"
  ORVANE_SAMPLE_GAME="$<TARGET_FILE:orvane-sample-game>")
