target_link_libraries(test_devhost PRIVATE orvane_devhost_lib)
# Some tests run the real program on loopback sockets.
add_dependencies(test_devhost orvane-devhost)
target_compile_definitions(test_devhost PRIVATE ORVANE_DEVHOST="$<TARGET_FILE:orvane-devhost>")
