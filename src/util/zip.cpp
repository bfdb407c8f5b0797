#include "util/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "util/error_text.hpp"
#include "util/inflate64.hpp"

namespace orvelle::util::zip {
namespace {

// libarchive's messages are English: the user reads `what`, the message stays on the detail line.
std::string archive_text(struct archive* a, const char* what) {
    const char* detail = archive_error_string(a);
    return with_detail(what, detail ? detail : "");
}

// An archive that could not be opened: not a zip at all, or the file itself failed.
std::string open_failure_text(struct archive* a) {
    // libarchive marks a format it cannot read with EILSEQ (or its own -1); a real errno is the file's fault.
    int error = archive_errno(a);
    if (error == EILSEQ || error <= 0)
        return archive_text(a, "无法识别的压缩包格式（应为 ZIP）");
    return archive_text(a, "无法打开压缩包");
}

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint64_t kMaxCentralBytes = 64ull << 20;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool read_at(int fd, std::uint64_t offset, std::size_t count, std::string& out) {
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<std::vector<CentralEntry>> parse_central_directory(int fd, std::uint64_t file_size) {
    // The end record is 22 bytes, followed by a comment of at most 65535 bytes.
    std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
    std::string tail;
    if (tail_size < 22 || !read_at(fd, file_size - tail_size, tail_size, tail)) return Err("不是 zip 文件");
    std::optional<std::size_t> end;
    for (std::size_t i = tail_size - 22 + 1; i-- > 0;) {
        if (u32(bytes(tail) + i) != kEndSig) continue;
        if (i + 22 + u16(bytes(tail) + i + 20) == tail_size) {
            end = i;
            break;
        }
        if (!end) end = i;  // a comment length that does not fit: taken only if nothing better turns up
    }
    if (!end) return Err("不是 zip 文件：找不到中央目录结尾");
    const unsigned char* e = bytes(tail) + *end;
    std::uint64_t end_offset = file_size - tail_size + *end;
    std::uint64_t count = u16(e + 10);
    std::uint64_t cd_size = u32(e + 12);
    std::uint64_t cd_offset = u32(e + 16);
    if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && end_offset >= 20) {
        std::string locator;
        if (read_at(fd, end_offset - 20, 20, locator) && u32(bytes(locator)) == kZip64LocatorSig) {
            std::string record;
            std::uint64_t at = u64(bytes(locator) + 8);
            if (!read_at(fd, at, 56, record) || u32(bytes(record)) != kZip64EndSig) return Err("Zip64 结尾记录损坏");
            count = u64(bytes(record) + 32);
            cd_size = u64(bytes(record) + 40);
            cd_offset = u64(bytes(record) + 48);
        }
    }
    if (cd_size > kMaxCentralBytes || cd_offset > end_offset || cd_size > end_offset - cd_offset)
        return Err("中央目录位置无效");
    std::string cd;
    if (!read_at(fd, cd_offset, cd_size, cd)) return Err("读不到中央目录");

    std::vector<CentralEntry> entries;
    std::size_t pos = 0;
    while (pos + 46 <= cd.size() && u32(bytes(cd) + pos) == kCentralSig) {
        const unsigned char* h = bytes(cd) + pos;
        CentralEntry entry;
        entry.version_made_by = u16(h + 4);
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.dos_time = u16(h + 12);
        entry.dos_date = u16(h + 14);
        entry.crc32 = u32(h + 16);
        entry.compressed_size = u32(h + 20);
        entry.size = u32(h + 24);
        std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
        entry.external_attributes = u32(h + 38);
        entry.local_header_offset = u32(h + 42);
        if (pos + 46 + name_len + extra_len + comment_len > cd.size()) return Err("中央目录记录不完整");
        entry.name.assign(cd, pos + 46, name_len);
        // Zip64 sizes and offset replace the fields that are all ones, in this order.
        for (std::size_t x = pos + 46 + name_len, x_end = x + extra_len; x + 4 <= x_end;) {
            std::uint16_t id = u16(bytes(cd) + x), len = u16(bytes(cd) + x + 2);
            if (x + 4 + len > x_end) break;
            if (id == 0x0001) {
                std::size_t f = x + 4, f_end = f + len;
                for (auto* field : {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
                    if (*field != 0xFFFFFFFF) continue;
                    if (f + 8 > f_end) return Err("Zip64 扩展字段不完整");
                    *field = u64(bytes(cd) + f);
                    f += 8;
                }
            }
            x += 4 + len;
        }
        entries.push_back(std::move(entry));
        pos += 46 + name_len + extra_len + comment_len;
    }
    if (entries.size() != count) return Err("中央目录条目数不符");
    return entries;
}

// libarchive stamps DOS fields from an mtime in the local zone; the time that reads, in the local zone,
// as the UTC date and time of `utc_now` gives the UTC fields.
time_t local_time_for_utc_fields(std::int64_t utc_now) {
    time_t t = static_cast<time_t>(utc_now);
    std::tm fields{};
    gmtime_r(&t, &fields);
    if (fields.tm_year < 80 || fields.tm_year > 207) fields = std::tm{.tm_mday = 1, .tm_year = 80};
    fields.tm_isdst = -1;
    return mktime(&fields);
}

}  // namespace

Result<std::vector<CentralEntry>> read_central_directory(const std::filesystem::path& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return Err(errno_text(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return Err(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return Err("不是普通文件");
    return parse_central_directory(file.fd, static_cast<std::uint64_t>(st.st_size));
}

// ---- writer ----

struct Writer::Impl {
    struct archive* a = nullptr;
    int fd = -1;
    time_t mtime = 0;
    bool finished = false;
    ~Impl() {
        if (a) {
            // An unfinished archive is completed as far as the writer can; the caller removes it anyway.
            archive_write_free(a);
        }
        if (fd >= 0) ::close(fd);
    }
};

Result<Writer> Writer::open(int fd, std::int64_t utc_now) {
    Writer w;
    w.impl_ = std::make_unique<Impl>();
    w.impl_->fd = fd;
    w.impl_->mtime = local_time_for_utc_fields(utc_now);
    struct archive* a = archive_write_new();
    if (!a) return Err("无法创建压缩器");
    w.impl_->a = a;
    if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_options(a, "zip:compression=deflate,zip:compression-level=6,zip:!zip64") != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK || archive_write_open_fd(a, fd) != ARCHIVE_OK) {
        return Err(archive_text(a, "无法创建压缩包"));
    }
    return w;
}

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<void> Writer::add(const std::string& name, std::string_view data) {
    struct archive* a = impl_->a;
    struct Entry {
        archive_entry* e = archive_entry_new();
        ~Entry() { archive_entry_free(e); }
    } entry;
    archive_entry_set_pathname(entry.e, name.c_str());
    archive_entry_set_filetype(entry.e, AE_IFREG);
    archive_entry_set_perm(entry.e, 0644);
    // Known before the header, so the entry needs neither a data descriptor nor Zip64 fields.
    archive_entry_set_size(entry.e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(entry.e, impl_->mtime, 0);
    auto failed = [&] { return Err(archive_text(a, "写入压缩包失败")); };
    if (archive_write_header(a, entry.e) < ARCHIVE_OK) return failed();
    std::size_t done = 0;
    while (done < data.size()) {
        la_ssize_t n = archive_write_data(a, data.data() + done, data.size() - done);
        if (n <= 0) return failed();
        done += static_cast<std::size_t>(n);
    }
    if (archive_write_finish_entry(a) < ARCHIVE_OK) return failed();
    return {};
}

Result<void> Writer::finish() {
    struct archive* a = impl_->a;
    if (archive_write_close(a) != ARCHIVE_OK) {
        return Err(archive_text(a, "写入压缩包失败"));
    }
    archive_write_free(a);
    impl_->a = nullptr;
    int fd = std::exchange(impl_->fd, -1);
    if (::fsync(fd) != 0 || ::close(fd) != 0) return Err(errno_text(errno));
    return {};
}

// ---- reader ----

namespace {

std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Why an entry that is not a regular file is not read.
std::string kind_refused(mode_t type) {
    if (type == AE_IFLNK) return "是符号链接，已跳过";
    if (type == AE_IFDIR) return "是文件夹，已跳过";
    return "不是普通文件，已跳过";
}

// Counts what comes out against the bounds.
struct Budget {
    const Bounds& bounds;
    std::uint64_t total = 0;
    std::string passed;

    // False, with the reason kept, when `more` bytes of an entry that has `so_far` would pass a bound.
    bool allows(const std::string& name, std::uint64_t so_far, std::uint64_t more) {
        if (so_far > bounds.entry_bytes || more > bounds.entry_bytes - so_far)
            passed = name + " 解压后超过 " + mib(bounds.entry_bytes);
        else if (total > bounds.total_bytes || more > bounds.total_bytes - total)
            passed = "解压后合计超过 " + mib(bounds.total_bytes);
        else return true;
        return false;
    }
};

// A Deflate64 entry: our inflater needs the stream whole, so both it and the output are held for the
// one entry, each within the entry bound.
Result<std::string> inflate_deflate64_entry(int fd, std::uint64_t file_size, const CentralEntry& entry) {
    if (entry.encrypted()) return Err("已加密");
    // Deflate never grows data by more than a few bytes per 64 KiB block; more packed bytes than this
    // are not a stream of the declared size.
    if (entry.compressed_size > entry.size + entry.size / 8 + 4096) return Err("压缩数据大小与声明不符");
    std::string header;
    if (!read_at(fd, entry.local_header_offset, 30, header) || u32(bytes(header)) != kLocalSig)
        return Err("本地文件头损坏");
    std::uint64_t data_at = entry.local_header_offset + 30 + u16(bytes(header) + 26) + u16(bytes(header) + 28);
    if (data_at > file_size || entry.compressed_size > file_size - data_at) return Err("压缩数据超出文件");
    std::string packed;
    if (!read_at(fd, data_at, entry.compressed_size, packed)) return Err("读不到压缩数据");
    // The declared size caps the output: a stream that would make more is damaged, never inflated further.
    auto out = inflate64({bytes(packed), packed.size()}, entry.size);
    if (!out) return Err("Deflate64 解压失败：" + out.error());
    if (out->size() != entry.size) return Err("解压后大小不符");
    auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(out->data()), static_cast<uInt>(out->size()));
    if (crc != entry.crc32) return Err("CRC 校验失败");
    return out;
}

}  // namespace

std::expected<std::vector<EntryOutcome>, ReadFailure> stream_entries(const std::filesystem::path& path,
                                                                    const std::function<bool(std::string_view)>& want,
                                                                    const Bounds& bounds, EntrySink& sink) {
    // Non-blocking, so a FIFO put where an archive should be is refused instead of waited on.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(ReadFailure{.open_error = true, .text = errno_text(errno)});
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(ReadFailure{.open_error = true, .text = errno_text(errno)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{.text = "不是普通文件"});
    auto file_size = static_cast<std::uint64_t>(st.st_size);

    struct Reader {
        struct archive* a = archive_read_new();
        ~Reader() { archive_read_free(a); }
    } reader;
    archive_read_support_format_zip_seekable(reader.a);
    // The descriptor already checked, so the archive read is the file measured above.
    if (archive_read_open_fd(reader.a, file.fd, 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(ReadFailure{.text = open_failure_text(reader.a)});
    auto damaged = [&](const char* what) { return std::unexpected(ReadFailure{.text = archive_text(reader.a, what)}); };
    // libarchive walks entries in the order of their local headers and cannot decode Deflate64: those
    // entries are found again in the central directory by name and occurrence, in the same order.
    // The central directory is the archive's own list of what it holds: one that cannot be read (an entry
    // count it does not have, a record cut off) makes the whole archive damaged, not an empty one.
    auto parsed = parse_central_directory(file.fd, file_size);
    if (!parsed) return std::unexpected(ReadFailure{.text = with_detail("压缩包目录已损坏，无法读取条目", parsed.error())});
    std::vector<CentralEntry> central = std::move(*parsed);
    std::stable_sort(central.begin(), central.end(),
                     [](const auto& x, const auto& y) { return x.local_header_offset < y.local_header_offset; });
    std::map<std::string, std::vector<const CentralEntry*>> by_name;
    for (const auto& c : central) by_name[c.name].push_back(&c);
    std::map<std::string, std::size_t> seen;
    auto central_entry = [&](const std::string& name, std::size_t occurrence) -> const CentralEntry* {
        auto found = by_name.find(name);
        return found != by_name.end() && occurrence < found->second.size() ? found->second[occurrence] : nullptr;
    };

    Budget budget{bounds};
    auto too_large = [&] { return std::unexpected(ReadFailure{.too_large = true, .text = budget.passed}); };
    std::vector<EntryOutcome> out;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return damaged("压缩包目录已损坏，无法读取条目");
        const char* raw = archive_entry_pathname(entry);
        if (!raw) raw = archive_entry_pathname_utf8(entry);
        std::string name = raw ? raw : "";
        std::size_t occurrence = seen[name]++;
        if (!want(name)) continue;
        std::size_t index = out.size();
        if (index >= bounds.entries)
            return std::unexpected(ReadFailure{.too_large = true, .text = "条目超过 " + std::to_string(bounds.entries) + " 个"});
        EntryOutcome& outcome = out.emplace_back(EntryOutcome{.name = name});

        // A link's "content" is its target; written out it would be an empty or a wrong file.
        if (auto type = archive_entry_filetype(entry); type != AE_IFREG) {
            outcome.error = kind_refused(type);
            continue;
        }
        const CentralEntry* c = central_entry(name, occurrence);
        bool deflate64 = c && c->method == 9;
        if (!deflate64 && archive_entry_is_encrypted(entry)) {
            outcome.error = "已加密";
            continue;
        }
        // A declared size past a bound is refused at once; a smaller one is not believed, only counted.
        std::uint64_t declared = deflate64 ? c->size
                                 : archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry))
                                                                    : 0;
        if (!budget.allows(name, 0, declared)) return too_large();
        if (!sink.begin(index, name)) continue;
        outcome.taken = true;

        if (deflate64) {
            auto bytes_read = inflate_deflate64_entry(file.fd, file_size, *c);
            if (!bytes_read) {
                sink.abandon();
                outcome.error = bytes_read.error();
                continue;
            }
            budget.total += bytes_read->size();
            outcome.size = bytes_read->size();
            outcome.crc32 = c->crc32;
            Result<void> done = sink.write(*bytes_read);
            if (done) done = sink.finish(outcome.size, outcome.crc32);
            if (!done) {
                sink.abandon();
                outcome.error = done.error();
            }
            continue;
        }

        uLong crc = ::crc32(0L, Z_NULL, 0);
        for (;;) {
            la_ssize_t n = archive_read_data(reader.a, buffer.data(), buffer.size());
            if (n == 0) {
                if (auto done = sink.finish(outcome.size, static_cast<std::uint32_t>(crc)); !done) {
                    sink.abandon();
                    outcome.error = done.error();
                }
                break;
            }
            if (n < 0) {
                sink.abandon();
                if (n == ARCHIVE_FATAL) return damaged("解压失败，数据已损坏");
                outcome.error = archive_text(reader.a, "解压失败，数据已损坏");
                break;
            }
            auto count = static_cast<std::uint64_t>(n);
            if (!budget.allows(name, outcome.size, count)) {
                sink.abandon();
                return too_large();
            }
            outcome.size += count;
            budget.total += count;
            crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
            if (auto written = sink.write({buffer.data(), static_cast<std::size_t>(n)}); !written) {
                sink.abandon();
                outcome.error = written.error();
                break;
            }
        }
        outcome.crc32 = static_cast<std::uint32_t>(crc);
    }
    return out;
}

std::expected<std::vector<ReadEntry>, ReadFailure> read_entries(const std::filesystem::path& path,
                                                                const std::function<bool(std::string_view)>& want,
                                                                const Bounds& bounds) {
    struct Collect : EntrySink {
        std::vector<std::string> contents;
        std::string current;
        bool begin(std::size_t index, const std::string&) override {
            contents.resize(index + 1);
            current.clear();
            return true;
        }
        Result<void> write(std::string_view chunk) override {
            current.append(chunk);
            return {};
        }
        Result<void> finish(std::uint64_t, std::uint32_t) override {
            contents.back() = std::move(current);
            return {};
        }
        void abandon() override { current.clear(); }
    } collect;
    auto outcomes = stream_entries(path, want, bounds, collect);
    if (!outcomes) return std::unexpected(outcomes.error());
    std::vector<ReadEntry> out;
    for (std::size_t i = 0; i < outcomes->size(); ++i) {
        auto& outcome = (*outcomes)[i];
        if (outcome.error) out.push_back({outcome.name, Err(*outcome.error)});
        else out.push_back({outcome.name, std::move(collect.contents[i])});
    }
    return out;
}

}  // namespace orvelle::util::zip
