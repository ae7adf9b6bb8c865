/*
 * Lists the paths that running processes use, read from /proc, and starts programs through the
 * spawn helpers. For each numeric /proc entry, paths_in_use adds the executable, the working
 * folder with a trailing slash, and the first non-option argument, resolved against that folder. A
 * link or command line that cannot be read adds nothing for that entry, and an unreadable /proc
 * gives an empty list.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <stdexcept>

#include "platform/linux/spawn.h"
#include "platform/processes.h"

namespace orvane::platform {

namespace {

// The target of one of a process's links in /proc, without the mark of a file
// or folder removed while the process uses it.
std::optional<std::string> proc_link(const std::string& link) {
    char buf[4096];
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    // A target that fills the whole buffer may have been cut off, so it is dropped, as is a failed
    // read.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) return std::nullopt;
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    // The size check keeps a target that is nothing but the mark itself.
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    if (path.empty() || path[0] != '/') return std::nullopt;  // "pipe:[...]" and the like
    return path;
}

// The first argument after the program's own name that is not an option: the
// script an interpreter runs.
std::optional<std::string> script_argument(const std::string& proc) {
    const int fd = ::open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string cmdline;
    char buf[4096];
    ssize_t n;
    // Reading stops once 64 KiB or more are held, so a very long command line is judged by its
    // front.
    while (cmdline.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0)
        cmdline.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // Arguments are separated by NUL bytes, and starting after the first NUL skips the program's
    // name. For "python\0-u\0game.py\0", "-u" is passed over and game.py is returned.
    std::size_t at = cmdline.find('\0');
    while (at != std::string::npos && at + 1 < cmdline.size()) {
        const std::size_t start = at + 1;
        at = cmdline.find('\0', start);
        std::string arg = cmdline.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (arg.empty() || arg[0] == '-') continue;
        return arg;
    }
    return std::nullopt;
}

class ProcProcessList : public ProcessList {
public:
    std::vector<std::filesystem::path> paths_in_use() override {
        std::vector<std::filesystem::path> out;
        DIR* dir = opendir("/proc");
        if (!dir) return out;
        while (dirent* e = readdir(dir)) {
            // Only entries that begin with a digit are processes; the others, such as self, are
            // skipped.
            if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
            const std::string proc = std::string("/proc/") + e->d_name;
            if (auto exe = proc_link(proc + "/exe")) out.emplace_back(std::move(*exe));
            const auto cwd = proc_link(proc + "/cwd");
            // A slash is added so that the path ends like a folder's; the root folder already
            // does.
            if (cwd) out.emplace_back(*cwd == "/" ? *cwd : *cwd + "/");
            if (auto script = script_argument(proc)) {
                std::filesystem::path p(*script);
                if (p.is_relative()) {
                    // A relative script with no known working folder cannot be placed, so it is
                    // left out.
                    if (!cwd) continue;
                    p = std::filesystem::path(*cwd) / p;
                }
                // lexically_normal folds "." and ".." without touching the disk.
                out.push_back(p.lexically_normal());
            }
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
        // The program's own path goes first in argv, ahead of the given arguments.
        argv.push_back(program.string());
        argv.insert(argv.end(), args.begin(), args.end());
        linux_impl::spawn_detached(program.string(), argv, working_dir, /*search_path=*/false);
    }
};

}  // namespace

std::shared_ptr<ProcessList> make_system_process_list() { return std::make_shared<ProcProcessList>(); }
std::shared_ptr<ProcessStarter> make_system_starter() { return std::make_shared<SpawnStarter>(); }

}  // namespace orvane::platform
