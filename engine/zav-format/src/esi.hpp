/*
 * Reads ESI fittings and killmails into fits and writes fittings back out, as templates over a
 * value type V or writer type W. Both loaders work in two steps: inside wrap_read they check the
 * input and collect PlacedItem records, then assemble_items turns the records into fit items. On
 * the way out, to_esi_fitting builds an EsiFittingOut and write_esi_fitting turns that into the
 * writer's own objects.
 */
#pragma once
// ESI fitting records in and out, and ESI killmails, read over the engine's value interface so the native
// tests and the WebAssembly exports share every rule.
#include <string>
#include <vector>

#include "assembly.hpp"
#include "fit_io.hpp"
#include "flags.hpp"

namespace zav_format {

inline constexpr const char* kEsiFittingTypeName = "zav_format::esi::EsiFitting";
inline constexpr const char* kEsiKillmailTypeName = "zav_format::killmail::EsiKillmail";

namespace detail {

namespace io = zav_dogma_engine::fit_io;

template <typename V>
std::string read_text(const V& v) {
    if (!v.is_string()) io::invalid_type(v, "a string");
    return v.as_string();
}

template <typename V, typename F>
void for_each_item(const V& list, F&& f) {
    io::for_each_list_item(list, "a sequence", std::forward<F>(f));
}

}  // namespace detail

// Records whose flag has no placement are dropped without an error, so the fit may hold less than
// the input.
template <typename V>
zav_dogma_engine::fit::Fit load_esi_fitting(const zav_data::Sde& sde, const V& v) {
    namespace io = zav_dogma_engine::fit_io;
    std::string name;
    std::int32_t ship = 0;
    std::vector<PlacedItem> records;
    // The lambda hands its results over through the captured locals.
    io::wrap_read(kEsiFittingTypeName, [&] {
        io::expect_object(v, "EsiFitting");
        // The id may be absent or null, but otherwise must read as a 32-bit integer; the value
        // itself is not kept.
        if (auto id = v.get("fitting_id"); !io::absent_or_null(id)) io::read_i32(id);
        name = detail::read_text(io::required(v, "name"));
        // A description that is present must be text, though the fit does not take it over.
        if (auto d = v.get("description"); !d.is_undefined()) detail::read_text(d);
        ship = io::read_i32(io::required(v, "ship_type_id"));
        detail::for_each_item(io::required(v, "items"), [&](const V& item) {
            io::expect_object(item, "EsiFittingItem");
            std::string flag = detail::read_text(io::required(item, "flag"));
            std::uint32_t quantity = io::read_u32(io::required(item, "quantity"));
            std::int32_t type_id = io::read_i32(io::required(item, "type_id"));
            // The flag is looked up after the other fields are read, so a malformed quantity or
            // type id is an error even in an entry that would be dropped.
            if (auto placement = flag_from_text(flag)) records.push_back({*placement, type_id, quantity, {}, {}});
        });
        return 0;
    });
    zav_dogma_engine::fit::Fit fit;
    fit.name = name;
    fit.ship.type_id = ship;
    fit.items = assemble_items(sde, records);
    return fit;
}

// Differs from the fitting reader in that flags are numbers, the items sit under the victim, and
// the fit is named after the killmail id.
template <typename V>
zav_dogma_engine::fit::Fit load_killmail(const zav_data::Sde& sde, const V& v) {
    namespace io = zav_dogma_engine::fit_io;
    std::int32_t killmail_id = 0, ship = 0;
    std::vector<PlacedItem> records;
    io::wrap_read(kEsiKillmailTypeName, [&] {
        io::expect_object(v, "EsiKillmail");
        killmail_id = io::read_i32(io::required(v, "killmail_id"));
        V victim = io::required(v, "victim");
        io::expect_object(victim, "EsiKillmailVictim");
        ship = io::read_i32(io::required(victim, "ship_type_id"));
        // A victim without items is accepted and gives a fit without records.
        if (auto items = victim.get("items"); !items.is_undefined()) {
            detail::for_each_item(items, [&](const V& item) {
                io::expect_object(item, "EsiKillmailItem");
                std::int32_t flag = io::read_i32(io::required(item, "flag"));
                std::int32_t type_id = io::read_i32(io::required(item, "item_type_id"));
                // Each quantity may be missing and then counts as 0. With 2 destroyed and 3
                // dropped the record holds 5; the sum saturates instead of wrapping.
                std::uint32_t destroyed = 0, dropped = 0;
                if (auto q = item.get("quantity_destroyed"); !q.is_undefined()) destroyed = io::read_u32(q);
                if (auto q = item.get("quantity_dropped"); !q.is_undefined()) dropped = io::read_u32(q);
                if (auto placement = flag_from_number(flag))
                    records.push_back({*placement, type_id, saturating_add(destroyed, dropped), {}, {}});
            });
        }
        return 0;
    });
    zav_dogma_engine::fit::Fit fit;
    fit.name = "Killmail " + std::to_string(killmail_id);
    fit.ship.type_id = ship;
    fit.items = assemble_items(sde, records);
    return fit;
}

// One ESI fitting entry on the way out.
struct EsiEntry {
    std::string flag;
    std::uint32_t quantity = 0;
    std::int32_t type_id = 0;
};

// The intermediate form between the fit and the output, independent of the writer type.
struct EsiFittingOut {
    std::string name;
    std::int32_t ship_type_id = 0;
    std::vector<EsiEntry> items;
};

EsiFittingOut to_esi_fitting(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);

// W supplies the Out type and the object, set, text, number and array functions, so this one body
// fixes the field names and their order of writing for every writer.
template <typename W>
typename W::Out write_esi_fitting(const EsiFittingOut& esi) {
    auto out = W::object();
    W::set(out, "name", W::text(esi.name));
    W::set(out, "description", W::text(""));
    W::set(out, "ship_type_id", W::number(esi.ship_type_id));
    std::vector<typename W::Out> items;
    for (const auto& e : esi.items) {
        auto item = W::object();
        W::set(item, "flag", W::text(e.flag));
        W::set(item, "quantity", W::number(e.quantity));
        W::set(item, "type_id", W::number(e.type_id));
        items.push_back(std::move(item));
    }
    W::set(out, "items", W::array(std::move(items)));
    return out;
}

}  // namespace zav_format
