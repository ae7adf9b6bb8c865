/*
 * Keeps secrets in a map keyed by the (service, account) pair, and each call holds the mutex, so
 * calls from different threads never interleave.
 */
#include "platform/memory/memory_credentials.h"

namespace orvane::platform {

std::optional<std::string> MemoryCredentialStore::get(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    // Returns a copy of the stored secret.
    return it->second;
}

void MemoryCredentialStore::set(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mu_);
    // Setting a pair that already exists overwrites its earlier secret.
    entries_[{service, account}] = secret;
}

void MemoryCredentialStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    // Removing a pair that is absent does nothing.
    entries_.erase({service, account});
}

}  // namespace orvane::platform
