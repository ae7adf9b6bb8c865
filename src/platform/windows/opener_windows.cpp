#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwctype>
#include <stdexcept>
#include <string>

#include "platform/opener.h"
#include "platform/windows/text.h"

namespace orvane::platform {

namespace {

using windows_impl::system_message;

// The shell wants COM on the calling thread; a thread that already has it in
// another mode is used as it is.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

void shell_open(const std::wstring& target) {
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Failures come back as text for the interface, not as the shell's own dialog.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) throw std::runtime_error(system_message(GetLastError()));
}

bool is_web_address(const std::wstring& url) {
    std::wstring scheme = url.substr(0, url.find(L':'));
    for (auto& c : scheme) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return url.find(L':') != std::wstring::npos && (scheme == L"http" || scheme == L"https");
}

class ShellOpener : public Opener {
public:
    // The shell opens whatever it is given, programs included; only web
    // addresses go to it from here.
    void open_url(const std::string& url) override {
        const std::wstring wide = windows_impl::to_wide(url);
        if (!is_web_address(wide)) throw std::runtime_error("Only web addresses can be opened in the browser.");
        shell_open(wide);
    }

    // Only a folder: "open" on a file would run or open that file instead.
    void open_folder(const std::filesystem::path& folder) override {
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) throw std::runtime_error(system_message(GetLastError()));
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) throw std::runtime_error(system_message(ERROR_DIRECTORY));
        shell_open(folder.native());
    }
};

}  // namespace

std::shared_ptr<Opener> make_system_opener() { return std::make_shared<ShellOpener>(); }

}  // namespace orvane::platform
