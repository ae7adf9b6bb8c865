# The layer check (scripts/check-layers) on this tree and on small trees made
# to break it.
add_test(NAME check_layers
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(check_layers PROPERTIES LABELS layers TIMEOUT 60)
