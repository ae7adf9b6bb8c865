#include "games/unpack_entry.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/user_error.h"
#include "games/install_unpack.h"
#include "platform/file_system.h"

namespace orvane {

namespace fs = std::filesystem;

UserError damaged_build(std::string_view what) {
    return UserError(ErrorCode::bad_build, "This build is damaged on Orvane and can't be installed (" + std::string(what) +
                                      "). Please contact Orvane support.");
}

void write_in_pieces(platform::File& file, const unsigned char* data, std::size_t size) {
    constexpr std::size_t kWritePiece = 256 * 1024;
    while (size) {
        const std::size_t n = std::min(size, kWritePiece);
        file.write(data, n);
        data += n;
        size -= n;
    }
}

std::string zip_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

namespace {

// While inflating, the front of the copy buffer takes compressed bytes and the
// rest the output: deflated game files expand two to four times, so the
// output side fills first and each read feeds several writes.
constexpr std::size_t kInflateInput = kUnpackBuffer / 4;
constexpr std::size_t kInflateOutput = kUnpackBuffer - kInflateInput;

// The target file, written straight from the copy buffer (no buffer of its own).
class OutFile {
public:
    explicit OutFile(const fs::path& target) {
        // Replaces a file of the same name; a folder of that name makes this fail.
        // New files get what the umask leaves of rw-rw-rw-, as programs' files do.
        try {
            file_ = platform::File(target, platform::OpenMode::replace, {.mode = 0666});
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }
    void write(const unsigned char* data, std::size_t size) {
        try {
            write_in_pieces(file_, data, size);
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }
    void close() {
        // The disk starts on the file now (every byte was written), so that
        // little is left for the wait before the build is registered.
        file_.start_writeback();
        try {
            file_.close();
        } catch (const platform::FileError& e) {
            throw io_error(e.what());
        }
    }

private:
    platform::File file_;
};

// Reads from `entry` into `buffer`; 0 at the end. Throws io_error when the
// archive file cannot be read, damaged_build when its bytes are wrong.
std::size_t read_some(zip_file_t* entry, unsigned char* buffer, std::size_t size) {
    const zip_int64_t n = zip_fread(entry, buffer, size);
    if (n < 0) {
        const int code = zip_error_code_zip(zip_file_get_error(entry));
        if (code == ZIP_ER_READ || code == ZIP_ER_SEEK) throw io_error(zip_file_strerror(entry));
        throw damaged_build(zip_text(code));
    }
    return static_cast<std::size_t>(n);
}

// The checks libzip makes after the last read of an entry: the length and
// the CRC-32 the directory gives.
class Checked {
public:
    Checked(std::uint64_t size, std::uint32_t crc) : size_(size), crc_(crc) {}
    void add(const unsigned char* data, std::size_t size) {
        got_ += size;
        // More bytes than announced is damage already; no need to decode on.
        if (got_ > size_) throw damaged_build(zip_text(ZIP_ER_INCONS));
        got_crc_ = crc32_update(got_crc_, data, size);
    }
    std::uint64_t finish() const {
        if (got_ != size_) throw damaged_build(zip_text(ZIP_ER_INCONS));
        if (got_crc_ != crc_) throw damaged_build(zip_text(ZIP_ER_CRC));
        return got_;
    }

private:
    std::uint64_t size_;
    std::uint32_t crc_;
    std::uint64_t got_ = 0;
    std::uint32_t got_crc_ = 0;
};

// Copies what libzip decodes; a bad checksum shows up on the last read. libzip
// holds only DEFLATE to the entry's stated size, so every other method is cut
// here: an entry that decodes to more than it states is damage, found before
// the excess reaches the disk (a few bytes of bzip2 can decode to gigabytes).
std::uint64_t copy_decoded(zip_file_t* entry, std::optional<std::uint64_t> stated, unsigned char* buffer,
                           OutFile& out) {
    std::uint64_t written = 0;
    while (const std::size_t n = read_some(entry, buffer, kUnpackBuffer)) {
        if (stated && n > *stated - written) throw damaged_build(zip_text(ZIP_ER_INCONS));
        out.write(buffer, n);
        written += n;
    }
    if (stated && written != *stated) throw damaged_build(zip_text(ZIP_ER_INCONS));
    return written;
}

// Inflates the entry's raw DEFLATE bytes, front of the buffer in, rest out.
std::uint64_t copy_inflated(zip_file_t* raw, const zip_stat_t& st, unsigned char* buffer, inflate_state& inflate,
                            OutFile& out) {
    Checked checked(st.size, st.crc);
    isal_inflate_init(&inflate);  // raw DEFLATE with the full 32 KiB window
    unsigned char* const output = buffer + kInflateInput;
    bool input_ended = false;
    while (inflate.block_state != ISAL_BLOCK_FINISH) {
        if (inflate.avail_in == 0 && !input_ended) {
            const std::size_t n = read_some(raw, buffer, kInflateInput);
            input_ended = n == 0;
            inflate.next_in = buffer;
            inflate.avail_in = static_cast<std::uint32_t>(n);
        }
        const std::uint32_t offered = inflate.avail_in;
        inflate.next_out = output;
        inflate.avail_out = static_cast<std::uint32_t>(kInflateOutput);
        if (isal_inflate(&inflate) < 0) throw damaged_build(zip_text(ZIP_ER_COMPRESSED_DATA));
        const std::size_t n = kInflateOutput - inflate.avail_out;
        // Neither input taken nor output made: the compressed bytes ended
        // before the stream did.
        if (n == 0 && inflate.avail_in == offered && inflate.block_state != ISAL_BLOCK_FINISH)
            throw damaged_build(zip_text(ZIP_ER_COMPRESSED_DATA));
        checked.add(output, n);
        out.write(output, n);
    }
    return checked.finish();
}

}  // namespace

struct EntryCopier::State {
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kUnpackBuffer);
    inflate_state inflate{};
};

EntryCopier::EntryCopier() : state_(std::make_unique<State>()) {}
EntryCopier::~EntryCopier() = default;

std::uint64_t EntryCopier::copy(zip_t* za, zip_uint64_t index, ZipFile& opened, const fs::path& target,
                                std::optional<std::uint32_t> mode) {
    zip_stat_t st;
    zip_stat_init(&st);
    constexpr auto kKnown = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    const bool stated = zip_stat_index(za, index, 0, &st) == 0;
    const bool deflated = stated && (st.valid & kKnown) == kKnown && st.encryption_method == ZIP_EM_NONE &&
                          st.comp_method == ZIP_CM_DEFLATE;

    OutFile out(target);
    std::uint64_t written = 0;
    if (deflated) {
        opened.reset();
        ZipFile raw(zip_fopen_index(za, index, ZIP_FL_COMPRESSED));
        if (!raw) throw io_error(zip_strerror(za));
        written = copy_inflated(raw.get(), st, state_->buffer.data(), state_->inflate, out);
    } else {
        std::optional<std::uint64_t> size;
        if (stated && (st.valid & ZIP_STAT_SIZE)) size = st.size;
        written = copy_decoded(opened.get(), size, state_->buffer.data(), out);
    }
    out.close();
    if (mode) {
        std::error_code ec;
        fs::permissions(target, static_cast<fs::perms>(*mode), fs::perm_options::replace, ec);
        if (ec) throw io_error(system_text(ec));
    }
    return written;
}

}  // namespace orvane
