// The fitting text on the full data: save_zav of a battleship fit (write, read back, check ids, write
// again) and load_zav_link of its link once the name index exists.
// Usage: bench_fit_formats <datas folder holding sde.dat>
// Targets: save_zav under 2 ms, load_zav_link under 1 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sde/data.hpp"
#include "zav.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace fit = zav_dogma_engine::fit;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Times 200 calls one by one, with no warm-up dropped: a one-time cost in the first call shows up
// in the maximum and hardly moves the median. After sorting, index 100 is the upper of the two
// middle values.
template <typename F>
void measure(const char* what, const char* target, F&& f) {
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        f();
        runs.push_back(ms_since(start));
    }
    std::sort(runs.begin(), runs.end());
    std::printf("%s: median %.3f ms, max %.3f ms over %zu runs (target %s)\n", what, runs[runs.size() / 2], runs.back(),
                runs.size(), target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_fit_formats <datas folder>\n");
        return 2;
    }
    std::ifstream in(fs::path(argv[1]) / "sde.dat", std::ios::binary);
    // istreambuf_iterator takes the raw bytes up to the end of the stream, without the whitespace
    // skipping of formatted input, which binary data could not survive.
    auto sde = zav_data::Sde::open({std::istreambuf_iterator<char>(in), {}});

    // A name missing from the data is reported and becomes 0. add() leaves out items with that id,
    // so the run goes on with a smaller fit, and the printed item count shows it.
    auto id = [&](const char* name) {
        auto found = sde->type_by_name(name, nullptr);
        if (!found) std::fprintf(stderr, "not in the data: %s\n", name);
        return found.value_or(0);
    };
    fit::Fit f;
    f.name = "Bench Raven";
    f.ship.type_id = id("Raven");
    // index is the position within a slot type, counted from 0; the drone bay and cargo entries
    // pass nullopt and rely on quantity instead. charge may be left out for modules that load
    // nothing.
    auto add = [&](const char* name, fit::SlotType slot, std::optional<std::uint16_t> index, std::uint32_t quantity,
                   std::optional<std::int32_t> charge = {}) {
        fit::FitItem item;
        item.type_id = id(name);
        item.slot = {slot, index};
        item.quantity = quantity;
        item.state = fit::State::Active;
        if (charge) item.charge = fit::Charge{*charge};
        if (item.type_id != 0) f.items.push_back(item);
    };
    std::int32_t missile = id("Scourge Cruise Missile");
    for (std::uint16_t i = 0; i < 6; ++i) add("Cruise Missile Launcher II", fit::SlotType::High, i, 1, missile);
    for (std::uint16_t i = 0; i < 4; ++i) add("Large Shield Extender II", fit::SlotType::Medium, i, 1);
    // The four extenders hold medium positions 0 to 3, so the single modules continue at 4 and 5.
    // The low slots follow the same pattern: 0 to 3 in the loop, then 4.
    add("Multispectrum Shield Hardener II", fit::SlotType::Medium, 4, 1);
    add("100MN Afterburner II", fit::SlotType::Medium, 5, 1);
    for (std::uint16_t i = 0; i < 4; ++i) add("Ballistic Control System II", fit::SlotType::Low, i, 1);
    add("Damage Control II", fit::SlotType::Low, 4, 1);
    for (std::uint16_t i = 0; i < 3; ++i) add("Large Core Defense Field Extender I", fit::SlotType::Rig, i, 1);
    add("Hobgoblin II", fit::SlotType::DroneBay, std::nullopt, 5);
    add("Scourge Cruise Missile", fit::SlotType::Cargo, std::nullopt, 2000);
    // Counts entries, not units: five drones are one entry and 2,000 missiles another. With every
    // name found this prints 22: 6 high, 6 medium, 5 low, 3 rigs, drones and cargo.
    std::printf("%zu items\n", f.items.size());

    std::string text;
    // The lambda assigns to the outer text, so the result of the last run is still there for the
    // size and listing printed at the end.
    measure("save_zav", "< 2 ms", [&] { text = zav_format::zav::save_zav(*sde, f); });
    // Built once outside measure(), so the figure for load_zav_link covers reading the link and
    // not making it.
    std::string link = zav_format::zav::save_zav_link(*sde, f);
    measure("load_zav_link", "< 1 ms", [&] { zav_format::zav::load_zav_link(*sde, link); });
    std::printf("text %zu bytes, link %zu characters\n%s", text.size(), link.size(), text.c_str());
    return 0;
}
