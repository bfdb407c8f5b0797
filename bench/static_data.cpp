// Static-data lookups on the full data set: find_type_by_name per lookup, and the jump count between two
// far-apart systems (first call with the graph read, then searches on the kept graph).
// Usage: bench_static_data <datas folder holding sde.sqlite and map_tq.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "staticdata/map_db.hpp"
#include "staticdata/sde_db.hpp"

using namespace orvelle;
using Clock = std::chrono::steady_clock;

namespace {

// A floating-point duration keeps fractions of a microsecond, which an integer one would cut off
// for short lookups.
double micros_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes its own copy of the samples because the percentiles need them sorted. At least one sample
// is required: the mean divides by the count and the maximum is the last element.
void print_spread(const char* what, std::vector<double> micros, const char* target) {
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros) sum += m;
    // Percentiles are read by index with no interpolation: 200 samples give p50 at sorted index
    // 100 and p99 at index 198, which leaves one sample above it.
    std::printf("%s over %zu calls: mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us (%s)\n", what, micros.size(),
                sum / micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(), target);
}

// Names as users type or paste them: exact, lower case with blanks around, blanks removed, Chinese, unknown.
std::vector<std::string> sample_names(staticdata::SdeDb& sde) {
    std::vector<std::string> names;
    auto db = sde.connection();
    // The fixed order makes the same data file yield the same sample on every run, so timings can
    // be compared.
    auto stmt = db->prepare("SELECT name, name_cn FROM types WHERE published = 1 ORDER BY type_id");
    if (!stmt) return names;
    int i = 0;
    // A failed step counts as the end of the rows, so an error midway shortens the sample instead
    // of stopping the benchmark.
    while (stmt->step().value_or(false)) {
        if (++i % 40 != 0) continue;
        std::string name = stmt->text(0);
        // Only multiples of 40 get here, so i / 40 counts 1, 2, 3 and on, and the five forms take
        // turns: row 40 is lower-cased, row 80 loses its blanks, row 120 is Chinese, row 160 is
        // unknown and row 200 is exact.
        switch (i / 40 % 5) {
            case 0: names.push_back(name); break;
            case 1: {
                std::string lower = name;
                // The unsigned char parameter matters: tolower is undefined for the negative
                // values that bytes of non-ASCII text can have as plain char.
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                names.push_back("  " + lower + " ");
                break;
            }
            case 2: name.erase(std::remove(name.begin(), name.end(), ' '), name.end()); names.push_back(name); break;
            // A type without a Chinese name adds nothing, so the list can be shorter than the
            // number of rows sampled.
            case 3: if (!stmt->is_null(1)) names.push_back(stmt->text(1)); break;
            default: names.push_back(name + " Unknown Variant"); break;
        }
    }
    return names;
}

// Returns 1 only when the database can't be opened. The target is printed for the reader and
// doesn't affect the result.
int bench_names(const std::filesystem::path& file) {
    auto sde = staticdata::open_sde_db(file);
    if (!sde) {
        std::printf("%s\n", sde.error().c_str());
        return 1;
    }
    auto names = sample_names(**sde);
    for (const auto& n : names) (void)staticdata::find_type_by_name(**sde, n);  // warm: statements prepared, pages cached
    std::vector<double> micros;
    std::size_t found = 0;
    for (const auto& n : names) {
        auto start = Clock::now();
        auto t = staticdata::find_type_by_name(**sde, n);
        // The time is taken before push_back runs, so growth of the vector is not measured.
        micros.push_back(micros_since(start));
        // The result has two levels, failure and no match; both count as not found, and their
        // times stay in the spread.
        if (t && *t) ++found;
    }
    std::printf("find_type_by_name: %zu of %zu names found\n", found, names.size());
    print_spread("find_type_by_name", micros, "target < 1000 us per lookup");
    return 0;
}

int bench_jumps(const std::filesystem::path& file) {
    auto map = staticdata::open_map_db(file);
    if (!map) {
        std::printf("%s\n", map.error().c_str());
        return 1;
    }
    auto jita = staticdata::find_system_by_name(**map, "Jita");
    if (!jita || !*jita) {
        std::printf("no Jita in %s\n", file.c_str());
        return 1;
    }
    auto start = Clock::now();
    auto from_jita = staticdata::jump_distances_from(**map, **jita);
    double cold = micros_since(start);
    if (!from_jita) {
        std::printf("%s\n", from_jita.error().c_str());
        return 1;
    }
    // The reachable system farthest from Jita, and back.
    auto far = std::max_element((*from_jita)->begin(), (*from_jita)->end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
    // Needs a non-empty answer, since far is dereferenced. Among equally distant systems
    // max_element returns the first in iteration order.
    std::int64_t far_id = far->first;
    std::printf("jump graph read and first search from Jita: %.0f us; farthest system %lld at %llu jumps, %zu reachable\n",
                cold, static_cast<long long>(far_id), static_cast<unsigned long long>(far->second), (*from_jita)->size());

    std::vector<double> micros;
    for (int i = 0; i < 200; ++i) {
        // Alternating sources, so the last-answer cache never serves the call.
        std::int64_t from = i % 2 ? far_id : **jita, to = i % 2 ? **jita : far_id;
        auto t = Clock::now();
        auto d = staticdata::jump_distances_from(**map, from);
        micros.push_back(micros_since(t));
        // The other end must appear in each answer, so a failed search or a missing route ends the
        // benchmark with 1 before any spread is printed.
        if (!d || !(*d)->contains(to)) {
            std::printf("no route\n");
            return 1;
        }
    }
    print_spread("jump distance between far systems (search on the kept graph)", micros, "target < 5000 us");
    return 0;
}

}  // namespace

// A missing argument or data file is a skip, not a failure, so the program still returns 0 on a
// machine without the data.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <datas folder>; skipped\n", argv[0]);
        return 0;
    }
    std::filesystem::path dir = argv[1];
    int rc = 0;
    using Bench = int (*)(const std::filesystem::path&);
    const std::pair<const char*, Bench> benches[] = {{"sde.sqlite", bench_names}, {"map_tq.sqlite", bench_jumps}};
    for (auto [file, run] : benches) {
        if (!std::filesystem::exists(dir / file)) {
            std::printf("%s not found in %s; skipped\n", file, dir.c_str());
            continue;
        }
        // Or-ing keeps an earlier failure while the next benchmark still runs.
        rc |= run(dir / file);
    }
    return rc;
}
