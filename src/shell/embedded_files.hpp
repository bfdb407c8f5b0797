#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvelle::shell {

// One file of the built front end, brotli-compressed at build time (tools/embed/embed.mjs).
// A server whose client accepts "br" can send data/size as they are, with Content-Encoding: br.
struct EmbeddedFile {
    std::string_view path;        // relative, no leading "/": "index.html", "assets/index-abc.js"
    std::string_view media_type;  // ready for the Content-Type header
    const unsigned char* data;    // brotli stream
    std::size_t size;             // compressed bytes
    std::size_t original_size;
};

// Sorted by path (byte order); defined in the generated table.
std::span<const EmbeddedFile> embedded_files();

// nullptr when absent. Takes the path as the table holds it: strip the leading "/" and any query first.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The file's original bytes. The table is produced by our own build, so a stream that fails to decode is a
// broken binary, not a runtime condition: it aborts with a message instead of serving a truncated page.
std::string decompress(const EmbeddedFile& file);

// The same bytes, shared by every answer that sends them while any is under way: readers of one file at
// once hold one decoded copy, which goes when the last of them is done.
std::shared_ptr<const std::string> shared_decompressed(const EmbeddedFile& file);

}  // namespace orvelle::shell
