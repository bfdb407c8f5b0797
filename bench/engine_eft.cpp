// An EFT import of the battleship fit of bench/engine_fit.json (read, then completed), natively on the full
// data with the name table loaded. The first import builds the name index and is reported on its own; then
// the median of 200 imports. Target under 5 ms in the page.
// Usage: bench_engine_eft <datas folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "eft.hpp"
#include "fit_io.hpp"
#include "json_value.hpp"
#include "post_load.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using zav_dogma_engine::json_value::Json;

static std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_engine_eft <datas folder>\n");
        return 2;
    }
    auto sde = zav_data::Sde::open(read_bytes(fs::path(argv[1]) / "sde.dat"));
    auto names = zav_data::NameTable::open(read_bytes(fs::path(argv[1]) / "names.dat"), *sde);
    std::ifstream fit_file(fs::path(ORVELLE_SOURCE_DIR) / "bench/engine_fit.json");
    auto fit = zav_dogma_engine::fit_io::read_fit(zav_dogma_engine::json_value::Value(Json::parse(fit_file)));
    const std::string text = zav_format::eft::save_eft(*sde, fit);

    auto import = [&] { return zav_format::post_load(*sde, zav_format::eft::load_eft(*sde, names.get(), text)); };
    auto start = Clock::now();
    auto first = import();
    double first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        start = Clock::now();
        auto f = import();
        runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (f.items.size() != first.items.size()) return 1;
    }
    std::sort(runs.begin(), runs.end());
    std::printf("eft import, first (builds the name index): %.3f ms\n", first_ms);
    std::printf("eft import (load_eft + post_load), median of 200: %.3f ms (%zu items, %zu lines)\n", runs[100],
                first.items.size(), static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    return 0;
}
