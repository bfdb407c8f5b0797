/*
 * Finds files in the sorted embedded table and unpacks them, either into a fresh string per call
 * or into one copy shared by concurrent readers.
 */
#include "shell/embedded_files.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <brotli/decode.h>

namespace orvelle::shell {

const EmbeddedFile* find_embedded_file(std::string_view path) {
    const auto files = embedded_files();
    const auto it = std::ranges::lower_bound(files, path, {}, &EmbeddedFile::path);
    // The search stops at the first path not below the wanted one, so an absent path lands on its
    // successor or the end.
    if (it == files.end() || it->path != path) return nullptr;
    return &*it;
}

std::string decompress(const EmbeddedFile& file) {
    std::string out(file.original_size, '\0');
    // Passed in as the room in the buffer, changed by the decoder to the bytes written; a short
    // result fails the check below.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(file.size, file.data, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.original_size) {
        std::fprintf(stderr, "[embed] corrupt embedded file %.*s\n", static_cast<int>(file.path.size()),
                     file.path.data());
        std::abort();
    }
    return out;
}

std::shared_ptr<const std::string> shared_decompressed(const EmbeddedFile& file) {
    static std::mutex mutex;
    // Keyed by the entry's address, so a copied EmbeddedFile would get its own slot.
    static std::map<const EmbeddedFile*, std::weak_ptr<const std::string>> held;
    std::lock_guard lock(mutex);
    auto& slot = held[&file];
    if (auto body = slot.lock()) return body;
    // Decoded under the lock: a second reader waits, then finds this copy.
    auto body = std::make_shared<const std::string>(decompress(file));
    slot = body;
    return body;
}

}  // namespace orvelle::shell
