#pragma once
// The hand-made engine data of the validation, EFT and completion tests, written once per test run.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "sde/data.hpp"
#include "writer.hpp"

namespace fitting_fixture {

struct Data {
    std::unique_ptr<zav_data::Sde> sde;
    std::unique_ptr<zav_data::NameTable> names;
};

inline const Data& data() {
    namespace fs = std::filesystem;
    static Data d = [] {
        auto read_text = [](const fs::path& p) {
            std::ifstream in(p);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        auto read_bytes = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        };
        fs::path dir = fs::temp_directory_path() / ("zav-fitting-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        sqlite3* db = nullptr;
        sqlite3_open((dir / "input.sqlite").c_str(), &db);
        for (const char* file : {"engine-input.sql", "engine-fitting.sql"}) {
            std::string sql = read_text(fs::path(ORVELLE_SOURCE_DIR) / "tests/fixtures" / file);
            char* err = nullptr;
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << file << ": " << err;
        }
        sqlite3_close(db);
        zav_write::write_engine_files(dir / "input.sqlite", ZAV_TABLES, dir);
        Data out;
        out.sde = zav_data::Sde::open(read_bytes(dir / "sde.dat"));
        out.names = zav_data::NameTable::open(read_bytes(dir / "names.dat"), *out.sde);
        fs::remove_all(dir);
        return out;
    }();
    return d;
}

inline const zav_data::Sde& sde() { return *data().sde; }
inline const zav_data::NameTable* names() { return data().names.get(); }

}  // namespace fitting_fixture
