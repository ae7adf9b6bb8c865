target_link_libraries(test_api PRIVATE PkgConfig::HTTPLIB)
