// Settings backups at the size of a busy profile: 200 files of 30 KB that compress about 3:1.
// Goals: one backup under 300 ms; listing 200 such archives under 100 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "eve_settings/backups.hpp"
#include "util/clock.hpp"

using namespace orvelle;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;
constexpr std::size_t kFileBytes = 30 * 1024;

// Owns one temporary directory for the length of a benchmark: the constructor fills it with a
// synthetic profile, and the destructor deletes it together with any archives written under
// backup. Both benchmarks build it before their timed loop, so writing the fixture is never part
// of a result.
struct Tree {
    fs::path dir, root, backup;
    Tree() {
        std::string pattern = (fs::temp_directory_path() / "orvelle-bench-XXXXXX").string();
        // mkdtemp overwrites the X's inside the string's own buffer, so the pattern holds the real
        // directory name only after this call; dir has to be set from it afterwards.
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        root = dir / "Local" / "CCP" / "EVE";
        backup = dir / "eve-settings-backup";
        fs::path profile = root / "c_tq" / "settings_Default";
        fs::create_directories(profile);
        // Runs of fresh bytes between repeats of earlier stretches, as settings records repeat their keys:
        // Deflate packs this about 3:1.
        std::mt19937 random(26);
        // Gives 0 to n - 1, so n must be positive. The fixed seed above makes the files the same
        // on every run.
        auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int i = 0; i < kFiles; ++i) {
            std::string content;
            // This start lets the loop below copy at once: a copy takes at most 64 bytes, so
            // content.size() - n is at least 64 and below() gets a positive range.
            for (int b = 0; b < 128; ++b) content += static_cast<char>(below(256));
            while (content.size() < kFileBytes) {
                // Fresh runs are 8 to 32 bytes, 20 on average, and copies 16 to 64, 40 on average.
                // With a 40/60 split a step adds about 8 fresh and 24 repeated bytes, so roughly a
                // quarter of the file is new. Changing any of these numbers shifts the ratio
                // counter.
                if (below(100) < 40) {
                    for (int b = 8 + below(25); b > 0; --b) content += static_cast<char>(below(256));
                } else {
                    std::size_t n = 16 + below(49);
                    std::size_t from = below(static_cast<int>(content.size() - n));
                    content += content.substr(from, n);
                }
            }
            // The last step can overshoot by up to 63 bytes; cutting here gives every file exactly
            // the same size.
            content.resize(kFileBytes);
            std::ofstream(profile / ("core_char_" + std::to_string(90000000 + i) + ".dat"), std::ios::binary) << content;
        }
    }
    ~Tree() {
        // The error_code overload reports failure without throwing, which matters because an
        // exception leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BackUpProfile(benchmark::State& bench) {
    Tree tree;
    util::FixedClock clock(1'773'451'805);
    std::uint64_t packed = 0, archive = 0;
    for (auto _ : bench) {
        auto record = eve_settings::make_profile_backup(tree.root, tree.backup, "c_tq", "Default", false, clock);
        if (!record || record->files != kFiles) return bench.SkipWithError("backup failed");
        // Reading the size and deleting the archive stay off the clock. The deletion also lets
        // each iteration start without the previous archive, since the clock never moves.
        bench.PauseTiming();
        packed = record->bytes;
        archive = fs::file_size(record->path);
        fs::remove(record->path);
        bench.ResumeTiming();
    }
    bench.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(archive);
}
BENCHMARK(BackUpProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

void ListBackups(benchmark::State& bench) {
    Tree tree;
    util::FixedClock clock(1'773'451'805);
    auto first = eve_settings::make_profile_backup(tree.root, tree.backup, "c_tq", "Default", false, clock);
    if (!first) return bench.SkipWithError("backup failed");
    // Starts at 1 because the real backup is the first of the 200. The copies spread over 70
    // folders, and the running number keeps every name distinct: i = 23 gives
    // inst3/p2/20260314_100023.zip. copy_file would throw on a name already there.
    for (int i = 1; i < kFiles; ++i) {
        fs::path copy = tree.backup / ("inst" + std::to_string(i % 10)) / ("p" + std::to_string(i % 7)) /
                        ("20260314_" + std::to_string(100000 + i) + ".zip");
        fs::create_directories(copy.parent_path());
        fs::copy_file(first->path, copy);
    }
    for (auto _ : bench) {
        auto list = eve_settings::list_backups(tree.backup);
        if (list.size() != kFiles || list.back().files != kFiles) return bench.SkipWithError("list incomplete");
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(ListBackups)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
