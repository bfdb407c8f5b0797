/*
 * Pins the Deflate64 decoder on tiny streams and on one entry of a committed zip archive. The
 * fixture helper finds the entry through the central directory, cuts its raw stream out of the
 * file and pairs it with the unpacked original. The decoder gets a stream and an output limit, and
 * returns either the bytes or a Chinese error text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "util/inflate64.hpp"
#include "util/zip.hpp"

using namespace orvelle;

namespace {

std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A file that cannot be opened reads as an empty string; binary mode keeps line-end bytes
// unchanged.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kFixtures = std::filesystem::path(ORVELLE_SOURCE_DIR) / "tests" / "fixtures" / "eve_settings";

// The Deflate64 entry of the committed fixture: its raw stream and what it must give.
struct Fixture {
    std::vector<std::uint8_t> stream;
    std::string expected;
};
Fixture deflate64_fixture() {
    auto path = kFixtures / "method_deflate64.zip";
    auto central = util::zip::read_central_directory(path);
    EXPECT_TRUE(central.has_value());
    const auto& entry = (*central)[1];
    EXPECT_EQ(entry.method, 9);
    EXPECT_EQ(entry.name, "core_char_2.dat");
    std::string file = read_file(path);
    std::size_t at = entry.local_header_offset;
    // A local header has 30 fixed bytes, then the name and the extra field, whose little-endian
    // lengths sit at offsets 26 and 28. With the 15-byte name and no extra field the data would
    // begin at + 45. The casts keep bytes from 0x80 up from turning negative.
    std::size_t data = at + 30 + (static_cast<unsigned char>(file[at + 26]) | (static_cast<unsigned char>(file[at + 27]) << 8)) +
                       (static_cast<unsigned char>(file[at + 28]) | (static_cast<unsigned char>(file[at + 29]) << 8));
    Fixture f;
    f.stream.assign(file.begin() + static_cast<long>(data), file.begin() + static_cast<long>(data + entry.compressed_size));
    f.expected = read_file(kFixtures / "core_char_2.dat");
    return f;
}

}  // namespace

TEST(Inflate64, ReadsStoredAndFixedBlocks) {
    struct Case { std::vector<std::uint8_t> in; std::string out; };
    // A stored block gives its length and then the complement: 3 is 03 00, followed by FC FF.
    const Case cases[] = {
        {bytes_of({0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}), "abc"},  // one stored block
        {bytes_of({0x01, 0x00, 0x00, 0xFF, 0xFF}), ""},                     // an empty stored block
        {bytes_of({0x03, 0x00}), ""},                                       // a fixed block with only its end
        {bytes_of({0x4B, 0x4C, 0x4A, 0x06, 0x00}), "abc"},                 // fixed literals, as zlib writes them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        auto out = util::inflate64(c.in, 1024);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(*out, c.out);
    }
}

TEST(Inflate64, ReachesMatchesBeyondThirtyTwoKibibytes) {
    auto f = deflate64_fixture();
    // The limit equals the exact output size, so filling it completely must be allowed.
    auto out = util::inflate64(f.stream, f.expected.size());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, f.expected);
    EXPECT_LT(f.stream.size(), f.expected.size() * 6 / 10);  // the second half came from 40 KiB back
}

TEST(Inflate64, RefusesMalformedInputWithoutReadingPastIt) {
    struct Case { std::vector<std::uint8_t> in; std::string error; };
    // The low three bits of 0x07 are the final flag and block type 3, which is reserved. In the
    // fourth case the length check passes, but just one of the five promised bytes is there.
    const Case cases[] = {
        {{}, "数据不完整"},
        {bytes_of({0x07}), "无效的块类型"},
        {bytes_of({0x01, 0x03, 0x00, 0x00, 0x00, 'a'}), "存储块长度不一致"},
        {bytes_of({0x01, 0x05, 0x00, 0xFA, 0xFF, 'a'}), "数据不完整"},
        {bytes_of({0x4B, 0x04, 0x42, 0x00}), "距离超出已解压数据"},  // "a" then a match 2 back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto out = util::inflate64(c.in, 1024);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error(), c.error);
    }
    auto f = deflate64_fixture();
    EXPECT_EQ(util::inflate64(f.stream, f.expected.size() - 1).error(), "解压后超出预期大小");
    // Cuts at 0, 997, 1994 and so on stay below the full length, so the stream is incomplete each
    // time. The bytes after a cut are still in memory: a decoder that ignored the end of the span
    // could succeed and would be noticed.
    for (std::size_t cut = 0; cut < f.stream.size(); cut += 997) {
        std::span<const std::uint8_t> prefix(f.stream.data(), cut);
        EXPECT_FALSE(util::inflate64(prefix, f.expected.size()).has_value()) << cut;
    }
}
