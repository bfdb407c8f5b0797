#pragma once
// Writes the engine's "sde.dat" and "names.dat" from hand-made fixture rows: the generator's own schema first,
// then each fixture file of tests/fixtures, then the writer, as the build does for the real data.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "writer.hpp"

namespace engine_fixture {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns the first SQL error as "<file>: <text>", or "" when the files were written into `dir`.
inline std::string write_engine_files(const std::filesystem::path& dir, std::initializer_list<const char*> fixtures) {
    namespace fs = std::filesystem;
    const fs::path source(ORVELLE_SOURCE_DIR);
    fs::create_directories(dir);
    sqlite3* db = nullptr;
    sqlite3_open((dir / "input.sqlite").c_str(), &db);
    std::string error;
    auto run = [&](const fs::path& file) {
        if (!error.empty()) return;
        char* err = nullptr;
        if (sqlite3_exec(db, read_text(file).c_str(), nullptr, nullptr, &err) != SQLITE_OK)
            error = file.filename().string() + ": " + (err ? err : "?");
        sqlite3_free(err);
    };
    run(source / "tools/sde/lib/engine-input-schema.sql");
    for (const char* fixture : fixtures) run(source / "tests/fixtures" / fixture);
    sqlite3_close(db);
    if (error.empty()) zav_write::write_engine_files(dir / "input.sqlite", ZAV_TABLES, dir);
    return error;
}

}  // namespace engine_fixture
