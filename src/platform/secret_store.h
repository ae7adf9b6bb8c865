#pragma once
// The operating system's own credential store (the Secret Service through
// libsecret on Linux).
#include <memory>

#include "platform/credentials.h"

namespace orvane::platform {

std::shared_ptr<CredentialStore> make_system_credential_store();

}  // namespace orvane::platform
