#include "shell/engine_files.hpp"

#include <brotli/encode.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "util/stop_signal.hpp"
#include "util/text.hpp"

namespace orvelle::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaType = "application/octet-stream";

// Compressed once per version of a file: the data files are megabytes of FlatBuffers that shrink to a sixth,
// so the page downloads a sixth, and compressing them per request would cost more than the transfer saves.
// The copies are kept beside the file under its version, so a later start finds them made; where the folder
// takes no writes, they stay in memory for the life of the program.
//
// A copy on disk ends in a record of what it holds (kRecordSize bytes): its own length and check, and the
// length and check of the file it was made from. One that does not match, cut short, emptied or made from
// other bytes, is never served but made again; and nothing beside the data is opened or written through a
// link, so a link planted at a copy's name can neither show the page another file nor have this program
// write into one.
constexpr std::string_view kRecordMagic = "OVLCOPY1";
constexpr std::size_t kRecordSize = 8 + 8 + 4 + 8 + 4;

struct Source {
    std::uint64_t size = 0;
    std::uint32_t check = 0;
    bool operator==(const Source&) const = default;
};

struct Copies {
    std::string version;  // of the file they were made from
    Source source;
    bool on_disk = false;
    std::shared_ptr<const std::string> br, gzip;  // held here when the folder takes no writes
};

// One version of one served form, shared by every answer that sends it while any of them is under way:
// a hundred readers of a fifteen-megabyte file hold one copy of it, not a hundred.
struct SharedBody {
    std::mutex mutex;
    std::string version;
    std::weak_ptr<const std::string> body;
};

struct Store {
    std::mutex mutex;
    std::map<fs::path, Copies> copies;
    std::map<fs::path, std::shared_future<void>> in_flight;  // each file being compressed, and its job
    std::map<std::string, std::shared_ptr<SharedBody>> shared;
    std::vector<std::shared_future<void>> jobs;
};

// Never destroyed: a compression job may still run while the program's exit handlers do (finish_engine_file_jobs
// ends and joins them first on the way out, but nothing here may rely on it).
Store& store() {
    static auto* s = new Store;
    return *s;
}

std::optional<std::string> version_tag(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return std::to_string(size) + "-" + std::to_string(modified.time_since_epoch().count());
}

std::uint64_t version_size(const std::string& version) { return std::strtoull(version.c_str(), nullptr, 10); }

// The ETag of the file as it is, or of one of its compressed forms: each form is its own representation.
std::string etag_of(const std::string& version, std::string_view coding = {}) {
    return "\"" + version + (coding.empty() ? "" : "-" + std::string(coding)) + "\"";
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole of a regular file opened as `fd`, which must hold `expected` bytes (any size when none). A FIFO
// or device is not read: opened without blocking, it is refused by its type.
std::optional<std::string> read_whole(int fd, std::optional<std::uint64_t> expected) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (expected && size != *expected) return std::nullopt;
    // One read of the known size: copying ten megabytes through a stream iterator took a tenth of a second.
    std::string body(size, '\0');
    std::size_t done = 0;
    while (done < body.size()) {
        const ssize_t n = ::pread(fd, body.data() + done, body.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return body;
}

std::uint32_t check_of(std::string_view bytes) {
    uLong crc = crc32(0, nullptr, 0);
    while (!bytes.empty()) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), part);
        bytes.remove_prefix(part);
    }
    return static_cast<std::uint32_t>(crc);
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return value;
}

std::string record_of(std::string_view coded, const Source& source) {
    std::string record(kRecordMagic);
    put_le(record, coded.size(), 8);
    put_le(record, check_of(coded), 4);
    put_le(record, source.size, 8);
    put_le(record, source.check, 4);
    return record;
}

// The file as it is now, read through one descriptor; none when it changed while it was read.
std::shared_ptr<const std::string> read_source(const fs::path& file, const std::string& version) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto body = read_whole(fd.fd, version_size(version));
    if (!body || version_tag(file) != version) return nullptr;
    return std::make_shared<const std::string>(std::move(*body));
}

std::string_view suffix_of(std::string_view coding) { return coding == "br" ? ".br" : ".gz"; }

