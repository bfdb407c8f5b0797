// The engine's exports to the page. Every failure rejects with one English text as a JavaScript Error.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "calculate/calculate.hpp"
#include "calculate/output_io.hpp"
#include "dna.hpp"
#include "eft.hpp"
#include "eft_import.hpp"
#include "esi.hpp"
#include "fit_io.hpp"
#include "link.hpp"
#include "post_load.hpp"
#include "sde/data.hpp"
#include "val_value.hpp"
#include "zav.hpp"

namespace {

using emscripten::val;

[[noreturn]] void reject(const std::string& text) {
    val::global("Error").new_(val(text)).throw_();
    __builtin_unreachable();
}

// The typed array in the engine's memory, in one copy: into a block not cleared first, since the engine's
// memset is a plain loop that took longer over the ten-megabyte data file than load_sde's own work.
zav_data::Bytes copy_file(const val& bytes) {
    auto out = zav_data::Bytes::uninitialized(bytes["length"].as<std::size_t>());
    val(emscripten::typed_memory_view(out.size(), out.data())).call<void>("set", bytes);
    return out;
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
    } catch (const std::bad_alloc&) {
        reject("out of memory");
    } catch (const std::exception& e) {
        // Nothing but the engine's own texts is expected here; still, the page gets an Error, not a trap.
        reject(e.what());
    }
}

// A data file the page writes into the engine's memory piece by piece as it downloads, so the page never
// holds the whole file a second time: receive_file(size) makes the block, received_view() is where the bytes
// go (asked again for each piece, since a grown memory detaches every view), and load_received_sde or
// load_received_names loads it. One file at a time.
zav_data::Bytes& received() {
    static zav_data::Bytes bytes;
    return bytes;
}

void receive_file(double size) {
    guarded([&] {
        // The verifier's own bound on a file.
        if (!(size >= 0 && size < 2147483648.0)) throw zav_data::Error("file size out of range");
        received() = zav_data::Bytes::uninitialized(static_cast<std::size_t>(size));
    });
}

val received_view() { return val(emscripten::typed_memory_view(received().size(), received().data())); }

double load_received_sde() {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_sde(std::exchange(received(), {}))); });
}

double load_received_names() {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_names(std::exchange(received(), {}))); });
}

double load_sde(val bytes) {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_sde(copy_file(bytes))); });
}

double load_names(val bytes) {
    return guarded([&] { return static_cast<double>(zav_data::engine_data().load_names(copy_file(bytes))); });
}

// Attribute maps in one crossing per item: the ids and values go over as one typed array.
struct CalculationWriter : zav_wasm::Writer {
    static Out attribute_map(const zav_dogma_engine::calculate::ItemOutput& item) {
        std::vector<double> triples;
        triples.reserve(item.attributes.size() * 3);
        for (const auto& [id, a] : item.attributes) {
            triples.push_back(id);
            triples.push_back(a.base);
            triples.push_back(a.value);
        }
        static val build = val::module_property("zavAttributeMap");
        return build(val(emscripten::typed_memory_view(triples.size(), triples.data())));
    }
};

val calculate(val fit, val options) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        auto f = zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit));
        auto o = zav_dogma_engine::fit_io::read_options(zav_wasm::Value(options));
        auto result = zav_dogma_engine::calculate::calculate(sde, f, o);
        return zav_dogma_engine::calculate::write_calculation<CalculationWriter>(result);
    });
}

val beacon(double type_id) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        auto projection = zav_dogma_engine::calculate::beacon(sde, static_cast<std::int32_t>(type_id));
        return zav_dogma_engine::fit_io::write_projection<zav_wasm::Writer>(projection);
    });
}

val write_fit(const zav_dogma_engine::fit::Fit& fit) {
    return zav_dogma_engine::fit_io::write_fit<zav_wasm::Writer>(fit);
}

val load_dna(std::string text) {
    return guarded([&] { return write_fit(zav_format::load_dna(zav_data::engine_data().sde(), text)); });
}

val load_esi_fitting(val esi) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        return write_fit(zav_format::load_esi_fitting(sde, zav_wasm::Value(esi)));
    });
}

val save_esi_fitting(val fit) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        auto f = zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit));
        return zav_format::write_esi_fitting<zav_wasm::Writer>(zav_format::to_esi_fitting(sde, f));
    });
}

