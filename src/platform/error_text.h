#pragma once
// The system's own words for a failed call. Every text the launcher shows for
// an error code of the operating system comes from here.
#include <string>

namespace orvane::platform {

// The system's sentence for one of its error codes: an errno value on Linux
// ("No such file or directory"), a Win32 error code (GetLastError) on Windows,
// without the line break Windows puts after it.
std::string error_text(int code);

}  // namespace orvane::platform
