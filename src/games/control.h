#pragma once
// The download control commands: pause / resume / cancel of a slug's job and
// the list of interrupted downloads that no job works on.
#include <map>
#include <string>

#include "core/core.h"
#include "jobs/jobs.h"
#include "library/store.h"

namespace orvane {

// Interrupted downloads that no job is working on: every games/.<slug>.download
// folder with a valid slug and a readable record. Holds the job table lock for
// the whole scan, so no job starts or ends unseen in the middle of it. Never
// fails (an unknown data folder or an unreadable games folder gives none).
std::map<std::string, PendingDownload> pending_downloads(Core& core);

// Pauses or resumes the slug's job; nothing happens when no job works on it.
void pause_game(Core& core, const std::string& slug);
void resume_game(Core& core, const std::string& slug);
// Cancels the slug's job, if any, and discards its partial download; with no
// job this is how an interrupted download is thrown away. Never fails.
void cancel_game(Core& core, const std::string& slug);

}  // namespace orvane
