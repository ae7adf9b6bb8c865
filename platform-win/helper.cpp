// A stand-in for a game or an installer. Started with any arguments, it writes
// helper_record.h's record to "record" next to its own program file, then stays
// alive until a file "stop" appears there (or a minute has passed, so that a
// test that died never leaves it behind for long).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "helper_record.h"

namespace {

std::wstring own_folder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring current_folder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    path.resize(n);
    return path;
}

bool write_whole(const std::wstring& path, const std::wstring& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const bool ok = WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    CloseHandle(file);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring folder = own_folder();
    std::vector<std::wstring> fields{current_folder(), GetCommandLineW(), std::to_wstring(argc)};
    for (int i = 0; i < argc; ++i) fields.emplace_back(argv[i]);
    int shell_argc = 0;
    if (wchar_t** shell_argv = CommandLineToArgvW(GetCommandLineW(), &shell_argc)) {
        for (int i = 0; i < shell_argc; ++i) fields.emplace_back(shell_argv[i]);
        LocalFree(shell_argv);
    }
    // Written aside and renamed into place, so the test never reads half a record.
    const std::wstring partial = folder + L"\\record.partial";
    if (!write_whole(partial, orvane::wintest::encode_fields(fields))) return 2;
    if (!MoveFileExW(partial.c_str(), (folder + L"\\record").c_str(), MOVEFILE_REPLACE_EXISTING)) return 2;

    const std::wstring stop = folder + L"\\stop";
    for (int waited = 0; waited < 60000; waited += 20) {
        if (GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(20);
    }
    return 3;
}
