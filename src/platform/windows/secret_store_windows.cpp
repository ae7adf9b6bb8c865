// Windows Credential Manager. An entry is a generic credential whose target name
// is "<service>/<account>" (so the session token is
// "com.orvane.launcher/app_token"), whose user name is the account, and whose
// blob is the secret's bytes exactly as given: no re-encoding, so what comes back
// is byte for byte what went in.
#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/secret_store.h"
#include "platform/windows/text.h"

namespace orvane::platform {

namespace {

using windows_impl::system_message;
using Kind = CredentialError::Kind;

// The most a generic credential holds since Windows Vista (5 * 512 bytes);
// mingw-w64's CRED_MAX_CREDENTIAL_BLOB_SIZE still has the older 512.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

// The store answers this when the logon session has no credential set (a
// service account, some remote sessions): the store itself is unavailable.
bool store_unavailable(DWORD code) { return code == ERROR_NO_SUCH_LOGON_SESSION; }

CredentialError failure(Kind kind, DWORD code) {
    return CredentialError(store_unavailable(code) ? Kind::open : kind, system_message(code));
}

struct Names {
    std::wstring target;
    std::wstring user;
};

// The store's own limits are checked here, so that an unusable name fails the
// same way everywhere instead of reading as "no entry" on some systems.
Names names_of(Kind kind, const std::string& service, const std::string& account) {
    if (service.empty() || account.empty())
        throw CredentialError(kind, "The credential needs a service and an account name.");
    Names n;
    try {
        n.user = windows_impl::to_wide(account);
        n.target = windows_impl::to_wide(service) + L"/" + n.user;
    } catch (const std::exception& e) {
        throw CredentialError(kind, e.what());
    }
    if (n.target.size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH || n.user.size() > CRED_MAX_USERNAME_LENGTH)
        throw CredentialError(kind, "The credential's name is longer than the credential store allows.");
    return n;
}

class CredentialManagerStore : public CredentialStore {
public:
    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        const Names n = names_of(Kind::read, service, account);
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(n.target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) return std::nullopt;
            throw failure(Kind::read, code);
        }
        std::string secret;
        if (cred->CredentialBlobSize && cred->CredentialBlob) {
            secret.assign(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
            SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
        }
        CredFree(cred);
        return secret;
    }

    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        const Names n = names_of(Kind::write, service, account);
        if (secret.size() > kMaxSecretBytes)
            throw CredentialError(Kind::write, "The secret is longer than the credential store allows (" +
                                                   std::to_string(kMaxSecretBytes) + " bytes).");
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = const_cast<wchar_t*>(n.target.c_str());
        cred.UserName = const_cast<wchar_t*>(n.user.c_str());
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
        cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
        // Kept for this user on this computer across sign-ins; not roamed to others.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!CredWriteW(&cred, 0)) throw failure(Kind::write, GetLastError());
    }

    void remove(const std::string& service, const std::string& account) override {
        const Names n = names_of(Kind::remove, service, account);
        if (CredDeleteW(n.target.c_str(), CRED_TYPE_GENERIC, 0)) return;
        const DWORD code = GetLastError();
        // Nothing to delete is not a failure.
        if (code == ERROR_NOT_FOUND) return;
        throw failure(Kind::remove, code);
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
    return std::make_shared<CredentialManagerStore>();
}

}  // namespace orvane::platform
