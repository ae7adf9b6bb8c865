// The launcher release the service names, and where its installer's bytes
// come from: the sample installer program beside the running program (an
// installed dev service), else the one this build made, else a shell script
// that does the same.
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "devservice/state.h"

#ifndef ORVANE_SAMPLE_INSTALLER
#define ORVANE_SAMPLE_INSTALLER ""
#endif

namespace orvane::devservice {

namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sample_installer() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path beside = self.parent_path() / "orvane-sample-installer";
        if (fs::is_regular_file(beside, ec)) return read_whole(beside);
    }
    fs::path built = ORVANE_SAMPLE_INSTALLER;
    if (!built.empty() && fs::is_regular_file(built, ec)) return read_whole(built);
    // Same contract as the program: its arguments, one per line, beside itself.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.partial\" && mv \"$0.args.partial\" \"$0.args\"\n";
}

std::string sha256_hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md.data(), &len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

}  // namespace

LauncherRelease State::launcher_release() const {
    std::lock_guard lock(mu_);
    return launcher_;
}

void State::publish_launcher(const std::string& version, bool with_installer) {
    LauncherRelease release;
    release.version = version;
    if (with_installer) {
        // Read outside the lock: the program may be a few megabytes.
        auto bytes = std::make_shared<const std::string>(sample_installer());
        release.sha256 = sha256_hex(*bytes);
        release.installer = std::move(bytes);
    }
    std::lock_guard lock(mu_);
    launcher_ = std::move(release);
}

LauncherFault State::launcher_fault() const {
    std::lock_guard lock(mu_);
    return launcher_fault_;
}

void State::set_launcher_fault(LauncherFault fault) {
    std::lock_guard lock(mu_);
    launcher_fault_ = std::move(fault);
}

void State::reset_launcher() {
    std::lock_guard lock(mu_);
    launcher_ = LauncherRelease{};
    launcher_fault_ = LauncherFault{};
}

}  // namespace orvane::devservice
