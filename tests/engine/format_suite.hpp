#pragma once
// What the fitting-format suites share: the hand-made engine input with the format types added, written once
// per suite, and the small builders their cases are made of.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "fit.hpp"
#include "sde/data.hpp"
#include "writer.hpp"

namespace format_suite {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FormatSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        // One folder per suite run: suites of one process never share it.
        static int runs = 0;
        fs::path dir = fs::temp_directory_path() /
                       ("zav-formats-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        fs::create_directories(dir);
        sqlite3* db = nullptr;
        sqlite3_open((dir / "input.sqlite").c_str(), &db);
        for (const char* file : {"tests/fixtures/engine-input.sql", "tests/fixtures/engine-formats.sql"}) {
            std::string sql = read_text(fs::path(ORVELLE_SOURCE_DIR) / file);
            char* err = nullptr;
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        }
        sqlite3_close(db);
        zav_write::write_engine_files(dir / "input.sqlite", ZAV_TABLES, dir);
        std::ifstream in(dir / "sde.dat", std::ios::binary);
        sde_ = zav_data::Sde::open({std::istreambuf_iterator<char>(in), {}}).release();
        fs::remove_all(dir);
    }
    static void TearDownTestSuite() {
        delete sde_;
        sde_ = nullptr;
    }
    static const zav_data::Sde& sde() { return *sde_; }
    static inline zav_data::Sde* sde_ = nullptr;
};

// The engine's own message for what `f` threw, or "" when it threw nothing.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const zav_data::Error& e) {
        return e.what();
    }
    return "";
}

inline zav_dogma_engine::fit::FitItem item(std::int32_t type_id, zav_dogma_engine::fit::SlotType type,
                                           std::optional<std::uint16_t> index, std::uint32_t quantity,
                                           zav_dogma_engine::fit::State state, std::optional<std::int32_t> charge = {}) {
    zav_dogma_engine::fit::FitItem i;
    i.type_id = type_id;
    i.slot = {type, index};
    i.quantity = quantity;
    i.state = state;
    if (charge) i.charge = zav_dogma_engine::fit::Charge{*charge};
    return i;
}

}  // namespace format_suite
