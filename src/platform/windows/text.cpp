/*
 * Converts between the core's UTF-8 and the Windows API's UTF-16, and turns system error codes
 * into UTF-8 sentences. Each conversion asks the system for the output length with a null buffer
 * first, then converts into a string of exactly that size.
 */
#include "platform/windows/text.h"

#include <climits>
#include <stdexcept>

namespace orvane::platform::windows_impl {

std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    // The system converters take an int length, so longer input could not be passed without
    // overflowing the cast.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("The text is too long.");
    const int in = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, nullptr, 0);
    // With MB_ERR_INVALID_CHARS, any invalid byte makes the sizing call return 0, so bad input is
    // refused before anything is allocated.
    if (n <= 0) throw std::runtime_error("The text is not valid UTF-8.");
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in, out.data(), n);
    return out;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int in = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), in, nullptr, 0, nullptr, nullptr);
    // Unlike to_wide, a failed conversion yields an empty string rather than an exception.
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), in, out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
    // The buffer was allocated by the system because of FORMAT_MESSAGE_ALLOCATE_BUFFER, so
    // LocalFree releases it.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "Windows error " + std::to_string(code);
    return to_utf8(text);
}

}  // namespace orvane::platform::windows_impl
