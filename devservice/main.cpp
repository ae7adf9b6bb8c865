// orvane-devservice [--port N] [--data DIR] [--cert PEM --key PEM]
// Serves the stand-in Orvane service on 127.0.0.1 until interrupted.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

#include "devservice/service.h"

#ifndef ORVANE_DEVSERVICE_PORT
#define ORVANE_DEVSERVICE_PORT 47800
#endif

using namespace orvane::devservice;

namespace {

int usage(const std::string& why) {
    std::cerr << "orvane-devservice: " << why << "\n"
              << "usage: orvane-devservice [--port N] [--data DIR] [--cert PEM --key PEM]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    opt.port = ORVANE_DEVSERVICE_PORT;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return usage("incomplete option " + a);
        ++i;
        if (a == "--port") opt.port = std::atoi(v);
        else if (a == "--data") opt.data_dir = v;
        else if (a == "--cert") opt.cert_path = v;
        else if (a == "--key") opt.key_path = v;
        else return usage("unknown option " + a);
    }
    if (opt.port < 0 || opt.port > 65535) return usage("--port must be 0 to 65535");
    if (opt.cert_path.empty() != opt.key_path.empty()) return usage("--cert and --key go together");
    // Signals are taken by sigwait below, not by a handler, so stopping runs
    // on an ordinary thread. Blocked before any thread starts, so all inherit it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        DevService service(opt);
        service.start();
        std::cout << "orvane-devservice: serving " << service.url() << std::endl;
        int sig = 0;
        sigwait(&signals, &sig);
        service.stop();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "orvane-devservice: " << e.what() << "\n";
        return 1;
    }
}
