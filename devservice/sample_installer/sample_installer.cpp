// The launcher installer the dev service offers. It installs nothing: it
// writes the arguments it was started with, one per line, to a file beside
// itself named after it plus ".args" (OrvaneDesktop_v1.1.0 writes
// OrvaneDesktop_v1.1.0.args), and ends with 0. The file is written under
// another name and renamed into place, so whoever waits for it never reads
// half of it. Beside itself rather than at a path from the environment: the
// launcher starts it from the update folder it made, so the record lands where
// the download did, and nothing has to be passed through the launcher.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    const std::string record = std::string(self, static_cast<std::size_t>(n)) + ".args";
    const std::string partial = record + ".partial";

    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) return 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = ok && std::fprintf(out, "%s\n", argv[i]) >= 0;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), record.c_str()) != 0) return 1;
    return 0;
}
