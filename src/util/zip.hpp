#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvelle::util::zip {

// One record of an archive's central directory, sizes and offset already taken from Zip64 fields.
struct CentralEntry {
    std::string name;  // the bytes as stored
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t external_attributes = 0;
    std::uint64_t local_header_offset = 0;
    bool encrypted() const { return flags & 1; }
};

// The central directory of the archive at `path`, read from the end of the file (a few reads, never the
// entries' data): what a listing needs to count entries, and what a reader needs to find an entry's bytes.
// The error text is in the reader's words.
Result<std::vector<CentralEntry>> read_central_directory(const std::filesystem::path& path);

// Writes a new archive of flat Deflate entries at level 6 without Zip64, made on Unix, each a regular
// file of mode 0644 stamped with one DOS date and time.
class Writer {
public:
    // `fd` is an open, empty file the writer takes over. `utc_now` gives the DOS fields: the UTC date and
    // time of that instant, 1980-01-01 00:00:00 outside the range DOS can hold.
    static Result<Writer> open(int fd, std::int64_t utc_now);
    Writer(Writer&&) noexcept;
    Writer& operator=(Writer&&) noexcept;
    ~Writer();

    Result<void> add(const std::string& name, std::string_view bytes);
    // Writes the central directory and closes the file.
    Result<void> finish();

private:
    Writer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Limits on what reading an archive may inflate, counted on the bytes as they come out (the sizes the
// headers declare are never trusted), and on how many wanted entries it may hold: past any one the whole
// read stops.
struct Bounds {
    std::uint64_t entry_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::size_t entries = 10000;
};

// Takes the content of each wanted regular entry while it inflates, so no entry need be held whole.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // Before the entry's bytes; false passes the entry over unread.
    virtual bool begin(std::size_t index, const std::string& name) = 0;
    virtual Result<void> write(std::string_view chunk) = 0;
    // Every byte was given and the CRC checked; `size` and `crc32` are those of the bytes given.
    virtual Result<void> finish(std::uint64_t size, std::uint32_t crc32) = 0;
    // The entry ended before `finish`: whatever was begun for it is dropped.
    virtual void abandon() = 0;
};

// How one wanted entry went, in archive order; `index` in `EntrySink::begin` counts these.
struct EntryOutcome {
    std::string name;
    bool taken = false;                // the sink took it (begin said yes)
    std::uint64_t size = 0;            // bytes inflated
    std::uint32_t crc32 = 0;
    std::optional<std::string> error;  // why it was not read whole: not a regular file, encrypted, an unknown
                                       // method, a CRC mismatch, a damaged stream, or the sink's own failure
};

// The archive as a whole could not be read: `open_error` tells apart a file that cannot be opened (the
// system's text) from a damaged one; `too_large` says a bound was passed (the text names which).
struct ReadFailure {
    bool open_error = false;
    bool too_large = false;
    std::string text;
};

// Reads the archive entry by entry in archive order. `want` chooses by name which entries are read at
// all; the others are passed over unread and not reported. Only regular files are inflated: links,
// folders and other kinds are reported with an error and never reach the sink. Deflate, bzip2, LZMA, xz
// and zstd through libarchive, Deflate64 through our own inflater.
std::expected<std::vector<EntryOutcome>, ReadFailure> stream_entries(const std::filesystem::path& path,
                                                                    const std::function<bool(std::string_view)>& want,
                                                                    const Bounds& bounds, EntrySink& sink);

// One entry as a reader sees it.
struct ReadEntry {
    std::string name;
    // The whole content with its CRC checked, or why it could not be had.
    Result<std::string> bytes;
};

// The wanted entries whole, for small archives: as `stream_entries`, held in memory within `bounds`.
std::expected<std::vector<ReadEntry>, ReadFailure> read_entries(const std::filesystem::path& path,
                                                                const std::function<bool(std::string_view)>& want,
                                                                const Bounds& bounds);

}  // namespace orvelle::util::zip
