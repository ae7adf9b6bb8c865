# A real program for the game wait's tests to start and find in the process list.
add_executable(jobs_fake_game ${dir}/fake_game/fake_game.cpp)
add_dependencies(test_jobs jobs_fake_game)
target_compile_definitions(test_jobs PRIVATE ORVANE_FAKE_GAME="$<TARGET_FILE:jobs_fake_game>")
