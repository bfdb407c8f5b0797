#pragma once
// A mock service's answer of far more valid JSON than any real reply: "[1,1,…,1]" of an exact size,
// written in pieces so the mock itself holds no copy of it.
#include <httplib.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace orvelle::testkit {

// Declared: the size goes out in Content-Length, so a client may refuse from the headers alone.
// Chunked: no size is told, so only a limit checked while reading can stop it.
enum class ReplyLength { Declared, Chunked };

inline void serve_json_ones(httplib::Response& res, std::size_t bytes, ReplyLength length) {
    auto piece_at = [bytes](std::size_t offset, std::size_t length) {
        std::string piece(std::min<std::size_t>(length, 64 * 1024), ',');
        for (std::size_t i = 0; i < piece.size(); ++i) {
            std::size_t at = offset + i;
            if (at == 0) piece[i] = '[';
            else if (at + 1 == bytes) piece[i] = ']';
            else if (at % 2 == 1) piece[i] = '1';
        }
        return piece;
    };
    const char* type = "application/json; charset=utf-8";
    if (length == ReplyLength::Declared) {
        res.set_content_provider(bytes, type, [piece_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            auto piece = piece_at(offset, length);
            return sink.write(piece.data(), piece.size());
        });
        return;
    }
    res.set_chunked_content_provider(type, [piece_at, bytes](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes) {
            sink.done();
            return true;
        }
        auto piece = piece_at(offset, bytes - offset);
        return sink.write(piece.data(), piece.size());
    });
}

}  // namespace orvelle::testkit
