// The program inside the dev service's game builds: it opens nothing, stays
// alive a few seconds (or the number of seconds given as its first argument, or
// else in ORVANE_SAMPLE_GAME_SECONDS, which lets a test keep it running until it
// says stop) so that the launcher can see it running, and ends at once on
// SIGTERM or SIGINT.
#include <signal.h>
#include <time.h>

#include <cstdlib>

namespace {
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The launcher starts games without arguments but hands them its environment.
    const char* from_env = std::getenv("ORVANE_SAMPLE_GAME_SECONDS");
    long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : from_env ? std::strtol(from_env, nullptr, 10) : 5;
    if (seconds < 0 || seconds > 3600) seconds = 5;
    // Ten naps a second: a signal ends the nap early, the flag ends the loop.
    for (long i = 0; i < seconds * 10 && !g_stop; ++i) {
        timespec nap{0, 100 * 1000 * 1000};
        nanosleep(&nap, nullptr);
    }
    return 0;
}
