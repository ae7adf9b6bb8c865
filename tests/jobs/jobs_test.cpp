// The job table and the pause wait on their own, without the commands that
// drive them.
#include "jobs/jobs.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/outcome.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(JobTable, OneJobPerSlugForAsLongAsItRuns) {
    Library lib;
    {
        auto first = JobRegistration::acquire(lib, "a");
        ASSERT_TRUE(first);
        EXPECT_EQ(find_job(lib, "a"), first->shared());
        EXPECT_FALSE(JobRegistration::acquire(lib, "a"));
        EXPECT_TRUE(JobRegistration::acquire(lib, "b"));  // another slug, gone again at once
        EXPECT_EQ(find_job(lib, "b"), nullptr);

        // Only the registered job can take itself out.
        remove_job(lib, "a", std::make_shared<InstallJob>());
        EXPECT_EQ(find_job(lib, "a"), first->shared());
    }
    EXPECT_EQ(find_job(lib, "a"), nullptr);
    EXPECT_TRUE(JobRegistration::acquire(lib, "a"));
}

TEST(PauseWait, LooksAgainEveryHalfSecondAndEndsOnResumeOrCancel) {
    struct Case {
        const char* name;
        bool paused, cancelled;
        int resume_after, cancel_after;  // wait steps before the flag changes without a notify; -1 never
        const char* want;
        int want_waits;
    };
    const Case cases[] = {
        {"running job passes at once", false, false, -1, -1, "ok", 0},
        {"cancelled job fails at once", false, true, -1, -1, "cancelled: Download cancelled.", 0},
        {"paused and cancelled fails at once", true, true, -1, -1, "cancelled: Download cancelled.", 0},
        {"resumed after three re-checks", true, false, 3, -1, "ok", 3},
        {"cancelled while paused", true, false, -1, 2, "cancelled: Download cancelled.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallJob job;
        job.paused = c.paused;
        job.cancelled = c.cancelled;
        int waits = 0;
        // Stands in for the 500 ms sleep: the flags change behind the job's back,
        // without a notify, so only the time limit brings the job to look again.
        JobWait step = [&](Notifier& n, std::uint64_t seen, std::chrono::milliseconds limit) {
            EXPECT_EQ(&n, &job.notifier);
            EXPECT_EQ(seen, job.notifier.generation());
            EXPECT_EQ(limit, 500ms);
            ++waits;
            if (waits == c.resume_after) job.paused = false;
            if (waits == c.cancel_after) job.cancelled = true;
            if (waits > 100) throw std::runtime_error("never left the wait");
        };
        EXPECT_EQ(testing::outcome_of([&] { pause_wait(job, step); }), c.want);
        EXPECT_EQ(waits, c.want_waits);
    }
}

}  // namespace
}  // namespace orvane
