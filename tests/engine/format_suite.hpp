#pragma once
// What the fitting-format suites share: the hand-made engine input with the format types added, written once
// per suite, and the small builders their cases are made of.
#include <gtest/gtest.h>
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
#include "engine_fixture_files.hpp"

namespace format_suite {

class FormatSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        namespace fs = std::filesystem;
        // One folder per suite run: suites of one process never share it.
        static int runs = 0;
        fs::path dir = fs::temp_directory_path() /
                       ("zav-formats-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        ASSERT_EQ(engine_fixture::write_engine_files(dir, {"engine-input.sql", "engine-formats.sql"}), "");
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
