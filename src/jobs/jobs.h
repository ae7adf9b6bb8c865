#pragma once
// The jobs of the game library: the job table, pause / resume / cancel flags,
// and the waits a job sleeps in. Below both the install pipeline and the sync
// run, which steer their jobs only through this.
//
// How a job uses this (install, verification):
//
//   auto reg = JobRegistration::acquire(core.library, slug);
//   if (!reg) throw UserError(ErrorCode::busy, ...);   // the caller's own message
//   InstallJob& job = reg->job();
//   ...                                                 // between chunks:
//   pause_wait(job);                                    // returns at once unless paused;
//                                                       // throws "cancelled" once cancelled
//   ...                                                 // the registration ends with the job
//
// The commands only set a job's flags and notify it; the job looks at its flags
// between chunks and in its waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "api/meter.h"
#include "base/user_error.h"
#include "core/job.h"
#include "core/state.h"

namespace orvane {

// ---- how a job sleeps ----

// Sleeps on `notifier` until it is notified after generation `seen` or `limit`
// passes. Jobs take the real one; tests pass their own to step through the
// re-checks without sleeping.
using JobWait = std::function<void(Notifier& notifier, std::uint64_t seen, std::chrono::milliseconds limit)>;
void notifier_wait(Notifier& notifier, std::uint64_t seen, std::chrono::milliseconds limit);

// A paused job looks at its flags again at least this often, even unnotified.
inline constexpr std::chrono::milliseconds kPauseRecheck{500};

// ---- the time a job runs on ----

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Every job and phase takes its time from this: the clock of its progress
// pacing and speed window, how often it reports, and how it sleeps in its
// pause and game waits. Tests pass their own so that nothing depends on real
// time.
struct JobTiming {
    SteadyNow now = std::chrono::steady_clock::now;
    JobWait wait = notifier_wait;
    std::chrono::milliseconds progress_every = ProgressPacer::kInterval;
};

// What transfers of a job ask while they wait for the network: a pause or a
// cancel gives up the wait (and drops the connection) within
// http::kInterruptCheck, whatever the server does.
http::Interrupt job_interrupt(const InstallJob& job);

// "cancelled", "Download cancelled.": how every wait and stage of a cancelled job ends.
UserError cancelled_error();

// Returns once the job is neither paused nor cancelled; throws cancelled_error()
// as soon as it is cancelled (at once when it already is).
void pause_wait(InstallJob& job, const JobWait& wait = notifier_wait);

// ---- the job table (each call takes and releases Library::jobs_mu) ----

// Adds `job` under `slug`; false (and nothing changed) when the slug has a job.
bool register_job(Library& library, const std::string& slug, std::shared_ptr<InstallJob> job);
// Removes the slug's entry if it is `job` (a job only ever removes itself).
void remove_job(Library& library, const std::string& slug, const std::shared_ptr<InstallJob>& job);
// The slug's job, or null.
std::shared_ptr<InstallJob> find_job(Library& library, std::string_view slug);

// A job registered for as long as this object lives: the job leaves the table
// when the command that runs it ends, whatever the outcome.
class JobRegistration {
public:
    // A fresh job under `slug`, or none when the slug already has one.
    static std::optional<JobRegistration> acquire(Library& library, std::string slug);

    JobRegistration(JobRegistration&& other) noexcept;
    JobRegistration& operator=(JobRegistration&&) = delete;
    JobRegistration(const JobRegistration&) = delete;
    ~JobRegistration();

    InstallJob& job() const { return *job_; }
    const std::shared_ptr<InstallJob>& shared() const { return job_; }

private:
    JobRegistration(Library& library, std::string slug, std::shared_ptr<InstallJob> job);
    Library* library_;
    std::string slug_;
    std::shared_ptr<InstallJob> job_;
};

}  // namespace orvane
