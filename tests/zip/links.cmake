# Archives for the entry decoder are made at test time by the dev service's writer.
target_link_libraries(test_${name} PRIVATE orvane_devservice_lib)
