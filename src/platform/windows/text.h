#pragma once
// The Windows API speaks UTF-16; the core speaks UTF-8. Conversions are strict:
// a text that does not convert is refused, never silently mangled.
#include <windows.h>

#include <string>
#include <string_view>

namespace orvane::platform::windows_impl {

// Throws std::runtime_error when `text` is not valid UTF-8.
std::wstring to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD (they come from the system, not from us).
std::string to_utf8(std::wstring_view text);

// The system's sentence for an error code (GetLastError or an HRESULT), without
// the line break Windows puts after it; "Windows error N" when it has none.
std::string system_message(DWORD code);

}  // namespace orvane::platform::windows_impl
