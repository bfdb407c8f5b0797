/*
 * Turns a finished calculation into nested objects, arrays and id maps of the back end `W`, from
 * the whole record down through items and attributes to single sources. write_calculation is the
 * way in; the other templates hold no state and hand their built value back up. Absent optionals
 * become missing keys, not nulls, so a consumer has to test for the key. Enum values are written
 * as text by indexing name tables, so table order and enum order must agree.
 */
#pragma once
// Writing the Calculation record through a boundary back end (see fit_io.hpp for the writer interface).
#include "calculate/calculate.hpp"
#include "fit_io.hpp"

namespace zav_dogma_engine::calculate {

// The origin goes into a nested `from` object holding just the identifiers that are set. The
// 64-bit ones pass through double, which is exact up to 2^53.
template <typename W>
typename W::Out write_source(const SourceOutput& s) {
    auto o = W::object();
    auto from = W::object();
    W::set(from, "type", W::text(s.from));
    if (s.from_index) W::set(from, "index", W::number(static_cast<double>(*s.from_index)));
    if (s.from_type_id) W::set(from, "type_id", W::number(static_cast<double>(*s.from_type_id)));
    if (s.from_id) W::set(from, "id", W::number(static_cast<double>(*s.from_id)));
    W::set(o, "from", std::move(from));
    if (s.effect_id) W::set(o, "effect_id", W::number(*s.effect_id));
    if (s.source_attribute_id) W::set(o, "source_attribute_id", W::number(*s.source_attribute_id));
    W::set(o, "operator", W::text(kOperatorNames[static_cast<int>(s.op)]));
    W::set(o, "value", W::number(s.value));
    W::set(o, "quantity", W::number(s.quantity));
    if (s.penalty) W::set(o, "penalty", W::number(*s.penalty));
    W::set(o, "applied", W::boolean(s.applied));
    return o;
}

// A back end may build an untraced attribute map in one step (the WebAssembly one hands all ids and values
// over in one typed array): it offers `static Out attribute_map(const ItemOutput&)`.
template <typename W>
concept PacksAttributeMaps = requires(const ItemOutput& item) { W::attribute_map(item); };

// Calls itself for the charge, which is an ItemOutput of its own with the same keys.
template <typename W>
typename W::Out write_item_output(const ItemOutput& item) {
    auto o = W::object();
    // One attribute with sources makes the whole item traced, because the packed map has room only
    // for ids and values. An item without attributes counts as untraced.
    bool traced = false;
    for (const auto& [id, a] : item.attributes) traced = traced || a.sources.has_value();
    // Discarded at compile time for a back end without attribute_map, which therefore need not
    // declare one.
    if constexpr (PacksAttributeMaps<W>) {
        if (!traced) {
            W::set(o, "attributes", W::attribute_map(item));
            W::set(o, "state", W::text(fit::kStateNames[static_cast<int>(item.state)]));
            W::set(o, "max_state", W::text(fit::kStateNames[static_cast<int>(item.max_state)]));
            if (!item.charge.empty()) W::set(o, "charge", write_item_output<W>(item.charge.front()));
            return o;
        }
    }
    std::vector<std::pair<double, typename W::Out>> attributes;
    attributes.reserve(item.attributes.size());
    for (const auto& [id, a] : item.attributes) {
        auto ao = W::object();
        W::set(ao, "base", W::number(a.base));
        W::set(ao, "value", W::number(a.value));
        // A present but empty list is still written, as an empty array.
        if (a.sources) {
            std::vector<typename W::Out> sources;
            for (const auto& s : *a.sources) sources.push_back(write_source<W>(s));
            W::set(ao, "sources", W::array(std::move(sources)));
        }
        attributes.emplace_back(id, std::move(ao));
    }
    W::set(o, "attributes", W::id_map(std::move(attributes)));
    W::set(o, "state", W::text(fit::kStateNames[static_cast<int>(item.state)]));
    W::set(o, "max_state", W::text(fit::kStateNames[static_cast<int>(item.max_state)]));
    if (!item.charge.empty()) W::set(o, "charge", write_item_output<W>(item.charge.front()));
    return o;
}

// The rule's fields become keys beside `type` in one flat object; a field with text is written as
// text, otherwise as its number.
template <typename W>
typename W::Out write_violation(const validate::Violation& v) {
    auto o = W::object();
    auto target = W::object();
    W::set(target, "type", W::text(v.target));
    if (v.index) W::set(target, "index", W::number(*v.index));
    W::set(o, "target", std::move(target));
    auto rule = W::object();
    W::set(rule, "type", W::text(v.rule));
    for (const auto& f : v.fields) W::set(rule, f.key.c_str(), f.text ? W::text(*f.text) : W::number(f.number));
    W::set(o, "rule", std::move(rule));
    return o;
}

template <typename W>
typename W::Out write_calculation(const Calculation& c) {
    auto o = W::object();
    W::set(o, "ship", write_item_output<W>(c.ship));
    if (c.mode) W::set(o, "mode", write_item_output<W>(*c.mode));
    std::vector<typename W::Out> items;
    for (const auto& item : c.items) items.push_back(write_item_output<W>(item));
    W::set(o, "items", W::array(std::move(items)));
    W::set(o, "character", write_item_output<W>(c.character));
    if (!c.buffs.empty()) {
        std::vector<typename W::Out> buffs;
        for (const auto& b : c.buffs) {
            auto bo = W::object();
            W::set(bo, "id", W::number(b.id));
            W::set(bo, "value", W::number(b.value));
            buffs.push_back(std::move(bo));
        }
        W::set(o, "buffs", W::array(std::move(buffs)));
    }
    // The key appears when at least one of the two lists has an entry; write_projection then
    // leaves out the empty one.
    if (!c.outgoing.buffs.empty() || !c.outgoing.effects.empty())
        W::set(o, "outgoing", fit_io::write_projection<W>(c.outgoing));
    // Unlike the buffs, an empty list is written as an empty array, so a caller can tell it from
    // no list at all.
    if (c.violations) {
        std::vector<typename W::Out> list;
        for (const auto& v : *c.violations) list.push_back(write_violation<W>(v));
        W::set(o, "violations", W::array(std::move(list)));
    }
    return o;
}

}  // namespace zav_dogma_engine::calculate
