#pragma once
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::shell {

// The fitting engine's two data files, "sde/sde.dat" and "sde/names.dat", answered from the shipped data
// folder found at start. Nothing in the request picks a path: only these two names map to a file.
struct EngineFileReply {
    int status = 200;
    std::string media_type;
    std::shared_ptr<const std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::filesystem::path> file;  // engine_file_on_disk's 200: the file to stream; body is empty
};

// None when the path is not one of the two names; otherwise the file, 304 when `if_none_match` names the
// current version, or 404 with the error text when the folder or the file is missing. With the client's
// `accept_encoding`, the file goes out brotli- or gzip-compressed (Content-Encoding) once its compressed copy
// is ready (prepare_compressed_engine_files); until then, and for a client that accepts neither, as it is.
// A page that decodes gzip itself names it in `accept_packed` (its "X-Accept-Packed" header): it gets the
// gzip copy as the body, with no Content-Encoding and "X-Packed: gzip", once the copy is ready.
std::optional<EngineFileReply> engine_file(const std::optional<std::filesystem::path>& dir, std::string_view path,
                                           std::string_view if_none_match = {}, std::string_view accept_encoding = {},
                                           std::string_view accept_packed = {});

// The same answer for a server that streams the file itself: a 200 names the file instead of carrying its
// bytes, and it is never compressed (for a web view's own scheme, which passes the bytes as they are, with
// no transfer to save and no decoding of a Content-Encoding).
std::optional<EngineFileReply> engine_file_on_disk(const std::optional<std::filesystem::path>& dir,
                                                   std::string_view path);

// Starts making the compressed copies of both files on a thread of its own, once per version of a file, and
// returns at once; the future is ready when they are made (or the files are missing). The copies are written
// beside the files (compressed_copy_path), each ending in a record of its own length and check and those of
// the file it was made from, where a later start takes them when they match instead of compressing again;
// one that does not match (cut short, emptied, a link) is made again, never served. The copies of other
// versions are removed; a folder that takes no writes keeps them in memory instead. Every answer of one
// version of a file, compressed or not, sends from one shared copy of its bytes.
std::shared_future<void> prepare_compressed_engine_files(const std::optional<std::filesystem::path>& dir);

// Waits for every compression job started so far, `within` at most; false when one still runs then. A job
// stops at its next piece once the program's stop signal is up (what it had not finished is made again at
// the next start), so the exit path calls this after raising it. A job runs behind everything else, and on
// a busy machine may not get to its next piece soon: the exit does not wait for it past `within`. It may
// then run on while the exit handlers do, which takes nothing from it: the store it uses is never destroyed
// and every copy it makes is its own; a copy it leaves half written is never taken, and removed next time.
bool finish_engine_file_jobs(std::chrono::milliseconds within);

// Where the copy of `file` as it is now, in `coding` ("br" or "gzip"), is kept; none when the file is missing.
std::optional<std::filesystem::path> compressed_copy_path(const std::filesystem::path& file, std::string_view coding);

// The coding the client takes for a compressed answer: "br", "gzip", or "" for neither. A coding with q=0 is
// refused; "*" stands for any coding not named.
std::string_view preferred_encoding(std::string_view accept_encoding);

}  // namespace orvelle::shell
