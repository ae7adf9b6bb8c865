#pragma once
// How a host ends the launcher's process: at once, whatever still runs. What
// must survive is already on disk (a paused download says so in its record,
// an interrupted one resumes from its bytes), so work in flight is dropped
// rather than awaited; only the standard streams are flushed.
namespace orvane::platform {

[[noreturn]] void end_process_now(int code);

}  // namespace orvane::platform
