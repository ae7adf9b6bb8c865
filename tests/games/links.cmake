# A real program for the launch tests to start and find in the process list.
add_executable(games_fake_game ${dir}/fake_game/fake_game.cpp)
add_dependencies(test_games games_fake_game)
target_compile_definitions(test_games PRIVATE ORVANE_FAKE_GAME="$<TARGET_FILE:games_fake_game>")
# The catalogue and download tests run against the dev service in-process.
target_link_libraries(test_games PRIVATE orvane_devservice_lib)
