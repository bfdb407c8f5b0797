/*
 * Builds the engine files in a temporary folder on first use, opens them and keeps the result in a
 * function-local static, so later calls to sde() and names() share the same objects.
 */
#pragma once
// The hand-made engine data of the validation, EFT and completion tests, written once per test run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "sde/data.hpp"
#include "engine_fixture_files.hpp"

namespace fitting_fixture {

struct Data {
    // Declared before the names, which are opened against it, so it is destroyed after them.
    std::unique_ptr<zav_data::Sde> sde;
    std::unique_ptr<zav_data::NameTable> names;
};

inline const Data& data() {
    namespace fs = std::filesystem;
    static Data d = [] {
        auto read_bytes = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        };
        // The process id keeps test processes running side by side out of each other's folder.
        fs::path dir = fs::temp_directory_path() / ("zav-fitting-" + std::to_string(::getpid()));
        const std::string error = engine_fixture::write_engine_files(dir, {"engine-input.sql", "engine-fitting.sql"});
        if (!error.empty()) ADD_FAILURE() << error;
        Data out;
        out.sde = zav_data::Sde::open(read_bytes(dir / "sde.dat"));
        out.names = zav_data::NameTable::open(read_bytes(dir / "names.dat"), *out.sde);
        // Both files have been read into memory by now, so the folder can go.
        fs::remove_all(dir);
        return out;
    }();
    return d;
}

inline const zav_data::Sde& sde() { return *data().sde; }
inline const zav_data::NameTable* names() { return data().names.get(); }

}  // namespace fitting_fixture
