/*
 * Implements the job table and the waits a job sleeps in. JobRegistration::acquire makes a fresh
 * job and registers it, and its destructor removes that slug's entry only while it still holds the
 * same job. pause_wait loops: it takes the notifier generation, checks cancel and then pause, and
 * sleeps until notified or kPauseRecheck passes.
 */
#include "jobs/jobs.h"

#include <mutex>

namespace orvane {

void notifier_wait(Notifier& notifier, std::uint64_t seen, std::chrono::milliseconds limit) {
    notifier.wait(seen, limit);
}

UserError cancelled_error() { return UserError(ErrorCode::cancelled); }

void pause_wait(InstallJob& job, const JobWait& wait) {
    for (;;) {
        // The generation is taken before the flags are read, so a resume or cancel
        // that lands between the look and the wait still ends the wait.
        const auto seen = job.notifier.generation();
        // Cancel is checked before pause, so a job that is both paused and cancelled throws rather
        // than sleeping on.
        if (job.cancelled) throw cancelled_error();
        if (!job.paused) return;
        wait(job.notifier, seen, kPauseRecheck);
    }
}

bool register_job(Library& library, const std::string& slug, std::shared_ptr<InstallJob> job) {
    std::lock_guard lock(library.jobs_mu);
    // emplace leaves an existing entry untouched; .second tells whether this job went in.
    return library.jobs.emplace(slug, std::move(job)).second;
}

void remove_job(Library& library, const std::string& slug, const std::shared_ptr<InstallJob>& job) {
    std::lock_guard lock(library.jobs_mu);
    auto it = library.jobs.find(slug);
    // The pointer check keeps a registration from removing some other job that now holds the slug.
    if (it != library.jobs.end() && it->second == job) library.jobs.erase(it);
}

std::shared_ptr<InstallJob> find_job(Library& library, std::string_view slug) {
    std::lock_guard lock(library.jobs_mu);
    auto it = library.jobs.find(std::string(slug));
    return it == library.jobs.end() ? nullptr : it->second;
}

http::Interrupt job_interrupt(const InstallJob& job) {
    // The lambda keeps a reference to the job, so it must not be called after the job is gone.
    return [&job] { return job.paused.load() || job.cancelled.load(); };
}

std::optional<JobRegistration> JobRegistration::acquire(Library& library, std::string slug) {
    auto job = std::make_shared<InstallJob>();
    if (!register_job(library, slug, job)) return std::nullopt;
    return JobRegistration(library, std::move(slug), std::move(job));
}

JobRegistration::JobRegistration(Library& library, std::string slug, std::shared_ptr<InstallJob> job)
    : library_(&library), slug_(std::move(slug)), job_(std::move(job)) {}

JobRegistration::JobRegistration(JobRegistration&& other) noexcept
    : library_(other.library_), slug_(std::move(other.slug_)), job_(std::move(other.job_)) {
    // With library_ cleared, the moved-from destructor skips remove_job.
    other.library_ = nullptr;
}

JobRegistration::~JobRegistration() {
    if (library_ && job_) remove_job(*library_, slug_, job_);
}

}  // namespace orvane
