// A full calculation of a typical battleship fit (bench/engine_fit.json: 8 high, 6 mid and 6 low modules with
// charges, 3 rigs, 5 drones) with every skill of the data at V, natively on the full data. Median of 200
// runs after warm-up; target under 0.5 ms. Also writes the fit with its skills for the browser benchmark.
// Usage: bench_engine_calculate <datas folder> [<fit with skills, written as JSON>]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "calculate/calculate.hpp"
#include "fit_io.hpp"
#include "json_value.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using zav_dogma_engine::json_value::Json;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_engine_calculate <datas folder> [<fit out>]\n");
        return 2;
    }
    std::ifstream in(fs::path(argv[1]) / "sde.dat", std::ios::binary);
    auto sde = zav_data::Sde::open({std::istreambuf_iterator<char>(in), {}});
    std::ifstream fit_file(fs::path(ORVELLE_SOURCE_DIR) / "bench/engine_fit.json");
    Json fit_json = Json::parse(fit_file);
    auto fit = zav_dogma_engine::fit_io::read_fit(zav_dogma_engine::json_value::Value(fit_json));
    for (const auto* t : *sde->file().types())
        if (t->category_id() == 16) fit.character.skills[t->id()] = 5;
    if (argc > 2) {
        std::ofstream out(argv[2]);
        out << zav_dogma_engine::fit_io::write_fit<zav_dogma_engine::json_value::Writer>(fit).dump();
    }
    std::size_t attributes = 0;
    for (int i = 0; i < 20; ++i) {
        auto r = zav_dogma_engine::calculate::calculate(*sde, fit, {});
        attributes = r.ship.attributes.size();
    }
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        auto start = Clock::now();
        auto r = zav_dogma_engine::calculate::calculate(*sde, fit, {});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        attributes = std::max(attributes, r.ship.attributes.size());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("calculate (%zu skills, %zu items, %zu hull attributes): median %.3f ms, p90 %.3f ms (target < 0.5 ms)\n",
                fit.character.skills.size(), fit.items.size(), attributes, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}
