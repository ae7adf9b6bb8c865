// SHA-256 by the system's cryptography (BCrypt), so that the Windows build
// ships no cryptography library of its own.
#include "base/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace orvane {

namespace {

constexpr ULONG kDigestSize = 32;

// BCrypt's status codes are NTSTATUS values: success is zero or positive.
bool ok(NTSTATUS status) { return status >= 0; }

// The SHA-256 provider, opened once for the process and shared by every hash
// (BCrypt allows that from any thread).
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
        return h;
    }();
    return provider;
}

}  // namespace

struct Sha256::Impl {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    // The hash object's memory is the provider's (no buffer of ours).
    const BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider || !ok(BCryptCreateHash(provider, &impl_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // One call takes at most a ULONG of bytes.
    while (!bytes.empty()) {
        const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!ok(BCryptHashData(impl_->hash, data, n, 0))) throw std::runtime_error("SHA-256 failed");
        bytes.remove_prefix(n);
    }
}

std::string Sha256::hex_digest() {
    unsigned char md[kDigestSize];
    if (!ok(BCryptFinishHash(impl_->hash, md, kDigestSize, 0))) throw std::runtime_error("SHA-256 failed");
    return lower_hex(md, kDigestSize);
}

}  // namespace orvane
