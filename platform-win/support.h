#pragma once
// Real folders under the user's temporary folder, and the helper program
// started in them.
#include <filesystem>
#include <optional>
#include <string>

#include "helper_record.h"

namespace orvane::wintest {

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Puts a copy of the helper at `program` (creating its folders). The copy is
// stopped and waited for when this object goes, so that its folder can be removed.
class HelperCopy {
public:
    explicit HelperCopy(std::filesystem::path program);
    ~HelperCopy();
    HelperCopy(const HelperCopy&) = delete;
    HelperCopy& operator=(const HelperCopy&) = delete;

    const std::filesystem::path& program() const { return program_; }
    // The record of the started copy, waiting for it up to 30 seconds; none
    // when it did not start or wrote nothing readable.
    std::optional<HelperRecord> record() const;
    // Tells the started copy to end and waits up to 30 seconds until no process
    // runs its program; false when it is still there.
    bool stop() const;

private:
    std::filesystem::path program_;
};

// Case-insensitive comparison of Windows paths, for values the system may
// report in another letter case than it was given.
bool same_path_text(const std::wstring& a, const std::wstring& b);

// Whether two paths name the same existing file or folder (same volume, same
// file index), however they are spelt.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orvane::wintest
