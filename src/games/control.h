#pragma once
// The download control commands: pause / resume / cancel of a slug's job and
// the list of interrupted downloads that no job works on.
#include <map>
#include <string>

#include "app/core.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

// Interrupted downloads that no job is working on: every games/.<slug>.download
// folder with a valid slug and a readable record. Holds the job table lock for
// the whole scan, so no job starts or ends unseen in the middle of it. Never
// fails (an unknown data folder or an unreadable games folder gives none).
std::map<std::string, PendingDownload> pending_downloads(Core& core);

namespace commands {
Json game_pause(Core& core, const Json& args);
Json game_resume(Core& core, const Json& args);
// Cancels the slug's job, if any, and discards its partial download; with no
// job this is how an interrupted download is thrown away.
Json game_cancel(Core& core, const Json& args);
Json downloads_pending(Core& core, const Json& args);
}  // namespace commands

}  // namespace orvane
