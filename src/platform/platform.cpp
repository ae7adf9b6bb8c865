/*
 * Assembles a Platform from the system's own process list, starter and opener, plus the credential
 * store, event sink and exit request the caller hands in.
 */
#include "platform/platform.h"

#include "platform/system.h"

namespace orvane::platform {

Platform system_platform(std::shared_ptr<CredentialStore> credentials, std::shared_ptr<EventSink> events,
                         std::shared_ptr<ExitRequest> exit) {
    Platform p;
    p.credentials = std::move(credentials);
    p.processes = make_system_process_list();
    p.starter = make_system_starter();
    p.opener = make_system_opener();
    p.events = std::move(events);
    p.exit = std::move(exit);
    return p;
}

}  // namespace orvane::platform
