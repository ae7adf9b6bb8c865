/*
 * Test support that makes numbered temporary folders, copies the helper program to chosen paths,
 * and deals with a started copy only through files in its folder. record() waits for "record" and
 * splits its fields into a HelperRecord; stop() writes "stop" and polls the system process list
 * until no process runs the copy's path. A HelperCopy inside a TempFolder must be destroyed before
 * it, which declaring it later ensures.
 */
#include "support.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/paths.h"
#include "platform/system.h"

namespace orvane::wintest {

namespace {

using namespace std::chrono_literals;

std::filesystem::path helper_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    // The helper is expected beside the running test program.
    return std::filesystem::path(path).parent_path() / L"orvane-win-helper.exe";
}

// Polls `done` until it holds or `limit` passes: the helper is another process,
// so its progress can only be looked at.
template <class F>
bool poll(F done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace

TempFolder::TempFolder() {
    // Process id plus counter keeps folders of parallel test processes and of several TempFolders
    // apart: process 4242's second one is "orvane-win-4242-2".
    static std::atomic<int> counter{0};
    path_ = platform::temp_root() /
            (L"orvane-win-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
    // Clears anything left by an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing while a file is still held open.
    std::filesystem::remove_all(path_, ec);
}

HelperCopy::HelperCopy(std::filesystem::path program) : program_(std::move(program)) {
    std::filesystem::create_directories(program_.parent_path());
    std::filesystem::copy_file(helper_program(), program_, std::filesystem::copy_options::overwrite_existing);
}

HelperCopy::~HelperCopy() { stop(); }

std::optional<HelperRecord> HelperCopy::record() const {
    const auto file = program_.parent_path() / L"record";
    // The helper renames "record" into place, so once it exists it is complete.
    if (!poll([&] { return std::filesystem::exists(file); }, 30s)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The bytes are UTF-16 wchar_t units; an odd trailing byte is dropped.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));

    const auto fields = decode_fields(text);
    // Layout: working folder, command line, C runtime argc, that many C runtime arguments, then
    // every remaining field as a shell argument; "2" with three shell arguments makes 3+2+3
    // fields.
    if (fields.size() < 3) return std::nullopt;
    HelperRecord r;
    r.working_folder = fields[0];
    r.command_line = fields[1];
    const std::size_t crt = std::stoul(fields[2]);
    if (fields.size() < 3 + crt) return std::nullopt;
    r.crt_argv.assign(fields.begin() + 3, fields.begin() + 3 + static_cast<std::ptrdiff_t>(crt));
    r.shell_argv.assign(fields.begin() + 3 + static_cast<std::ptrdiff_t>(crt), fields.end());
    return r;
}

bool HelperCopy::stop() const {
    const auto folder = program_.parent_path();
    // With the folder gone, nothing can be running from it.
    if (!std::filesystem::exists(folder)) return true;
    // The helper checks only that "stop" exists; its content does not matter.
    std::ofstream(folder / L"stop").put('1');
    auto processes = platform::make_system_process_list();
    return poll(
        [&] {
            for (const auto& p : processes->paths_in_use())
                if (same_path_text(p.native(), program_.native())) return false;
            return true;
        },
        30s);
}

bool same_path_text(const std::wstring& a, const std::wstring& b) {
    // TRUE makes the ordinal comparison ignore case, without locale rules.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

namespace {

std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::filesystem::path& p) {
    // Access 0 with backup semantics opens folders too and reads metadata only.
    HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto x = identity_of(a), y = identity_of(b);
    return x && y && x->dwVolumeSerialNumber == y->dwVolumeSerialNumber && x->nFileIndexHigh == y->nFileIndexHigh &&
           x->nFileIndexLow == y->nFileIndexLow;
}

}  // namespace orvane::wintest
