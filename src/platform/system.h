#pragma once
// The operating system's own implementations, one source file per system.
#include <memory>

#include "platform/opener.h"
#include "platform/processes.h"

namespace orvane::platform {

std::shared_ptr<ProcessList> make_system_process_list();
std::shared_ptr<ProcessStarter> make_system_starter();
std::shared_ptr<Opener> make_system_opener();

}  // namespace orvane::platform
