#pragma once
// Makes every write past `bytes` into a file fail with EFBIG, the way a full
// disk or a quota stops a write halfway, for as long as the object lives.
#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace orvane::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Without this the kernel ends the process (SIGXFSZ) instead of failing the write.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit");
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lower) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace orvane::testing
