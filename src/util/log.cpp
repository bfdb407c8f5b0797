/*
 * Writes each diagnostic as one whole line, built before the shared lock is taken, so that lines
 * from several threads do not mix.
 */
#include "util/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace orvelle::log {
namespace {
std::mutex g_out;

void write_line(std::FILE* to, std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 2);
    line.append(tag).append(" ").append(message).append("\n");
    std::lock_guard lock(g_out);
    std::fwrite(line.data(), 1, line.size(), to);
    // Flushed at once, so the line does not wait in stdio's buffer when output goes to a file or
    // pipe.
    std::fflush(to);
}
}  // namespace

void info(std::string_view tag, std::string_view message) { write_line(stdout, tag, message); }
void warn(std::string_view tag, std::string_view message) { write_line(stderr, tag, message); }

}  // namespace orvelle::log