std::string copy_name(const fs::path& file, const std::string& version, std::string_view coding) {
    return file.filename().string() + "." + version + std::string(suffix_of(coding));
}

Fd open_folder(const fs::path& file) {
    return Fd(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The copy `name` in the folder open as `dir`, without its record; none unless it is a regular file (not
// a link) whose record matches its bytes and names `source`.
std::shared_ptr<const std::string> read_copy(int dir, const std::string& name, const Source& source) {
    if (dir < 0) return nullptr;
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    auto body = read_whole(fd.fd, std::nullopt);
    if (!body || body->size() <= kRecordSize) return nullptr;
    const std::size_t coded = body->size() - kRecordSize;
    const std::string_view record = std::string_view(*body).substr(coded);
    if (!record.starts_with(kRecordMagic) || get_le(record, 8, 8) != coded ||
        Source{get_le(record, 20, 8), static_cast<std::uint32_t>(get_le(record, 28, 4))} != source)
        return nullptr;
    body->resize(coded);
    if (check_of(*body) != get_le(record, 16, 4)) return nullptr;
    return std::make_shared<const std::string>(std::move(*body));
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Under a temporary name of this process first, created new (whatever stood there, a link included, is
// removed, never followed), so a copy cut short by a crash or a full disk is never taken for a whole one,
// and two programs on one folder never write into the same file; then moved over the copy's name, which
// replaces a link standing there instead of writing through it.
bool write_copy(int dir, const std::string& name, std::string_view coded, const Source& source) {
    if (dir < 0) return false;
    const std::string partial = name + "." + std::to_string(::getpid()) + ".partial";
    int raw = -1;
    for (int attempt = 0; attempt < 2 && raw < 0; ++attempt) {
        raw = ::openat(dir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (raw < 0 && errno == EEXIST) ::unlinkat(dir, partial.c_str(), 0);
    }
    Fd fd(raw);
    if (fd.fd < 0) return false;
    if (!write_all(fd.fd, coded) || !write_all(fd.fd, record_of(coded, source)) ||
        ::renameat(dir, partial.c_str(), dir, name.c_str()) != 0) {
        ::unlinkat(dir, partial.c_str(), 0);
        return false;
    }
    return true;
}

// The copies of earlier versions of `file`, and any left half-written. Removing a link removes the link.
void remove_other_copies(int dir, const fs::path& file, const std::set<std::string>& keep) {
    const std::string prefix = file.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || keep.count(name)) continue;
        if (name.ends_with(".br") || name.ends_with(".gz") || name.ends_with(".partial")) ::unlinkat(dir, name.c_str(), 0);
    }
}

// The shared body of `key` at `version`, loaded by `load` when no answer holds it now.
template <class Load>
std::shared_ptr<const std::string> shared_body(const std::string& key, const std::string& version, Load load) {
    std::shared_ptr<SharedBody> slot;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        auto& entry = s.shared[key];
        if (!entry) entry = std::make_shared<SharedBody>();
        slot = entry;
    }
    // Readers that arrive while the first loads wait for its copy instead of making their own.
    std::lock_guard lock(slot->mutex);
    if (slot->version == version)
        if (auto body = slot->body.lock()) return body;
    std::shared_ptr<const std::string> body = load();
    if (body) {
        slot->version = version;
        slot->body = body;
    }
    return body;
}

std::string body_key(const fs::path& file, std::string_view coding) { return file.string() + "\n" + std::string(coding); }

std::shared_ptr<const std::string> source_body(const fs::path& file, const std::string& version) {
    return shared_body(body_key(file, ""), version, [&] { return read_source(file, version); });
}

// Fed to the coders a piece at a time, so that a program on its way out stops a compression within one piece.
// The job runs behind everything else, and on a busy machine it gets a few milliseconds now and then: the
// smaller the piece, the fewer of those turns the exit waits for (the process cannot end before its last
// thread has). Below 32 KiB nothing is gained: brotli then works in blocks of its own, fed piece by piece.
constexpr std::size_t kCodingPiece = 32 * 1024;

// Quality 5 with a 4 MiB window: within a tenth of the best size at a fraction of a second for the
// ten-megabyte file, and quick for the browser to decode. None when it fails or the program leaves.
std::shared_ptr<const std::string> brotli(const std::string& in) {
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> coder(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr),
                                                                           BrotliEncoderDestroyInstance);
    if (!coder) return nullptr;
    BrotliEncoderSetParameter(coder.get(), BROTLI_PARAM_QUALITY, 5);
    BrotliEncoderSetParameter(coder.get(), BROTLI_PARAM_LGWIN, 22);
    BrotliEncoderSetParameter(coder.get(), BROTLI_PARAM_MODE, BROTLI_MODE_GENERIC);
    BrotliEncoderSetParameter(coder.get(), BROTLI_PARAM_SIZE_HINT, static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), 1u << 30)));
    auto out = std::make_shared<std::string>();
    out->reserve(in.size() / 4);
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t left = in.size();
    std::array<std::uint8_t, 64 * 1024> buffer;
    for (;;) {
        if (util::program_stop().requested()) return nullptr;
        std::size_t avail_in = std::min(left, kCodingPiece);
        const std::size_t piece = avail_in;
        const auto op = left == piece ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        // One piece in whole, its output taken as it comes.
        do {
            std::size_t avail_out = buffer.size();
            std::uint8_t* next_out = buffer.data();
            if (!BrotliEncoderCompressStream(coder.get(), op, &avail_in, &next_in, &avail_out, &next_out, nullptr))
                return nullptr;
            out->append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        } while (avail_in > 0 || BrotliEncoderHasMoreOutput(coder.get()) ||
                 (op == BROTLI_OPERATION_FINISH && !BrotliEncoderIsFinished(coder.get())));
        left -= piece;
        if (op == BROTLI_OPERATION_FINISH) break;
    }
    out->shrink_to_fit();
    return out;
}

