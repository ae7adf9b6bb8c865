# Archives for the directory reader are made at test time with libzip.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(test_${name} PRIVATE PkgConfig::LIBZIP)
# The sync run's tests serve archives by ranges from a loopback server.
target_link_libraries(test_${name} PRIVATE PkgConfig::HTTPLIB)
