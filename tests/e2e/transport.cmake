# The page-side transport: its compiled copy in the placeholder is current, and
# it works in Chromium against the dev host (that test skips itself without
# Chromium or ui/node_modules).
find_program(ORVANE_ESBUILD esbuild)
if(ORVANE_ESBUILD)
  add_test(NAME transport_compiled_copy_current COMMAND ${CMAKE_SOURCE_DIR}/ui/transport/build --check)
  set_tests_properties(transport_compiled_copy_current PROPERTIES LABELS e2e)
endif()
find_program(ORVANE_NODE node)
if(ORVANE_NODE)
  add_test(NAME e2e_transport COMMAND ${ORVANE_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/transport.test.mjs)
  set_tests_properties(e2e_transport PROPERTIES
    ENVIRONMENT "ORVANE_DEVHOST=$<TARGET_FILE:orvane-devhost>" TIMEOUT 120 LABELS e2e)
endif()
