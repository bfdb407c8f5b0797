#pragma once
// The engine's own fitting document: a line-oriented text of one or more fits, its canonical form, and
// the conversion to and from the engine's Fit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format::zav {

// Locations 0 to 26 are written; 27 to 30 (flying drones, fighters in tubes, plugged implants and
// boosters) are placements that only follow from an item's kind.
inline constexpr std::uint8_t kRackCount = 6, kCargo = 6, kBay = 7, kDrones = 27, kFighters = 28, kImplants = 29,
                              kBoosters = 30;

enum class Token : std::uint8_t { Off, On, Heat };

struct Item {
    std::size_t line = 0;
    std::optional<std::uint32_t> count;
    std::optional<std::int32_t> type;  // none: a kept-empty slot
    std::optional<std::string> fit_name;
    std::optional<std::int32_t> charge;
    std::optional<std::uint32_t> charge_count;
    std::optional<std::int32_t> mutaplasmid;
    std::vector<std::pair<std::int32_t, double>> overrides;
    std::optional<Token> state;
    std::optional<std::uint8_t> location;
    std::optional<std::uint32_t> pin;
    bool operator==(const Item&) const = default;
};

struct DocFit {
    std::size_t line = 0;
    std::optional<std::int32_t> hull;
    std::optional<std::string> name;
    std::optional<std::int32_t> mode;
    std::vector<Item> items;
    bool operator==(const DocFit&) const = default;
};

using Document = std::vector<DocFit>;

// Reads and resolves a text document; "line {}: {}" errors.
Document read_document(const zav_data::Sde& sde, std::string_view text);
// Brings one fit to canonical form (sections, sorted holds, merged neighbours, racks as runs).
DocFit canonical(const zav_data::Sde& sde, const DocFit& fit);
// Writes fits; `full` writes every name in full, else the shortest that reads back; `blank_lines` puts a
// blank line before each section (a binary document's text has none, so its line numbers are its own).
std::string write_document(const zav_data::Sde& sde, const Document& doc, bool full, bool blank_lines);
// Every fit of `read` against `written` at the same position, ids only; the binary-reading message.
void check_ids(const Document& written, const Document& read);
// The engine Fit of the document's main fit.
zav_dogma_engine::fit::Fit convert(const zav_data::Sde& sde, const Document& doc);
// A Fit as a document of one fit, as written before the read-back.
Document from_fit(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);
// from_fit, written in full, read back with the id check, canonical.
Document canonical_document(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);

std::string save_zav(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);
zav_dogma_engine::fit::Fit load_zav_text(const zav_data::Sde& sde, std::string_view text);

// The binary form: protobuf wire encoding of Document, Fit and Entry.
std::vector<std::uint8_t> encode_binary(const Document& doc);
Document decode_binary(const std::vector<std::uint8_t>& bytes);  // "binary: {}" errors
std::string base64url_encode(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> base64url_decode(std::string_view text);

// Text or binary by the first byte.
zav_dogma_engine::fit::Fit load_zav(const zav_data::Sde& sde, const std::vector<std::uint8_t>& bytes);
std::string save_zav_link(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);
zav_dogma_engine::fit::Fit load_zav_link(const zav_data::Sde& sde, std::string_view link);

}  // namespace zav_format::zav
