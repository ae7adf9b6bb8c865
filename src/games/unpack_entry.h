#pragma once
// Copies archive entries' uncompressed bytes into files, the inner loop of
// unpacking a build.
//
// libzip finds the entries and refuses what cannot be read (encrypted entries,
// unknown methods, damaged headers) when an entry is opened, but its own
// inflating runs at zlib's speed, a third of ISA-L's. So deflated entries are
// read raw from libzip and inflated here, their length and CRC-32 checked
// against the directory as libzip would check them; stored entries and any
// other method go through libzip's reading and checks unchanged.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/user_error.h"
#include "platform/file_system.h"

namespace orvane {

// Writes `size` bytes to `file` in pieces of 256 KiB: measured on ext4 here,
// writes of 1 MiB cost the kernel more than twice the CPU per byte of writes
// of 256 KiB, while smaller pieces gain nothing more. Throws platform::FileError.
void write_in_pieces(platform::File& file, const unsigned char* data, std::size_t size);

// libzip's text for one of its error codes.
std::string zip_text(int code);

// "bad_build": an entry's bytes are not what the archive's directory says (a
// bad CRC-32, a wrong length, undecodable data). Found in an archive that
// matched its size and SHA-256, this is the build's fault, and no new attempt
// of the same build can mend it.
UserError damaged_build(std::string_view what);

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

class EntryCopier {
public:
    // Holds one buffer set for every entry of an archive: the 1 MiB copy
    // buffer (a quarter of it takes compressed input while inflating) and the
    // decoder's state.
    EntryCopier();
    ~EntryCopier();
    EntryCopier(const EntryCopier&) = delete;
    EntryCopier& operator=(const EntryCopier&) = delete;

    // Writes entry `index` of `za` to `target`, replacing a file of that name,
    // and returns the bytes written. `opened` is the entry as libzip opened it
    // for reading (which proved it readable); it is closed here when the bytes
    // are read raw instead. `mode`, when given, becomes the file's permission
    // bits. Throws UserError "io" on a read or write failure, damaged_build on
    // a decoding, length or checksum ("CRC error") failure.
    std::uint64_t copy(zip_t* za, zip_uint64_t index, ZipFile& opened,
                       const std::filesystem::path& target, std::optional<std::uint32_t> mode);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane
