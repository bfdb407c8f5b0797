// The fitting engine's data on the full set: load_sde (verify and build the position tables), the first
// type-by-name lookup (index build) and later ones; then the writer over the full engine input.
// Usage: bench_engine_data <datas folder holding sde.dat, names.dat and beside it datas-engine.sqlite>
// Targets: load under 50 ms, first lookup under 30 ms, later ones under 2 us, the writer under 20 s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sde/data.hpp"
#include "writer.hpp"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_engine_data <datas folder>\n");
        return 2;
    }
    fs::path datas = fs::absolute(argv[1]);
    auto bytes = read_bytes(datas / "sde.dat");
    auto names = read_bytes(datas / "names.dat");
    std::printf("sde.dat %.1f MB, names.dat %.1f MB\n", bytes.size() / 1e6, names.size() / 1e6);

    std::vector<double> loads;
    for (int i = 0; i < 20; ++i) {
        auto copy = bytes;
        auto start = Clock::now();
        auto sde = zav_data::Sde::open(std::move(copy));
        loads.push_back(ms_since(start));
    }
    std::sort(loads.begin(), loads.end());
    std::printf("load_sde: median %.2f ms, max %.2f ms over %zu loads (target < 50 ms)\n", loads[loads.size() / 2],
                loads.back(), loads.size());

    zav_data::EngineData data;
    data.load_sde(bytes);
    auto start = Clock::now();
    auto id = data.sde().type_by_name("Small Shield Extender II", nullptr);
    std::printf("first type by name (index build): %.2f ms, found %d (target < 30 ms)\n", ms_since(start), id.value_or(-1));
    const char* kNames[] = {"rifter", "SMALL SHIELD EXTENDER II", "Damage Control II", "200mm AutoCannon I", "Warrior I",
                            "no such thing", "Gunnery", "EMP S"};
    constexpr int kLookups = 200000;
    start = Clock::now();
    int found = 0;
    for (int i = 0; i < kLookups; ++i) found += data.sde().type_by_name(kNames[i % 8], nullptr).has_value();
    std::printf("later type by name: %.3f us per lookup (%d found; target < 2 us)\n", ms_since(start) * 1000 / kLookups, found);
    data.load_names(names);
    start = Clock::now();
    for (int i = 0; i < kLookups; ++i) found += data.sde().type_by_name("裂谷级", data.names()).has_value();
    std::printf("type by a Chinese name through names.dat: %.3f us per lookup\n", ms_since(start) * 1000 / kLookups);

    fs::path input = datas.parent_path() / (datas.filename().string() + "-engine.sqlite");
    fs::path out = fs::temp_directory_path() / "bench-engine-data";
    start = Clock::now();
    auto counts = zav_write::write_engine_files(input, ZAV_TABLES, out);
    std::printf("writer on the full data: %.2f s for %zu types and %zu names (target < 20 s)\n", ms_since(start) / 1000,
                counts.types, counts.names);
    fs::remove_all(out);
}
