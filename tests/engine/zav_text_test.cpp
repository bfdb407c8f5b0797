#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "zav.hpp"
#include "writer.hpp"

namespace fs = std::filesystem;
namespace fit = zav_dogma_engine::fit;
using fit::Fit;
using fit::FitItem;
using fit::SlotType;
using fit::State;

namespace {

constexpr std::int32_t kRifter = 587, kPlate = 380, kLauncher = 10631, kRocket = 2516, kAfterburner = 439,
                       kWarrior = 2486, kTemplar = 40556, kImplant = 13219, kBooster = 10151;

std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ZavText : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::path dir = fs::temp_directory_path() / ("zav-text-" + std::to_string(::getpid()));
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

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const zav_data::Error& e) {
        return e.what();
    }
    return "";
}

FitItem item(std::int32_t type_id, SlotType type, std::optional<std::uint16_t> index, std::uint32_t quantity, State state,
             std::optional<std::int32_t> charge = {}) {
    FitItem i;
    i.type_id = type_id;
    i.slot = {type, index};
    i.quantity = quantity;
    i.state = state;
    if (charge) i.charge = fit::Charge{*charge};
    return i;
}

Fit sample() {
    Fit f;
    f.name = "Say \"hi\"";
    f.ship.type_id = kRifter;
    f.items = {
        item(kRocket, SlotType::Cargo, std::nullopt, 200, State::Offline),
        item(kLauncher, SlotType::High, 0, 1, State::Active, kRocket),
        item(kLauncher, SlotType::High, 3, 1, State::Overload, kRocket),
        item(kPlate, SlotType::Low, 0, 1, State::Online),
        item(kAfterburner, SlotType::Medium, 0, 1, State::Online),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Online),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 2, State::Offline),
        item(kTemplar, SlotType::FighterTube, 0, 9, State::Active),
        item(kTemplar, SlotType::FighterTube, 1, 4, State::Active),
        item(kTemplar, SlotType::FighterBay, std::nullopt, 6, State::Offline),
        item(kImplant, SlotType::Implant, 4, 1, State::Online),
        item(kBooster, SlotType::Booster, 1, 1, State::Offline),
        item(kPlate, SlotType::Cargo, std::nullopt, 3, State::Offline),
    };
    return f;
}

}  // namespace

TEST_F(ZavText, WritesTheCanonicalForm) {
    const std::string text = zav_format::zav::save_zav(sde(), sample());
    EXPECT_EQ(text,
              "%zav/1\n"
              "Rifter \"Say \"\"hi\"\"\"\n"
              "\n"
              "Rocket Launcher II :Nova Rocket\n"
              "2x - @high\n"
              "Rocket Launcher II :Nova Rocket !heat\n"
              "\n"
              "1MN Afterburner I !on\n"
              "\n"
              "Small Shield Extender II\n"
              "\n"
              "5x Warrior I !on\n"  // sorted by name, then the line without its count: "!" before "@"
              "2x Warrior I @bay\n"
              "\n"
              "Templar I\n"
              "4x Templar I\n"
              "6x Templar I @bay\n"
              "\n"
              "200x Nova Rocket\n"
              "3x Small Shield Extender II @cargo\n"
              "\n"
              "Limited Ocular Filter\n"
              "\n"
              "Synth Blue Pill Booster !off\n");
    EXPECT_EQ(zav_format::zav::save_zav(sde(), zav_format::zav::load_zav_text(sde(), text)), text);
}