val load_killmail(val killmail) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        return write_fit(zav_format::load_killmail(sde, zav_wasm::Value(killmail)));
    });
}

val load_link(std::string kind, std::string payload) {
    return guarded([&] {
        auto& data = zav_data::engine_data();
        return write_fit(zav_format::load_link(data.sde(), kind, payload, data.names()));
    });
}

val load_zav(val bytes) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        return write_fit(zav_format::zav::load_zav(sde, copy_bytes(bytes)));
    });
}

val load_zav_link(std::string link) {
    return guarded([&] { return write_fit(zav_format::zav::load_zav_link(zav_data::engine_data().sde(), link)); });
}

std::string save_zav(val fit) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        return zav_format::zav::save_zav(sde, zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit)));
    });
}

std::string save_zav_link(val fit) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        return zav_format::zav::save_zav_link(sde, zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit)));
    });
}

val load_eft(std::string text) {
    return guarded([&] {
        auto& data = zav_data::engine_data();
        const auto& sde = data.sde();
        auto f = zav_format::eft::load_eft(sde, data.names(), text);
        return zav_dogma_engine::fit_io::write_fit<zav_wasm::Writer>(f);
    });
}

// The page's import: the fit the game would allow, the line of each of its items, and the lines left out.
val import_eft(std::string text, val skills) {
    return guarded([&] {
        auto& data = zav_data::engine_data();
        const auto& sde = data.sde();
        auto character = zav_dogma_engine::fit_io::read_character_skills(zav_wasm::Value(skills));
        auto imported = zav_format::eft::import_eft(sde, data.names(), text, character);
        using W = zav_wasm::Writer;
        std::vector<W::Out> lines, skipped;
        for (const auto& l : imported.item_lines) lines.push_back(W::number(l.line));
        for (const auto& s : imported.skipped) {
            auto o = W::object();
            W::set(o, "line", W::number(s.line));
            W::set(o, "text", W::text(s.text));
            W::set(o, "reason", W::text(s.reason));
            if (s.slot) W::set(o, "slot", W::text(*s.slot));
            if (s.allowed) W::set(o, "allowed", W::number(*s.allowed));
            W::set(o, "charge_only", W::boolean(s.charge_only));
            skipped.push_back(std::move(o));
        }
        auto out = W::object();
        W::set(out, "fit", zav_dogma_engine::fit_io::write_fit<W>(imported.fit));
        W::set(out, "item_lines", W::array(std::move(lines)));
        W::set(out, "skipped", W::array(std::move(skipped)));
        return out;
    });
}

val post_load(val fit) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        auto f = zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit));
        return zav_dogma_engine::fit_io::write_fit<zav_wasm::Writer>(zav_format::post_load(sde, f));
    });
}

std::string save_eft(val fit) {
    return guarded([&] {
        const auto& sde = zav_data::engine_data().sde();
        auto f = zav_dogma_engine::fit_io::read_fit(zav_wasm::Value(fit));
        return zav_format::eft::save_eft(sde, f);
    });
}

// Failures already arrive as Errors with the engine's text; there is no other hook to set.
void set_panic_hook() {}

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
    emscripten::function("receive_file", &receive_file);
    emscripten::function("received_view", &received_view);
    emscripten::function("load_received_sde", &load_received_sde);
    emscripten::function("load_received_names", &load_received_names);
    emscripten::function("calculate", &calculate);
    emscripten::function("beacon", &beacon);
    emscripten::function("load_dna", &load_dna);
    emscripten::function("load_esi_fitting", &load_esi_fitting);
    emscripten::function("save_esi_fitting", &save_esi_fitting);
    emscripten::function("load_killmail", &load_killmail);
    emscripten::function("load_link", &load_link);
    emscripten::function("load_zav", &load_zav);
    emscripten::function("load_zav_link", &load_zav_link);
    emscripten::function("save_zav", &save_zav);
    emscripten::function("save_zav_link", &save_zav_link);
    emscripten::function("load_eft", &load_eft);
    emscripten::function("import_eft", &import_eft);
    emscripten::function("post_load", &post_load);
    emscripten::function("save_eft", &save_eft);
    emscripten::function("set_panic_hook", &set_panic_hook);
#ifdef ZAV_TEST_EXPORTS
    emscripten::function("read_write_fit", &read_write_fit);
#endif
}
