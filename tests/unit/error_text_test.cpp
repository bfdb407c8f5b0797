/*
 * Checks that failures from the JSON parser, the archive library and the system reach the user as
 * a Chinese first line, with the library's own words at most on a detail line after it. Each test
 * provokes real failures, by bad text, a spoiled archive or an errno value, and passes the
 * resulting text to one shared check of that two-part shape. One further test covers reading that
 * is cut short by a stop signal, where the stop's text must come back instead of a parse error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "temp_dir.hpp"
#include "util/error_text.hpp"
#include "util/json.hpp"
#include "util/stop_signal.hpp"
#include "util/strict_json.hpp"
#include "util/zip.hpp"

using namespace orvelle;

namespace {

// The first line is what the user reads; the library's own words may only follow on the detail line.
void expect_chinese_first_line(const std::string& text, const std::string& first_line) {
    // With no line break, find gives npos and substr returns the whole text, so a message without
    // a detail line passes too.
    auto end = text.find('\n');
    EXPECT_EQ(text.substr(0, end), first_line) << text;
    if (end != std::string::npos) {
        EXPECT_TRUE(text.substr(end).starts_with("\n详情：")) << text;
    }
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The archive's failure as the user reads it: the whole archive's, or its one entry's.
std::string archive_failure(const std::filesystem::path& path) {
    // The filter accepts each entry, and both bounds are 16 MiB, far above what these tests store,
    // so a size limit is not what fails here. Failure has two levels: the archive as a whole, or a
    // single entry whose bytes hold an error.
    auto read = util::zip::read_entries(path, [](std::string_view) { return true; }, util::zip::Bounds{.entry_bytes = 1 << 24, .total_bytes = 1 << 24});
    if (!read) return read.error().text;
    for (const auto& entry : *read)
        if (!entry.bytes) return entry.bytes.error();
    // Empty means nothing failed, which then fails the caller's check of the first line.
    return "";
}

}  // namespace

// An empty detail_start means the case makes no demand on the detail's wording.
struct JsonFailureCase {
    std::string name, text, first_line, detail_start;
};

TEST(LibraryErrorTexts, JsonFailuresReadInChineseWithTheParserTextOnlyAsDetail) {
    const JsonFailureCase cases[] = {
        {"nesting past the bound", std::string(65, '[') + std::string(65, ']'), "JSON 嵌套超过 64 层", ""},
        {"a cut-off object", R"({"a":)", "JSON 格式错误", "[json.exception.parse_error"},
        {"no JSON at all", "Service Unavailable", "JSON 格式错误", "[json.exception.parse_error"},
        {"a repeated key", R"({"c":1,"c":2})", "JSON 对象中有重复的键「c」", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto strict = util::parse_reply_json_unique(c.text);
        ASSERT_FALSE(strict);
        expect_chinese_first_line(strict.error(), c.first_line);
        if (!c.detail_start.empty()) {
            EXPECT_NE(strict.error().find("\n详情：" + c.detail_start), std::string::npos) << strict.error();
        }
        // A repeated key is a failure only for the reader that demands unique keys, so the other
        // two are not asked about it.
        if (c.name == "a repeated key") continue;
        auto plain = util::parse_reply_json(c.text);
        ASSERT_FALSE(plain);
        expect_chinese_first_line(plain.error(), c.first_line);
        if (c.name == "nesting past the bound") continue;
        // The plain reader the services' replies go through.
        auto bare = util::parse_json(c.text);
        ASSERT_FALSE(bare);
        expect_chinese_first_line(bare.error(), c.first_line);
    }
}

// A document of megabytes is read looking at the stop: once it is raised the reading ends with the stop's
// text, never a "bad document" nor a value read from part of it, whether the document is many values, one
// text of megabytes or one long number; the same text reads whole while nothing asks to stop.
TEST(LibraryErrorTexts, ALongDocumentEndsItsReadingWhenTheStopIsRaised) {
    std::string values = "[";
    for (int i = 0; i < 200000; ++i) values += "{\"a\":1,\"b\":[true,null]},";
    // Each piece ends in a comma; turning the last one into the closing bracket makes the array
    // valid JSON of 4,800,001 bytes.
    values.back() = ']';
    const std::string one_text = "\"" + std::string(4'000'000, 'x') + "\"";
    const std::string one_number = "0." + std::string(200'000, '7');
    for (const std::string* text : std::initializer_list<const std::string*>{&values, &one_text, &one_number}) {
        SCOPED_TRACE(text->size());
        util::StopSignal stop;
        // The reader is not handed the signal: it finds it as the thread's current stop. Each
        // document needs a fresh one, because the previous signal has already been raised.
        util::CurrentStopScope scope(stop);
        // Reading it whole first proves the document valid, so the later failure can only come
        // from the stop.
        auto whole = util::parse_reply_json(*text, util::kMaxReplyDepth, util::WatchStop::Yes);
        ASSERT_TRUE(whole.has_value()) << whole.error();
        stop.request();
        auto cut = util::parse_reply_json(*text, util::kMaxReplyDepth, util::WatchStop::Yes);
        ASSERT_FALSE(cut.has_value()) << cut->dump().substr(0, 40);
        EXPECT_EQ(cut.error(), util::stop_text(stop));
        // Watching is opt-in: under the same raised stop, a call with the default arguments still
        // finishes.
        EXPECT_TRUE(util::parse_reply_json(*text).has_value()) << "a reply read without watching is read whole";
    }
}

TEST(LibraryErrorTexts, JsonTypeAndRangeFailuresHaveTheirOwnChineseText) {
    try {
        (void)nlohmann::json::parse(R"({"a":"x"})").at("a").get<int>();
        // Reached only when nothing was thrown; without it a missing exception would let the test
        // pass unnoticed.
        FAIL() << "no type error";
    } catch (const nlohmann::json::exception& e) {
        expect_chinese_first_line(util::json_error_text(e), "JSON 字段类型不符");
    }
    try {
        (void)nlohmann::json::parse(R"({"a":1})").at("b");
        FAIL() << "no range error";
    } catch (const nlohmann::json::exception& e) {
        expect_chinese_first_line(util::json_error_text(e), "JSON 缺少字段或数值越界");
    }
}

TEST(LibraryErrorTexts, ArchiveFailuresReadInChineseWithLibarchivesTextOnlyAsDetail) {
    testkit::TempDir dir;
    write_file(dir / "text.zip", "this is not a zip archive at all");
    expect_chinese_first_line(archive_failure(dir / "text.zip"), "无法识别的压缩包格式（应为 ZIP）");

    // A good archive whose compressed bytes are then spoiled in the middle.
    std::string content;
    // The multiplier scatters the numbers (0, 7919, 5831 and so on) without repeating any, so the
    // text compresses poorly enough to leave well over 400 bytes to spoil.
    for (int i = 0; i < 4000; ++i) content += "line " + std::to_string(i * 7919 % 10007) + "\n";
    int fd = ::open((dir / "spoiled.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    auto writer = util::zip::Writer::open(fd, 1'700'000'000);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->add("core_char_1.dat", content));
    // The archive must be finished before it is read back, or the copy to be spoiled could be
    // incomplete.
    ASSERT_TRUE(writer->finish());
    std::string bytes = read_file(dir / "spoiled.zip");
    for (std::size_t i = 200; i < 400; ++i) bytes[i] = static_cast<char>(0xFF);
    write_file(dir / "spoiled.zip", bytes);
    auto spoiled = archive_failure(dir / "spoiled.zip");
    auto first_line = spoiled.substr(0, spoiled.find('\n'));
    // Where the damage is first noticed decides which of the three texts appears, so each is
    // accepted. The check below then concerns only the shape of what follows.
    EXPECT_TRUE(first_line == "解压失败，数据已损坏" || first_line == "压缩包目录已损坏，无法读取条目" || first_line == "CRC 校验失败")
        << spoiled;
    expect_chinese_first_line(spoiled, first_line);
}

struct ErrnoCase {
    int error;
    std::string first_line;
};

TEST(LibraryErrorTexts, SystemFailuresReadInChineseWithTheSystemTextOnlyAsDetail) {
    const ErrnoCase cases[] = {
        {ENOENT, "文件或文件夹不存在"}, {EACCES, "没有访问权限"}, {ENOSPC, "磁盘空间不足"},
        {EROFS, "文件系统只读"},         {EISDIR, "目标是文件夹"}, {EPROTO, "系统调用失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_line);
        auto text = util::errno_text(c.error);
        expect_chinese_first_line(text, c.first_line);
        // Compares the full text, so an errno failure must always carry its detail line, unlike
        // the JSON cases where it may be absent.
        EXPECT_EQ(text, c.first_line + "\n详情：" + std::strerror(c.error));
        // The error_code overload must agree with the plain errno one for the same number.
        EXPECT_EQ(util::errno_text(std::error_code(c.error, std::generic_category())), text);
    }
}
