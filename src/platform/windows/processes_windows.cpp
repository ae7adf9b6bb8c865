#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <stdexcept>
#include <string>

#include "platform/processes.h"
#include "platform/windows/command_line.h"
#include "platform/windows/text.h"

namespace orvane::platform {

namespace {

using windows_impl::system_message;

// Not in every SDK's headers (mingw-w64 lacks it); the value is fixed.
constexpr DWORD kElevationRequired = 740;

// The full Win32 path of a process's program, or nothing when this user may
// not ask (system processes, other users' elevated ones).
std::wstring image_path(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            break;
        }
        // Paths may exceed MAX_PATH; the longest a path can be is 32767 characters.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) {
            path.clear();
            break;
        }
        path.resize(path.size() * 4);
    }
    CloseHandle(process);
    return path;
}

// Executable paths only: a game here is a program of its own, not a script
// handed to an interpreter.
class ToolhelpProcessList : public ProcessList {
public:
    std::vector<std::filesystem::path> paths_in_use() override {
        std::vector<std::filesystem::path> out;
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return out;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            // The idle and system processes have no program file.
            if (entry.th32ProcessID == 0) continue;
            std::wstring path = image_path(entry.th32ProcessID);
            if (!path.empty()) out.emplace_back(std::move(path));
        }
        CloseHandle(snapshot);
        return out;
    }
};

class CreateProcessStarter : public ProcessStarter {
public:
    void start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& working_dir) override {
        std::vector<std::wstring> wide_args;
        wide_args.reserve(args.size());
        for (const auto& a : args) wide_args.push_back(windows_impl::to_wide(a));
        const std::wstring& file = program.native();
        std::wstring line = windows_impl::command_line(file, wide_args);
        const wchar_t* folder = working_dir.empty() ? nullptr : working_dir.c_str();

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // The program is named outright (no search), nothing is inherited but the
        // environment, and both handles are dropped at once: the launcher neither
        // waits for nor holds on to what it starts.
        if (CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                           folder, &startup, &info)) {
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            return;
        }
        const DWORD code = GetLastError();
        // An installer usually asks for administrator rights, which only the
        // shell can obtain (it shows the consent prompt).
        if (code == kElevationRequired) return start_elevated(file, line, folder);
        throw std::runtime_error(system_message(code));
    }

private:
    static void start_elevated(const std::wstring& file, const std::wstring& line, const wchar_t* folder) {
        // The shell takes the arguments without the program's own word.
        const std::wstring quoted_program = L"\"" + file + L"\"";
        std::wstring params = line.substr(quoted_program.size());
        if (!params.empty() && params.front() == L' ') params.erase(0, 1);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // No process handle is asked for; NOASYNC because the launcher may exit soon after.
        info.fMask = SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        info.lpFile = file.c_str();
        info.lpParameters = params.c_str();
        info.lpDirectory = folder;
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) throw std::runtime_error(system_message(GetLastError()));
    }
};

}  // namespace

std::shared_ptr<ProcessList> make_system_process_list() { return std::make_shared<ToolhelpProcessList>(); }
std::shared_ptr<ProcessStarter> make_system_starter() { return std::make_shared<CreateProcessStarter>(); }

}  // namespace orvane::platform
