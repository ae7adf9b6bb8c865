#pragma once
// Running processes and starting programs.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // The paths the processes this user can see run from: each one's executable
    // file and, where the system tells them, its working folder (given with a
    // trailing separator, so that the folder itself lies inside a prefix of it)
    // and the script its command line names (the first argument that is not an
    // option, resolved against the working folder). A game started through an
    // interpreter (`sh game.sh`) has the interpreter as its executable and is
    // known by the other two. Paths that cannot be read are left out.
    virtual std::vector<std::filesystem::path> paths_in_use() = 0;
};

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Starts `program` with exactly `args` (no shell) in `working_dir`, without
    // waiting for it and without keeping a handle. Throws std::runtime_error with
    // the system's text when it cannot be started.
    virtual void start(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& working_dir) = 0;
};

}  // namespace orvane::platform