std::shared_ptr<const std::string> gzip(const std::string& in) {
    if (in.size() > UINT_MAX) return nullptr;
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    auto out = std::make_shared<std::string>(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    std::size_t left = in.size();
    bool done = false;
    while (!done && !util::program_stop().requested()) {
        const std::size_t piece = std::min(left, kCodingPiece);
        z.avail_in = static_cast<uInt>(piece);
        left -= piece;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        const int code = deflate(&z, flush);
        if (flush == Z_FINISH) done = code == Z_STREAM_END;
        else if (code != Z_OK || z.avail_in != 0) break;
        if (flush == Z_FINISH && !done) break;
    }
    out->resize(z.total_out);
    deflateEnd(&z);
    if (!done) return nullptr;
    out->shrink_to_fit();
    return out;
}

void compress_file(const fs::path& file) {
    const auto version = version_tag(file);
    Copies made;
    bool ok = false;
    if (version) {
        made.version = *version;
        if (auto body = source_body(file, *version)) {
            made.source = Source{body->size(), check_of(*body)};
            const Fd dir = open_folder(file);
            const std::string br_name = copy_name(file, *version, "br"), gzip_name = copy_name(file, *version, "gzip");
            if (read_copy(dir.fd, br_name, made.source) && read_copy(dir.fd, gzip_name, made.source)) {
                made.on_disk = ok = true;
            } else {
                made.br = brotli(*body);
                made.gzip = gzip(*body);
                ok = made.br && made.gzip;
                if (ok && write_copy(dir.fd, br_name, *made.br, made.source) &&
                    write_copy(dir.fd, gzip_name, *made.gzip, made.source)) {
                    made.on_disk = true;
                    made.br = made.gzip = nullptr;
                }
            }
            if (made.on_disk) remove_other_copies(dir.fd, file, {br_name, gzip_name});
        }
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.in_flight.erase(file);
    // A file replaced while it was read is compressed again at its next request.
    if (ok && version_tag(file) == version) s.copies[file] = std::move(made);
}

// Under the store's lock: starts making the copies of `files` unless they are being made.
std::shared_future<void> start_locked(Store& s, std::vector<fs::path> files) {
    // A file already under way is not compressed twice, but the answer waits for it too: its copies are not
    // made until that job ends.
    std::vector<std::shared_future<void>> earlier;
    std::erase_if(files, [&](const fs::path& f) {
        auto it = s.in_flight.find(f);
        if (it == s.in_flight.end()) return false;
        earlier.push_back(it->second);
        return true;
    });
    std::erase_if(s.jobs, [](const std::shared_future<void>& job) {
        return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto job = std::async(std::launch::async, [files, earlier] {
        // Behind the page's own work: the first requests go out uncompressed instead of waiting.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        for (const auto& f : files) compress_file(f);
        for (const auto& e : earlier) e.wait();
    }).share();
    // Entered under the lock the job's own compress_file takes before it removes them.
    for (const auto& f : files) s.in_flight.emplace(f, job);
    s.jobs.push_back(job);
    return job;
}

// The compressed copy of `file` at `version`, or none while it is not made; a missing, stale or damaged
// copy is started on the way.
std::shared_ptr<const std::string> compressed(const fs::path& file, const std::string& version, std::string_view coding) {
    auto& s = store();
    std::unique_lock lock(s.mutex);
    auto it = s.copies.find(file);
    if (it != s.copies.end() && it->second.version == version) {
        const Copies copies = it->second;
        if (!copies.on_disk) return coding == "br" ? copies.br : copies.gzip;
        lock.unlock();
        auto body = shared_body(body_key(file, coding), version, [&] {
            const Fd dir = open_folder(file);
            return read_copy(dir.fd, copy_name(file, version, coding), copies.source);
        });
        if (body) return body;
        lock.lock();
        // Removed or damaged behind the program's back: made again, and this answer goes out as the file is.
        it = s.copies.find(file);
        if (it != s.copies.end() && it->second.version == version) s.copies.erase(it);
    }
    if (!s.in_flight.count(file)) start_locked(s, {file});
    return nullptr;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The next item of a header list, lower-cased and without its blanks; `list` keeps what follows the separator.
std::string take_item(std::string_view& list, char separator) {
    const auto end = list.find(separator);
    const std::string item = util::ascii_lower(trim(list.substr(0, end)));
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    return item;
}

}  // namespace

std::string_view preferred_encoding(std::string_view accept_encoding) {
    double br = -1, gz = -1, any = -1;  // -1: not named
    while (!accept_encoding.empty()) {
        const std::string item = take_item(accept_encoding, ',');
        std::string_view params = item;
        const std::string name = take_item(params, ';');
        double q = 1;
        while (!params.empty()) {
            const std::string param = take_item(params, ';');
            if (param.starts_with("q=")) {
                char* end = nullptr;
                const double value = std::strtod(param.c_str() + 2, &end);
                if (end != param.c_str() + 2 && *end == '\0' && value >= 0 && value <= 1) q = value;
            }
        }
        if (name == "br") br = q;
        else if (name == "gzip" || name == "x-gzip") gz = q;
        else if (name == "*") any = q;
    }
    if (br < 0) br = any;
    if (gz < 0) gz = any;
    if (br > 0 && br >= gz) return "br";
    if (gz > 0) return "gzip";
    return {};
}

std::optional<fs::path> compressed_copy_path(const fs::path& file, std::string_view coding) {
    const auto version = version_tag(file);
    if (!version) return std::nullopt;
    return file.parent_path() / copy_name(file, *version, coding);
}

bool finish_engine_file_jobs(std::chrono::milliseconds within) {
    std::vector<std::shared_future<void>> jobs;
    {
        auto& s = store();
        std::lock_guard lock(s.mutex);
        jobs = s.jobs;
    }
    const auto until = std::chrono::steady_clock::now() + within;
    for (const auto& job : jobs)
        if (job.wait_until(until) != std::future_status::ready) return false;
    return true;
}

std::shared_future<void> prepare_compressed_engine_files(const std::optional<fs::path>& dir) {
    if (!dir) {
        std::promise<void> none;
        none.set_value();
        return none.get_future().share();
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    return start_locked(s, {*dir / "sde.dat", *dir / "names.dat"});
}

namespace {

// Whether the page asked for the gzip copy as its body ("X-Accept-Packed: gzip").
bool wants_packed_gzip(std::string_view accept_packed) {
    while (!accept_packed.empty()) {
        if (take_item(accept_packed, ',') == "gzip") return true;
    }
    return false;
}

std::optional<EngineFileReply> answer(const std::optional<fs::path>& dir, std::string_view path,
                                      std::string_view if_none_match, std::string_view accept_encoding,
                                      std::string_view accept_packed, bool stream) {
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with("/")) path.remove_prefix(1);
    std::string name;
    if (path == "sde/sde.dat") name = "sde.dat";
    else if (path == "sde/names.dat") name = "names.dat";
    else return std::nullopt;

    auto not_found = [&] {
        return EngineFileReply{.status = 404, .media_type = "application/json; charset=utf-8",
                               // The path is one of the two fixed names: nothing in it needs escaping.
                               .body = std::make_shared<const std::string>("\"未找到：" + std::string(path) + "\""),
                               .headers = {}};
    };
    if (!dir) return not_found();
    const auto file = *dir / name;
    const auto version = version_tag(file);
    if (!version) return not_found();
    // The files keep their names across releases: the browser revalidates, and an unchanged file costs
    // one empty answer instead of megabytes.
    const std::string etag = etag_of(*version);
    const bool packed_gzip = !stream && wants_packed_gzip(accept_packed);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Cache-Control", "no-cache"}, {"Vary", "Accept-Encoding, X-Accept-Packed"}, {"X-Content-Type-Options", "nosniff"}};
    // A packed body is other bytes than the file's: its tag answers only a request that asks for it again.
    const bool known_tag =
        if_none_match == etag || if_none_match == etag_of(*version, "br") || if_none_match == etag_of(*version, "gzip");
    if (!if_none_match.empty() && (packed_gzip ? if_none_match == etag_of(*version, "packed-gzip") || known_tag
                                               : known_tag)) {
        headers.emplace_back("ETag", std::string(if_none_match));
        return EngineFileReply{.status = 304, .media_type = std::string(kMediaType),
                               .body = std::make_shared<const std::string>(), .headers = std::move(headers)};
    }
    // The length once decoded, which a compressed answer does not tell: the page writes the file into the
    // engine's memory as it arrives, into a block of this size.
    headers.emplace_back("X-Decoded-Length", std::to_string(version_size(*version)));
    // The gzip copy as the body itself, decoded by the page: a browser decodes a Content-Encoding before
    // the page sees the body, and then moves the whole decoded file into the page, which costs it several
    // times what the packed bytes and the page's own decoding do.
    if (packed_gzip) {
        if (auto packed = compressed(file, *version, "gzip")) {
            headers.emplace_back("ETag", etag_of(*version, "packed-gzip"));
            headers.emplace_back("X-Packed", "gzip");
            headers.emplace_back("Content-Type", std::string(kMediaType));
            return EngineFileReply{.status = 200, .media_type = std::string(kMediaType), .body = std::move(packed),
                                   .headers = std::move(headers)};
        }
    }
    const std::string_view coding = preferred_encoding(accept_encoding);
    if (!coding.empty() && !stream) {
        if (auto packed = compressed(file, *version, coding)) {
            headers.emplace_back("ETag", etag_of(*version, coding));
            headers.emplace_back("Content-Encoding", std::string(coding));
            headers.emplace_back("Content-Type", std::string(kMediaType));
            return EngineFileReply{.status = 200, .media_type = std::string(kMediaType), .body = std::move(packed),
                                   .headers = std::move(headers)};
        }
    }
    headers.emplace_back("ETag", etag);
    headers.emplace_back("Content-Type", std::string(kMediaType));
    if (stream)
        return EngineFileReply{.status = 200, .media_type = std::string(kMediaType),
                               .body = std::make_shared<const std::string>(), .headers = std::move(headers), .file = file};
    auto body = source_body(file, *version);
    if (!body) return not_found();
    return EngineFileReply{.status = 200, .media_type = std::string(kMediaType), .body = std::move(body),
                           .headers = std::move(headers)};
}

}  // namespace

std::optional<EngineFileReply> engine_file(const std::optional<fs::path>& dir, std::string_view path,
                                           std::string_view if_none_match, std::string_view accept_encoding,
                                           std::string_view accept_packed) {
    return answer(dir, path, if_none_match, accept_encoding, accept_packed, false);
}

std::optional<EngineFileReply> engine_file_on_disk(const std::optional<fs::path>& dir, std::string_view path) {
    return answer(dir, path, {}, {}, {}, true);
}

}  // namespace orvelle::shell
