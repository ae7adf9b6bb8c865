#pragma once
// A second account on this computer, for the cases where another user's files
// meet the launcher's. It is made with useradd when the tests run as root and
// removed again at the end; otherwise `missing` says why there is none and the
// test skips with that message.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvane::testing {

class OtherAccount {
public:
    OtherAccount() : name_("orvtest" + std::to_string(::getpid())) {
        if (::geteuid() != 0) {
            missing = "a second account needs root to create it (useradd)";
            return;
        }
        // A system account with no home folder and no login.
        const std::string command = "useradd --system --no-create-home --no-user-group --shell /usr/sbin/nologin " +
                                    name_ + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            missing = "useradd could not create the account " + name_;
            return;
        }
        created_ = true;
        const passwd* pw = ::getpwnam(name_.c_str());
        if (!pw) {
            missing = "the account " + name_ + " was created but cannot be found";
            return;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    ~OtherAccount() {
        if (created_) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

    const std::string& name() const { return name_; }

    std::string missing;  // empty when the account exists
    uid_t uid = 0;
    gid_t gid = 0;

private:
    std::string name_;
    bool created_ = false;
};

}  // namespace orvane::testing
