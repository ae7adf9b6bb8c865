# The window tests run the real window code with their own page and commands;
# without WebKitGTK they build to a single skipped test.
if(TARGET orvane_window_lib)
  orvane_embed_dir(orvane_window_test_page ${CMAKE_CURRENT_LIST_DIR}/page orvane_window_test_page)
  # The page uses the transport exactly as the placeholder ships it.
  orvane_embed_dir(orvane_window_test_shipped ${CMAKE_SOURCE_DIR}/host/placeholder orvane_window_test_shipped)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  target_link_libraries(test_window PRIVATE orvane_window_lib orvane_window_test_page orvane_window_test_shipped
                                            PkgConfig::X11)
  target_compile_definitions(test_window PRIVATE ORVANE_HAVE_WINDOW=1
                                                ORVANE_WINDOW_PROGRAM="$<TARGET_FILE:orvane>")
  add_dependencies(test_window orvane)
  # Like the window program, the window tests run the web engine in this
  # process: its calls are bound to this program's copies of the C++ library's
  # inline functions, which must not carry UBSan's vptr check (see
  # host/gtk/CMakeLists.txt).
  if(ORVANE_SANITIZE)
    target_compile_options(test_window PRIVATE -fno-sanitize=vptr)
  endif()
endif()
# GTK, fontconfig and WebKit keep allocations for the life of the process; in
# the sanitizer build they are not the launcher's leaks.
set(orvane_own_tests ON)
gtest_discover_tests(test_window DISCOVERY_TIMEOUT 60 PROPERTIES LABELS window
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# In a sanitizer build: the functions the window program lends to the system's
# libraries carry no vptr check (see host/gtk/CMakeLists.txt).
if(TARGET orvane AND ORVANE_SANITIZE)
  foreach(program orvane test_window)
    add_test(NAME window_exports_unchecked_${program}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/exports_check.sh $<TARGET_FILE:${program}>)
    set_tests_properties(window_exports_unchecked_${program} PROPERTIES LABELS window SKIP_RETURN_CODE 77)
  endforeach()
endif()
