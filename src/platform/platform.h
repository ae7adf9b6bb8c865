#pragma once
// Everything of the operating system and the host that the core uses.
#include <memory>

#include "platform/credentials.h"
#include "platform/host.h"
#include "platform/opener.h"
#include "platform/processes.h"

namespace orvane::platform {

struct Platform {
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<ProcessList> processes;
    std::shared_ptr<ProcessStarter> starter;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<ExitRequest> exit;
};

// The system's own process list, starter and opener, with the given store,
// event sink and exit request.
Platform system_platform(std::shared_ptr<CredentialStore> credentials, std::shared_ptr<EventSink> events,
                         std::shared_ptr<ExitRequest> exit);

}  // namespace orvane::platform
