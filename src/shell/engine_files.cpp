#include "shell/engine_files.hpp"

#include <brotli/encode.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "util/text.hpp"

namespace orvelle::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMediaType = "application/octet-stream";

// Compressed once per version of a file: the data files are megabytes of FlatBuffers that shrink to a sixth,
// so the page downloads a sixth, and compressing them per request would cost more than the transfer saves.
// The copies are kept beside the file under its version, so a later start finds them made, and are read
// from there at each request instead of being held; where the folder takes no writes, they stay in memory
// for the life of the program.
struct Copies {
    std::string etag;  // the version they were made from
    std::optional<fs::path> br_file, gzip_file;
    std::shared_ptr<const std::string> br, gzip;
};

struct Store {
    std::mutex mutex;
    std::map<fs::path, Copies> copies;
    std::set<fs::path> in_flight;
    // Last, so it is destroyed first: the program's exit waits for a compression under way before the
    // copies it writes go away.
    std::vector<std::shared_future<void>> jobs;
};

Store& store() {
    static Store s;
    return s;
}

std::optional<std::string> version_tag(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto modified = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return std::to_string(size) + "-" + std::to_string(modified.time_since_epoch().count());
}

// The ETag of the file as it is, or of one of its compressed forms: each form is its own representation.
std::string etag_of(const std::string& version, std::string_view coding = {}) {
    return "\"" + version + (coding.empty() ? "" : "-" + std::string(coding)) + "\"";
}

std::optional<std::uintmax_t> size_of(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    return size;
}

std::optional<std::string> read_file(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One read of the known size: copying ten megabytes through a stream iterator took a tenth of a second.
    std::string body(size, '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return body;
}

std::string_view suffix_of(std::string_view coding) { return coding == "br" ? ".br" : ".gz"; }

fs::path copy_path(const fs::path& file, const std::string& version, std::string_view coding) {
    return file.parent_path() / (file.filename().string() + "." + version + std::string(suffix_of(coding)));
}

// Under a temporary name of this process first, so a copy cut short by a crash or a full disk is never taken
// for a whole one, and two programs on one folder never write into the same file.
bool write_file(const fs::path& path, const std::string& body) {
    fs::path partial = path;
    partial += "." + std::to_string(::getpid()) + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(body.data(), static_cast<std::streamsize>(body.size())) || !out.flush()) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (ec) fs::remove(partial, ec);
    return !ec;
}

// The copies of earlier versions of `file`, and any left half-written.
void remove_other_copies(const fs::path& file, const std::set<fs::path>& keep) {
    const std::string prefix = file.filename().string() + ".";
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || keep.count(it->path())) continue;
        if (name.ends_with(".br") || name.ends_with(".gz") || name.ends_with(".partial")) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Quality 5 with a 4 MiB window: within a tenth of the best size at a fraction of a second for the
// ten-megabyte file, and quick for the browser to decode.
std::shared_ptr<const std::string> brotli(const std::string& in) {
    std::size_t bound = BrotliEncoderMaxCompressedSize(in.size());
    if (bound == 0) return nullptr;
    auto out = std::make_shared<std::string>(bound, '\0');
    std::size_t size = bound;
    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out->data())))
        return nullptr;
    out->resize(size);
    out->shrink_to_fit();
    return out;
}

std::shared_ptr<const std::string> gzip(const std::string& in) {
    if (in.size() > UINT_MAX) return nullptr;
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
    auto out = std::make_shared<std::string>(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = static_cast<uInt>(out->size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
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
        made.etag = etag_of(*version);
        const fs::path br_file = copy_path(file, *version, "br"), gzip_file = copy_path(file, *version, "gzip");
        if (is_regular(br_file) && is_regular(gzip_file)) {
            made.br_file = br_file;
            made.gzip_file = gzip_file;
            ok = true;
        } else if (auto body = read_file(file)) {
            made.br = brotli(*body);
            made.gzip = gzip(*body);
            ok = made.br && made.gzip;
            if (ok && write_file(br_file, *made.br) && write_file(gzip_file, *made.gzip)) {
                made.br_file = br_file;
                made.gzip_file = gzip_file;
                made.br = made.gzip = nullptr;
            }
        }
        if (made.br_file) remove_other_copies(file, {br_file, gzip_file});
    }
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.in_flight.erase(file);
    // A file replaced while it was read is compressed again at its next request.
    if (ok && version_tag(file) == version) s.copies[file] = std::move(made);
}

// Under the store's lock: starts making the copies of `files` unless they are being made.
std::shared_future<void> start_locked(Store& s, std::vector<fs::path> files) {
    std::erase_if(files, [&](const fs::path& f) { return !s.in_flight.insert(f).second; });
    std::erase_if(s.jobs, [](const std::shared_future<void>& job) {
        return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto job = std::async(std::launch::async, [files] {
        // Behind the page's own work: the first requests go out uncompressed instead of waiting.
        setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
        for (const auto& f : files) compress_file(f);
    }).share();
    s.jobs.push_back(job);
    return job;
}

// The compressed copy of `file` at version `etag`, or none while it is not made; a missing or stale copy is
// started on the way.
std::shared_ptr<const std::string> compressed(const fs::path& file, const std::string& etag, std::string_view coding) {
    auto& s = store();
    std::unique_lock lock(s.mutex);
    auto it = s.copies.find(file);
    if (it != s.copies.end() && it->second.etag == etag) {
        const Copies& copies = it->second;
        if (!copies.br_file) return coding == "br" ? copies.br : copies.gzip;
        const fs::path kept = coding == "br" ? *copies.br_file : *copies.gzip_file;
        lock.unlock();
        if (auto body = read_file(kept)) return std::make_shared<const std::string>(std::move(*body));
        lock.lock();
        // Removed behind the program's back: made again, and this answer goes out as the file is.
        it = s.copies.find(file);
        if (it != s.copies.end() && it->second.br_file) s.copies.erase(it);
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
    return copy_path(file, *version, coding);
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
    if (auto size = size_of(file)) headers.emplace_back("X-Decoded-Length", std::to_string(*size));
    // The gzip copy as the body itself, decoded by the page: a browser decodes a Content-Encoding before
    // the page sees the body, and then moves the whole decoded file into the page, which costs it several
    // times what the packed bytes and the page's own decoding do.
    if (packed_gzip) {
        if (auto packed = compressed(file, etag, "gzip")) {
            headers.emplace_back("ETag", etag_of(*version, "packed-gzip"));
            headers.emplace_back("X-Packed", "gzip");
            headers.emplace_back("Content-Type", std::string(kMediaType));
            return EngineFileReply{.status = 200, .media_type = std::string(kMediaType), .body = std::move(packed),
                                   .headers = std::move(headers)};
        }
    }
    const std::string_view coding = preferred_encoding(accept_encoding);
    if (!coding.empty() && !stream) {
        if (auto packed = compressed(file, etag, coding)) {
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
    auto body = read_file(file);
    if (!body) return not_found();
    return EngineFileReply{.status = 200, .media_type = std::string(kMediaType),
                           .body = std::make_shared<const std::string>(std::move(*body)), .headers = std::move(headers)};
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
