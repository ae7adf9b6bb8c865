# The hostile archives are checked in beside the script that makes them.
target_compile_definitions(test_${name} PRIVATE ORVANE_HOSTILE_DIR="${CMAKE_SOURCE_DIR}/tests/data/hostile")
