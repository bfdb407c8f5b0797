// The engine's fit readers on arbitrary input: DNA, the fitting text and binary, its links, item-list links
// per kind, ESI fittings and killmails as JSON. The first byte picks the reader. Whatever reads must write
// as the fitting text and read back to a fit that writes the same text again.
// The static data comes from ZAV_FUZZ_SDE (an sde.dat, e.g. build/fixture-datas/sde.dat).
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "dna.hpp"
#include "esi.hpp"
#include "json_value.hpp"
#include "link.hpp"
#include "zav.hpp"

namespace {

const zav_data::Sde& sde() {
    static std::unique_ptr<zav_data::Sde> sde = [] {
        const char* path = std::getenv("ZAV_FUZZ_SDE");
        if (path == nullptr) std::abort();
        std::ifstream in(path, std::ios::binary);
        return zav_data::Sde::open({std::istreambuf_iterator<char>(in), {}});
    }();
    return *sde;
}

void check_round_trip(const zav_dogma_engine::fit::Fit& fit) {
    std::string text;
    try {
        text = zav_format::zav::save_zav(sde(), fit);
    } catch (const zav_data::Error&) {
        return;  // a fit the text cannot hold (a hull outside the data…) is refused, never half written
    }
    auto again = zav_format::zav::load_zav_text(sde(), text);
    if (zav_format::zav::save_zav(sde(), again) != text) std::abort();
    if (zav_format::zav::load_zav_link(sde(), zav_format::zav::save_zav_link(sde(), again)) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        zav_dogma_engine::fit::Fit fit;
        switch (data[0] % 8) {
            case 0: fit = zav_format::load_dna(sde(), text); break;
            case 1: fit = zav_format::zav::load_zav(sde(), {data + 1, data + size}); break;
            case 2: fit = zav_format::zav::load_zav_link(sde(), text); break;
            case 3: fit = zav_format::load_link(sde(), "v1", text); break;
            case 4: fit = zav_format::load_link(sde(), "v3", text); break;
            case 5:
            case 6: {
                auto json = zav_dogma_engine::json_value::Json::parse(text, nullptr, false);
                if (json.is_discarded()) return 0;
                zav_dogma_engine::json_value::Value v(json);
                fit = data[0] % 8 == 5 ? zav_format::load_esi_fitting(sde(), v) : zav_format::load_killmail(sde(), v);
                break;
            }
            default: fit = zav_format::load_link(sde(), "killmail", text); break;
        }
        check_round_trip(fit);
    } catch (const zav_data::Error&) {
    }
    return 0;
}
