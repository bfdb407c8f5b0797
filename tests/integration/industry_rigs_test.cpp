/*
 * Checks the command that gives each industry rig's material and time reductions for a security
 * band, against the fixture static data. Two tests go through the dispatcher, one for the scaling
 * of each rig and one for the choice of band; the last loads the rigs directly and pins the size
 * and the ends of the list. The static data is put into the shared states after the dispatcher is
 * built, so the tests rely on the dispatcher reading those states at call time.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "staticdata/industry_rigs.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

// Members are initialised in declaration order, so the dispatcher must stay below the states,
// hooks and pool that its initialiser uses.
struct IndustryRigs : ::testing::Test {
    TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    void SetUp() override { states.sde = testkit::open_fixture_sde(dir); }

    Json factors(Json args) {
        auto answer = dispatcher.call("industry_rig_factors", std::move(args));
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? *answer : Json();
    }
};

// Returns a pointer into the given answer, or null when no rig has the id. The answer must outlive
// the pointer, so callers keep it in a named variable instead of passing a temporary.
const Json* find_rig(const Json& answer, std::int64_t type_id) {
    for (const auto& rig : answer["rigs"])
        if (rig["type_id"] == type_id) return &rig;
    return nullptr;
}

}  // namespace

// Each rig's own attributes: bonus (material or time, percent) × the factor of the band. Engineering rigs carry
// 1.0 / 1.9 / 2.1, reactor rigs no high-security factor (the attribute's default, 1.0) and 1.0 / 1.1.
TEST_F(IndustryRigs, ScaleEachRigByItsOwnFactorForTheBand) {
    struct Case {
        const char* what;
        std::int64_t type_id;
        const char* activity;
        bool material;  // which reduction the rig gives
        double high, low, null;  // hand-computed percentages
    };
    // Two rows worked through: 43921 gives 2.4 in high security, 2.4 × 1.9 = 4.56 in low and 2.4 ×
    // 2.1 = 5.04 in null; 46485 gives 24, 24 × 1.0 = 24 and 24 × 1.1 = 26.4.
    const Case cases[] = {
        {"engineering material T1", 43920, "manufacturing", true, 2.0, 2.0 * 1.9, 2.0 * 2.1},
        {"engineering material T2", 43921, "manufacturing", true, 2.4, 2.4 * 1.9, 2.4 * 2.1},
        {"engineering time T1", 37160, "manufacturing", false, 20.0, 38.0, 42.0},
        {"engineering time T2", 37161, "manufacturing", false, 24.0, 45.6, 50.4},
        {"reactor time T1", 46484, "reaction", false, 20.0, 20.0, 22.0},
        {"reactor time T2", 46485, "reaction", false, 24.0, 24.0, 26.4},
        {"reactor material T1", 46486, "reaction", true, 2.0, 2.0, 2.2},
        {"reactor material T2", 46487, "reaction", true, 2.4, 2.4, 2.64},
    };
    struct Band {
        const char* name;
        Json args;
        // A pointer to member picks the column of the case table this band is compared with, so
        // one table of rigs serves all three bands.
        double Case::* pct;
    };
    const Band bands[] = {
        {"high", {{"security", 0.9459}, {"systemId", 30000142}}, &Case::high},
        {"low", {{"security", 0.3}}, &Case::low},
        {"null", {{"security", -0.58}}, &Case::null},
    };
    for (const auto& band : bands) {
        const Json answer = factors(band.args);
        EXPECT_EQ(answer["band"], band.name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " in " + band.name);
            const Json* rig = find_rig(answer, c.type_id);
            ASSERT_NE(rig, nullptr);
            EXPECT_EQ((*rig)["activity"], c.activity);
            const double expected = c.*(band.pct);
            // The scaled figure is a floating-point product, hence the tolerance. The reduction
            // the rig does not give must be exactly 0.
            EXPECT_NEAR((*rig)[c.material ? "material_pct" : "time_pct"].get<double>(), expected, 1e-9);
            EXPECT_EQ((*rig)[c.material ? "time_pct" : "material_pct"].get<double>(), 0.0);
        }
    }
}

// The band follows the figure the game shows: 0.45 shows 0.5, 0.0346 shows 0.1 (low), −0.0265 null,
// wormhole space null whatever its figure, no security at all counts as high.
TEST_F(IndustryRigs, TakeTheBandOfTheShownSecurity) {
    // Rig 37160 has a different figure in each band, 20, 38 and 42. Checking it beside the name
    // shows that the factor applied belongs to the band reported.
    struct Case {
        const char* what;
        Json args;
        const char* band;
        double engineering_time;  // 37160, T1 time: 20 % × the factor
    };
    // Thera's 0.9 would count as high by its figure, so there the system id decides. Unknown
    // security reports an empty band name but is scaled by the high factor, whether the value is
    // absent or null.
    const Case cases[] = {
        {"0.45 shows 0.5", {{"security", 0.45}}, "high", 20.0},
        {"Moh 0.47", {{"security", 0.472835003937131}}, "high", 20.0},
        {"0.44 shows 0.4", {{"security", 0.44}}, "low", 38.0},
        {"Egbinger 0.0346 shows 0.1", {{"security", 0.034555197236855}, {"systemId", 30002420}}, "low", 38.0},
        {"PR-8CA -0.0265", {{"security", -0.026540326558659}, {"systemId", 30004711}}, "null", 42.0},
        {"exactly 0", {{"security", 0.0}}, "null", 42.0},
        {"Thera, wormhole space", {{"security", 0.9}, {"systemId", 31000005}}, "null", 42.0},
        {"unknown", Json::object(), "", 20.0},
        {"unknown, null", {{"security", nullptr}}, "", 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json answer = factors(c.args);
        EXPECT_EQ(answer["band"], c.band);
        const Json* rig = find_rig(answer, 37160);
        ASSERT_NE(rig, nullptr);
        EXPECT_NEAR((*rig)["time_pct"].get<double>(), c.engineering_time, 1e-9);
    }
}

TEST_F(IndustryRigs, NameEveryRigOfTheStaticData) {
    auto rigs = staticdata::load_industry_rigs(*states.sde);
    ASSERT_TRUE(rigs.has_value()) << rigs.error();
    // Stops here on a wrong count, since front() and back() need a list that is not empty. The two
    // ends are the lowest and highest type ids of the scaling table above.
    ASSERT_EQ(rigs->size(), 8u);
    EXPECT_EQ(rigs->front().type_id, 37160);
    EXPECT_EQ(rigs->front().name, "Standup M-Set Equipment Manufacturing Time Efficiency I");
    EXPECT_EQ(rigs->back().type_id, 46487);
    EXPECT_EQ(rigs->back().null_sec_modifier, 1.1);
}
