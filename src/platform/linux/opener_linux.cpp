#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/linux/spawn.h"
#include "platform/opener.h"

namespace orvane::platform {

namespace {

// How long the opener may take to hand the target over. Within a desktop
// session it ends in well under a second with its verdict; without one it runs
// the browser itself and lasts as long as the browser, which means it opened.
constexpr std::chrono::milliseconds kVerdictWait{3000};

// The opener's verdict as a sentence, by the exit statuses it documents.
std::string failure_text(int status) {
    if (WIFSIGNALED(status))
        return "The desktop opener was stopped (signal " + std::to_string(WTERMSIG(status)) + ").";
    const int code = WEXITSTATUS(status);
    const std::string tail = " (exit status " + std::to_string(code) + ").";
    switch (code) {
        case 1: return "The desktop opener refused the request" + tail;
        case 2: return "The file or folder does not exist" + tail;
        case 3: return "A program the desktop opener needs is missing" + tail;
        case 4: return "The desktop opener could not open it" + tail;
        default: return "The desktop opener failed" + tail;
    }
}

// The desktop's own opener, started with the target as its one argument.
class XdgOpener : public Opener {
public:
    void open_url(const std::string& url) override { run(url); }
    void open_folder(const std::filesystem::path& folder) override { run(folder.string()); }

private:
    static void run(const std::string& target) {
        const pid_t pid = linux_impl::spawn("xdg-open", {"xdg-open", target}, {}, /*search_path=*/true);
        const auto status = linux_impl::wait_for(pid, kVerdictWait);
        if (!status) return;
        if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return;
        throw std::runtime_error(failure_text(*status));
    }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace orvane::platform
