#pragma once
// Running processes and starting programs.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::platform {

class ProcessList {
public:
    virtual ~ProcessList() = default;
    // Full executable paths of the processes this user can see; processes whose
    // path cannot be read are left out.
    virtual std::vector<std::filesystem::path> executable_paths() = 0;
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
