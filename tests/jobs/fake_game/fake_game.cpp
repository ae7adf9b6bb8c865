// A stand-in game program: it notes how it was started (process id, working
// folder, argument count) in the file "started" of its working folder, then
// stays alive until a file "stop" appears there, for at most a minute.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char**) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    const std::string report = std::to_string(getpid()) + "\n" + cwd + "\n" + std::to_string(argc - 1) + "\n";
    FILE* f = std::fopen("started.tmp", "w");
    if (!f) return 1;
    std::fputs(report.c_str(), f);
    std::fclose(f);
    if (std::rename("started.tmp", "started") != 0) return 1;
    for (int i = 0; i < 600 && access("stop", F_OK) != 0; ++i) usleep(100 * 1000);
    return 0;
}
