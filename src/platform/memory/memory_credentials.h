#pragma once
// A credential store that lives in memory only (dev host, unit tests).
#include <map>
#include <mutex>

#include "platform/credentials.h"

namespace orvane::platform {

class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> get(const std::string& service, const std::string& account) override;
    void set(const std::string& service, const std::string& account, const std::string& secret) override;
    void remove(const std::string& service, const std::string& account) override;

private:
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace orvane::platform
