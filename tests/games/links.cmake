# The catalogue and download tests run against the dev service in-process.
target_link_libraries(test_games PRIVATE orvane_devservice_lib)
# The install, download and build-pairs tests again on the path that unpacks
# after the download instead of while the archive arrives: one CTest entry per
# suite, so that they run beside each other, and started first (COST), as the
# longest entries of the run.
foreach(suite InstallTest VerifiedArchive DownloadTest BuildPairs DiskOrder)
  add_test(NAME games_unpack_after_download.${suite} COMMAND test_games --gtest_filter=${suite}.*)
  set_tests_properties(games_unpack_after_download.${suite} PROPERTIES
    ENVIRONMENT ORVANE_UNPACK_AFTER_DOWNLOAD=1 LABELS games TIMEOUT 900 COST 100)
endforeach()
