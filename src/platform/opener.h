#pragma once
// Opens a URL in the default browser and a folder in the file manager.
#include <filesystem>
#include <string>

namespace orvane::platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Both wait for the system to take the target over and throw
    // std::runtime_error with the system's text when it refuses or fails.
    virtual void open_url(const std::string& url) = 0;
    virtual void open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace orvane::platform
