// orvane-devhost --website URL --data-dir DIR [--port N] [--credentials keyring|memory]
//                [--keep-free BYTES] [--unpack-after-download]
// Prints the page URL (with its token) as the first line, then serves until killed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include "dev/dev_host.h"
#include "platform/data_lock.h"
#include "platform/memory/memory_credentials.h"
#include "platform/paths.h"
#include "platform/process_end.h"
#include "platform/secret_store.h"

using namespace orvane;

namespace {

// SIGTERM and Ctrl-C write a byte here; a thread of ours reads it and stops the
// host, which the handler itself may not do.
int g_signal_pipe[2] = {-1, -1};

// Does nothing but write one byte into the pipe, since a signal handler is limited to calls like
// write; the result is discarded because a handler has no way to report a failure.
void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &byte, 1);
}

// Turns the holder tag reported by the claim into words for the error message; any tag other than
// "window" or "devhost" reads as another launcher.
std::string holder_text(const std::string& holder) {
    if (holder == "window") return "the launcher window";
    if (holder == "devhost") return "another orvane-devhost";
    return "another launcher";
}

// Returns 2 so that main can return it directly, which keeps usage errors apart from the 1
// returned for runtime failures.
int usage(const char* why) {
    std::cerr << "orvane-devhost: " << why << "\n"
              << "usage: orvane-devhost --website URL --data-dir DIR [--port N] [--credentials keyring|memory]\n"
              << "                      [--keep-free BYTES] [--unpack-after-download]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    devhost::Options opt;
    std::string credentials = "memory";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument by advancing i, or yields null when the option is last;
        // "--port" with nothing after it then fails the && and reaches the usage message.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        // Numbers are not checked: atoi and strtoull give 0 for text such as "abc".
        if (a == "--website" && (v = value())) opt.config.website = v;
        else if (a == "--data-dir" && (v = value())) opt.config.data_dir = v;
        else if (a == "--port" && (v = value())) opt.port = std::atoi(v);
        else if (a == "--credentials" && (v = value())) credentials = v;
        else if (a == "--keep-free" && (v = value())) opt.config.keep_free = std::strtoull(v, nullptr, 10);
        else if (a == "--unpack-after-download") opt.config.unpack_while_downloading = false;
        else return usage(("unknown or incomplete option " + a).c_str());
    }
    // Checked only after the loop, so the options may come in any order.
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

    // The "devhost" tag is what holder_text here and the window's hand_over recognise when they
    // name the holder.
    platform::DataFolderClaim claim;
    try {
        claim = platform::claim_data_folder(opt.config.data_dir, "devhost");
    } catch (const std::exception& e) {
        std::cerr << "orvane-devhost: the data folder " << opt.config.data_dir.string() << " cannot be locked ("
                  << e.what() << "); choose another --data-dir.\n";
        return 1;
    }
    // A claim with no lock means the folder is held by someone else, and claim.holder says who.
    if (!claim.lock) {
        std::cerr << "orvane-devhost: the data folder " << opt.config.data_dir.string() << " is in use by "
                  << holder_text(claim.holder) << "; end it first or choose another --data-dir.\n";
        return 1;
    }

    try {
        // opt is moved into the host and is not read again; bind comes before the pipe, the thread
        // and the handlers, so a bind failure throws before any of them exist.
        devhost::DevHost host(std::move(opt));
        host.bind();
        // The pipe must exist before the thread that reads it and the handlers that write it.
        if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
        // The thread blocks until a byte arrives, retrying only on EINTR, then stops the host; it
        // holds host by reference and is detached, since the process ends through end_process_now.
        std::thread([&host] {
            char byte;
            while (::read(g_signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            host.stop();
        }).detach();
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        // With SA_RESTART, system calls interrupted by the signal in other threads resume instead
        // of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        // std::endl flushes, so a process reading stdout gets the URL line at once.
        std::cout << host.page_url() << std::endl;
        // Ends as the window does: whatever still runs (a paused download, a
        // call waiting on the service) is dropped, not awaited.
        platform::end_process_now(host.run());
    } catch (const std::exception& e) {
        // Failures from bind, the pipe or run all end with status 1.
        std::cerr << "orvane-devhost: " << e.what() << "\n";
        return 1;
    }
}
