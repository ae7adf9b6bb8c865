#include "platform/error_text.h"

#include "platform/windows/text.h"

namespace orvane::platform {

// Casts the code to DWORD and returns the system's message text for it.
std::string error_text(int code) { return windows_impl::system_message(static_cast<DWORD>(code)); }

}  // namespace orvane::platform
