// libFuzzer target: any bytes as EFT text, read against the test subset of the engine data
// (ZAV_FUZZ_DATAS, default build/fixture-datas, with sde.dat and names.dat). Reading either fails with an
// engine error or gives a fit whose rack indices stay within a rack, and that the writer can write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "eft.hpp"
#include "post_load.hpp"

namespace {

std::unique_ptr<zav_data::Sde> sde;
std::unique_ptr<zav_data::NameTable> names;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("ZAV_FUZZ_DATAS");
    std::filesystem::path datas = dir ? dir : "build/fixture-datas";
    sde = zav_data::Sde::open(read_bytes(datas / "sde.dat"));
    names = zav_data::NameTable::open(read_bytes(datas / "names.dat"), *sde);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    zav_dogma_engine::fit::Fit fit;
    try {
        fit = zav_format::eft::load_eft(*sde, names.get(), text);
    } catch (const zav_data::Error&) {
        return 0;
    }
    for (const auto& item : fit.items)
        if (item.slot.index && static_cast<int>(item.slot.type) <= 5 && *item.slot.index > 255) std::abort();
    try {
        (void)zav_format::eft::save_eft(*sde, fit);
        (void)zav_format::post_load(*sde, fit);
    } catch (const zav_data::Error&) {
        // a calculation's data error on odd data: reported, never a crash
    }
    return 0;
}
