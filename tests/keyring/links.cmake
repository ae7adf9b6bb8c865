# The keyring tests need a session bus and a keyring around them, which the
# script provides; they are registered here instead of being discovered.
target_link_libraries(test_keyring PRIVATE orvane_devservice_lib)
set(orvane_own_tests ON)
add_test(NAME keyring.secret_service
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_with_keyring.sh $<TARGET_FILE:test_keyring> --gtest_filter=-NoSessionBus.*)
add_test(NAME keyring.no_session_bus
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_with_keyring.sh --no-bus $<TARGET_FILE:test_keyring> --gtest_filter=NoSessionBus.*)
set_tests_properties(keyring.secret_service keyring.no_session_bus PROPERTIES LABELS keyring TIMEOUT 120)
