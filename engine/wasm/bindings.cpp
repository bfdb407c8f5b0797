// The engine's exports to the page. Every failure rejects with one English text as a JavaScript Error.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <vector>

#include "fit_io.hpp"
#include "sde/data.hpp"
#include "val_value.hpp"

namespace {

using emscripten::val;

[[noreturn]] void reject(const std::string& text) {
    val::global("Error").new_(val(text)).throw_();
    __builtin_unreachable();
}

// One typed-array copy into the engine's memory.
std::vector<std::uint8_t> copy_bytes(const val& bytes) {
    std::vector<std::uint8_t> out(bytes["length"].as<std::size_t>());
    val view(emscripten::typed_memory_view(out.size(), out.data()));
    view.call<void>("set", bytes);
    return out;
}

template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const zav_data::Error& e) {
        reject(e.what());
    }
}

double load_sde(val bytes) {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_sde(copy_bytes(bytes))); });
}

double load_names(val bytes) {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_names(copy_bytes(bytes))); });
}

#ifdef ZAV_TEST_EXPORTS
// Test build only: reads a fit and writes it back, so the boundary rules can be checked from node.
val read_write_fit(val fit) {
    return guarded([&] {
        auto f = zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit));
        return zav_dogma_engine::fit_io::write_fit<zav_wasm::Writer>(f);
    });
}
#endif

}  // namespace

EMSCRIPTEN_BINDINGS(zav_dogma_engine) {
    emscripten::function("load_sde", &load_sde);
    emscripten::function("load_names", &load_names);
#ifdef ZAV_TEST_EXPORTS
    emscripten::function("read_write_fit", &read_write_fit);
#endif
}
