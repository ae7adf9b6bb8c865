/*
 * Flushes the standard streams, then ends the process immediately.
 */
#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace orvane::platform {

void end_process_now(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _Exit runs no atexit handlers and no static destructors.
    std::_Exit(code);
}

}  // namespace orvane::platform
