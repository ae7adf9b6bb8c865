#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "platform/windows/text.h"

namespace orvane::platform {

namespace {

std::filesystem::path without_trailing_separator(std::wstring p) {
    // "C:\" keeps its separator: without it the path means the drive's current folder.
    while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
    return p;
}

// The long form of a path: the temporary folder may be reported with 8.3 names
// (C:\Users\LONGNA~1\...), while process paths use the long ones.
std::wstring long_form(const std::wstring& p) {
    const DWORD n = GetLongPathNameW(p.c_str(), nullptr, 0);
    if (n == 0) return p;
    std::wstring out(n, L'\0');
    const DWORD m = GetLongPathNameW(p.c_str(), out.data(), n);
    if (m == 0 || m >= n) return p;
    out.resize(m);
    return out;
}

}  // namespace

std::filesystem::path user_data_root() {
    PWSTR folder = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::wstring path = SUCCEEDED(hr) && folder ? std::wstring(folder) : std::wstring();
    CoTaskMemFree(folder);
    if (FAILED(hr) || path.empty())
        throw std::runtime_error("The roaming application data folder is not known: " +
                                 windows_impl::system_message(static_cast<DWORD>(hr)));
    return without_trailing_separator(std::move(path));
}

std::filesystem::path temp_root() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n > 0 && n <= MAX_PATH) return without_trailing_separator(long_form(std::wstring(buffer, n)));
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    if (!ec) return p;
    wchar_t windows[MAX_PATH + 1];
    const UINT w = GetWindowsDirectoryW(windows, MAX_PATH + 1);
    return std::filesystem::path(std::wstring(windows, w <= MAX_PATH ? w : 0)) / L"Temp";
}

}  // namespace orvane::platform
