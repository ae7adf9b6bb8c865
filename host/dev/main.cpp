// orvane-devhost --website URL --data-dir DIR [--port N] [--credentials keyring|memory]
//                [--keep-free BYTES]
// Prints the page URL (with its token) as the first line, then serves until killed.
#include <csignal>
#include <cstring>
#include <iostream>

#include "dev/dev_host.h"
#include "platform/memory/memory_credentials.h"
#include "platform/paths.h"
#include "platform/secret_store.h"

using namespace orvane;

namespace {

devhost::DevHost* g_host = nullptr;

int usage(const char* why) {
    std::cerr << "orvane-devhost: " << why << "\n"
              << "usage: orvane-devhost --website URL --data-dir DIR [--port N] [--credentials keyring|memory]\n"
              << "                      [--keep-free BYTES]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    devhost::Options opt;
    std::string credentials = "memory";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--website" && (v = value())) opt.config.website = v;
        else if (a == "--data-dir" && (v = value())) opt.config.data_dir = v;
        else if (a == "--port" && (v = value())) opt.port = std::atoi(v);
        else if (a == "--credentials" && (v = value())) credentials = v;
        else if (a == "--keep-free" && (v = value())) opt.config.keep_free = std::strtoull(v, nullptr, 10);
        else return usage(("unknown or incomplete option " + a).c_str());
    }
    if (opt.config.website.empty()) return usage("--website is required");
    if (opt.config.data_dir.empty()) return usage("--data-dir is required");
    while (opt.config.website.size() > 1 && opt.config.website.back() == '/') opt.config.website.pop_back();
    opt.config.temp_dir = platform::temp_root();
    if (credentials == "memory") {
        opt.credentials = std::make_shared<platform::MemoryCredentialStore>();
    } else if (credentials == "keyring") {
        opt.credentials = platform::make_system_credential_store();
    } else {
        return usage(("credential store not available in this build: " + credentials).c_str());
    }

    try {
        devhost::DevHost host(std::move(opt));
        host.bind();
        g_host = &host;
        std::signal(SIGINT, [](int) { g_host->stop(); });
        std::signal(SIGTERM, [](int) { g_host->stop(); });
        std::cout << host.page_url() << std::endl;
        return host.run();
    } catch (const std::exception& e) {
        std::cerr << "orvane-devhost: " << e.what() << "\n";
        return 1;
    }
}
