#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/linux/spawn.h"
#include "platform/processes.h"

namespace orvane::platform {

namespace {

class ProcProcessList : public ProcessList {
public:
    std::vector<std::filesystem::path> executable_paths() override {
        std::vector<std::filesystem::path> out;
        DIR* dir = opendir("/proc");
        if (!dir) return out;
        while (dirent* e = readdir(dir)) {
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            std::string link = std::string("/proc/") + e->d_name + "/exe";
            char buf[4096];
            ssize_t n = readlink(link.c_str(), buf, sizeof buf);
            if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) continue;
            std::string path(buf, static_cast<std::size_t>(n));
            // A program whose file was replaced or removed while it runs.
            constexpr std::string_view deleted = " (deleted)";
            if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
            out.emplace_back(std::move(path));
        }
        closedir(dir);
        return out;
    }
};

class SpawnStarter : public ProcessStarter {
public:
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& working_dir) override {
        std::vector<std::string> argv;
        argv.push_back(program.string());
        argv.insert(argv.end(), args.begin(), args.end());
        linux_impl::spawn_detached(program.string(), argv, working_dir, /*search_path=*/false);
    }
};

}  // namespace

std::shared_ptr<ProcessList> make_system_process_list() { return std::make_shared<ProcProcessList>(); }
std::shared_ptr<ProcessStarter> make_system_starter() { return std::make_shared<SpawnStarter>(); }

}  // namespace orvane::platform
