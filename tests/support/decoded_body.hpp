#pragma once
// Compressed answer bodies decoded, for tests that check what went over the wire.
#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace orvelle::testkit {

// A brotli body decoded into at most `capacity` bytes; a text no test expects when it does not decode.
inline std::string decoded_brotli(const std::string& packed, std::size_t capacity) {
    std::string out(capacity, '\0');
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
        return "not brotli";
    out.resize(size);
    return out;
}

inline std::string decoded_gzip(std::string packed, std::size_t capacity) {
    std::string out(capacity, '\0');
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "not gzip";
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const bool whole = inflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : "not gzip";
}

// A body decoded by the coding its answer names ("br", "gzip" or none).
inline std::string decoded_body(const std::string& body, const std::string& coding, std::size_t capacity) {
    if (coding == "br") return decoded_brotli(body, capacity);
    if (coding == "gzip") return decoded_gzip(body, capacity);
    return body;
}

}  // namespace orvelle::testkit
