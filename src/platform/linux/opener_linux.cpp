#include "platform/linux/spawn.h"
#include "platform/opener.h"

namespace orvane::platform {

namespace {

// The desktop's own opener, started with the target as its one argument.
class XdgOpener : public Opener {
public:
    void open_url(const std::string& url) override { run(url); }
    void open_folder(const std::filesystem::path& folder) override { run(folder.string()); }

private:
    static void run(const std::string& target) {
        linux_impl::spawn_detached("xdg-open", {"xdg-open", target}, {}, /*search_path=*/true);
    }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace orvane::platform
