# The launcher window end to end: the real program under its own Xvfb against
# the dev service on the build's website port. Skipped (exit 77) where it
# cannot run; the screenshot lands in smoke/ of the build folder.
set(orvane_own_tests ON)
if(TARGET orvane)
  set(orvane_smoke_program $<TARGET_FILE:orvane>)
else()
  set(orvane_smoke_program none)
endif()
add_test(NAME window_smoke
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/window_smoke.sh ${orvane_smoke_program} $<TARGET_FILE:orvane-devservice>
          ${ORVANE_WEBSITE_URL} ${CMAKE_BINARY_DIR}/smoke)
set_tests_properties(window_smoke PROPERTIES LABELS "smoke;window" TIMEOUT 300 SKIP_RETURN_CODE 77
  # Only one test at a time can hold the website's fixed port.
  RESOURCE_LOCK orvane_website_port
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# The same test notices a launcher that ends under it, within seconds.
add_test(NAME window_smoke_vanishing_window
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/vanishing_window.sh ${CMAKE_CURRENT_LIST_DIR}/window_smoke.sh
          ${orvane_smoke_program} $<TARGET_FILE:orvane-devservice> ${ORVANE_WEBSITE_URL} ${CMAKE_BINARY_DIR}/smoke-vanishing)
set_tests_properties(window_smoke_vanishing_window PROPERTIES LABELS "smoke;window" TIMEOUT 120 SKIP_RETURN_CODE 77
  RESOURCE_LOCK orvane_website_port ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
