/*
 * Turns text pasted from the game's inventory into merged item and blueprint rows, plus lists of
 * the names and lines that gave none. The caller first builds a name index from the static data
 * and the learned Chinese names, then passes it with the paste to the parser. Each readable line
 * goes through a chain of lookups from exact to loose, and its type decides whether it adds to an
 * item or a blueprint. Rows are kept by type id until the last line is read, because stacks and
 * copies of one type become one row. Apart from parsing, missing Chinese blueprint names are
 * fetched in batches, held back by a stored time marker.
 */
#include "inventory/paste_reader.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "inventory/blueprint_merge.hpp"
#include "market/paste_parser.hpp"
#include "market/type_names.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/packaged_volumes.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"
#include "util/stop_signal.hpp"
#include "util/text.hpp"

namespace orvelle::inventory {
namespace {

using staticdata::SdeDb;
using staticdata::TypeInfo;

// The row order decides who owns a key: the index keeps the first type that yields it, so
// published types come before unpublished ones and shorter names before longer. Unpublished types
// get in only when their name holds "Blueprint".
const std::string kIndexTypesSql =
    "SELECT type_id, name, name_cn FROM types WHERE published = 1 OR name LIKE '%Blueprint%'"
    " ORDER BY published DESC, length(name)";
// The LEFT JOIN keeps types that have no meta_types row; their meta group then reads as null.
// Columns are read by position, so a change of order here must be followed in read_static_names.
const std::string kPublishedTypesSql =
    "SELECT t.type_id, t.group_id, t.name, t.name_cn, t.volume, t.portion_size, t.market_group_id, m.meta_group_id"
    " FROM types t LEFT JOIN meta_types m ON m.type_id = t.type_id WHERE t.published = 1";
const std::string kLearnedNamesSql = "SELECT type_id, name_cn FROM type_name_cn WHERE name_cn <> ''";
const std::string kUnnamedBlueprintsSql =
    "SELECT type_id FROM types WHERE name LIKE '%Blueprint%' AND published = 1 AND (name_cn IS NULL OR trim(name_cn) = '')";
const std::string kReadMarkerSql = "SELECT value FROM meta WHERE key = ?1";
const std::string kWriteMarkerSql = "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)";
// Same column order as kPublishedTypesSql, read by position in by_model_code. The text ends inside
// the WHERE clause, so that more conditions and the ORDER BY can be appended.
const std::string kModelCodeSql =
    "SELECT t.type_id, t.group_id, t.name, t.name_cn, t.volume, t.portion_size, t.market_group_id, m.meta_group_id"
    " FROM types t LEFT JOIN meta_types m ON m.type_id = t.type_id"
    " WHERE t.published = 1 AND t.name LIKE ?1 AND t.name LIKE '%Blueprint%'";
constexpr const char* kNotDual = " AND t.name NOT LIKE 'Dual %'";
// An empty ?2 switches the numeral condition off, so one statement serves names with and without a
// Roman numeral. Ordering by name after length makes the pick repeatable when two names are
// equally long.
constexpr const char* kModelCodeTail = " AND (?2 = '' OR t.name LIKE ?2) ORDER BY length(t.name), t.name LIMIT 1";

constexpr std::size_t kNamesMinimum = 20;
constexpr std::size_t kNamesChunk = 1000;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Decided by the name alone, in English without regard to case or in Chinese. A type that passes
// is booked as a blueprint even when its pasted line has no ME, TE or runs.
bool is_blueprint_type(const TypeInfo& t) {
    return contains(util::unicode_lower(t.name), "blueprint") || (t.name_cn && contains(*t.name_cn, "蓝图"));
}

// Looks only at the block U+4E00 to U+9FFF; one such character is enough. add_blueprint uses it to
// tell whether pasted text can stand in as a Chinese name.
bool has_cjk(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = util::next_code_point(text, pos);
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

// Single spaces between the words, none at the ends.
std::string collapse_spaces(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = util::next_code_point(text, pos);
        if (util::is_unicode_space(c)) {
            // A space is only remembered here and written before the next word. Leading spaces are
            // dropped because the output is still empty, trailing ones because no word follows: "
            // a   b " gives "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// The search goes on after each hit in the source text, so inserted text is not searched again.
// The word to replace must not be empty, or the position would never advance; the caller passes
// fixed words.
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string last_word(const std::string& text) {
    auto space = text.rfind(' ');
    return space == std::string::npos ? text : text.substr(space + 1);
}

// Tests the letters, not whether they form a valid numeral, so "XL" and even "mild" pass. Four
// letters are enough for "VIII".
bool is_roman(std::string_view word) {
    return !word.empty() && word.size() <= 4 &&
           std::all_of(word.begin(), word.end(), [](char c) { return contains("IVXLCDMivxlcdm", std::string_view(&c, 1)); });
}

// A last word that names a size or tech level of a product rather than the product.
bool is_variant_suffix(std::string word) {
    while (!word.empty() && word.back() == '.') word.pop_back();
    // M, L, XL and XXL already pass here as Roman letters; the list below adds S, XS and the
    // spelled-out sizes. Final dots are gone by now, so "S." counts as "S".
    if (is_roman(word)) return true;
    std::string upper = word;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* size : {"S", "M", "L", "XS", "XL", "XXL", "SMALL", "MEDIUM", "LARGE"})
        if (upper == size) return true;
    return false;
}

// One pass over the static data: the index keys in their order of precedence (published first, shorter
// English names first), and the published types by exact name for the reader's first lookup.
Result<StaticTypeNames> read_static_names(SdeDb& sde) {
    // Two passes with different scope: the keys also take unpublished blueprints, while the exact
    // names and the type records hold published types only.
    StaticTypeNames names;
    auto conn = sde.connection();
    {
        auto stmt = TRY(conn->cached(kIndexTypesSql));
        names.keys.reserve(100000);
        auto insert = [&](std::string_view text, std::int64_t type_id) {
            auto key = normalize_name_key(text);
            // emplace leaves an existing key alone, which is what turns the row order of the query
            // into precedence. Names made only of punctuation give an empty key and are left out,
            // since they would all collide.
            if (!key.empty()) names.keys.emplace(std::move(key), type_id);
        };
        // A pass over every type: a quit asked meanwhile ends it, as it ends the paste it is made for.
        for (std::size_t row = 0; TRY(stmt->step()); ++row) {
            TRY(util::stop_point(row));
            const std::int64_t id = stmt->i64(0);
            // The Chinese name goes in before the English one of the same row. If both fold to the
            // same key, the second insert changes nothing.
            if (auto cn = stmt->opt_text(2); cn && !util::is_blank(*cn)) insert(*cn, id);
            insert(stmt->text(1), id);
        }
    }
    auto stmt = TRY(conn->cached(kPublishedTypesSql));
    auto note_exact = [&](const std::string& text, std::int64_t id) {
        auto [it, fresh] = names.exact.emplace(text, id);
        // Once two different ids share a name the entry becomes -1 and stays so, because a third
        // id differs from -1 too. A type whose English and Chinese names are equal meets its own
        // id and stays usable.
        if (!fresh && it->second != id) it->second = -1;
    };
    for (std::size_t row = 0; TRY(stmt->step()); ++row) {
        TRY(util::stop_point(row));
        TypeInfo t;
        t.type_id = stmt->i64(0);
        t.group_id = stmt->i64(1);
        t.name = stmt->text(2);
        t.name_cn = stmt->opt_text(3);
        t.volume = staticdata::stored_volume(t.group_id, t.type_id, stmt->f64(4));
        t.portion_size = stmt->i64(5);
        t.market_group_id = stmt->opt_i64(6);
        t.meta_group_id = stmt->opt_i64(7);
        if (!t.name.empty()) note_exact(t.name, t.type_id);
        if (t.name_cn && !t.name_cn->empty()) note_exact(*t.name_cn, t.type_id);
        // The built-in name is filled in after the exact names are noted, so it appears in the
        // record but is not an exact key. Moving this line up would change which names the first
        // lookup can match.
        t.name_cn = staticdata::name_cn_or_builtin(t.type_id, t.name_cn);
        names.published.emplace(t.type_id, std::move(t));
    }
    return names;
}

// find_type_by_name, without a query when exactly one published type carries the name as it stands: the
// lookup puts exact matches first, so that type is its answer.
Result<std::optional<TypeInfo>> find_by_name(SdeDb& sde, const std::string& name, const TypeNameIndex& index) {
    if (index.statics) {
        std::string n(util::trim_unicode(name));
        // The test for a positive id leaves out the -1 of shared names. Those go on to the query
        // below, which has its own rule for choosing between them.
        if (auto it = index.statics->exact.find(n); it != index.statics->exact.end() && it->second > 0) {
            if (auto t = index.statics->published.find(it->second); t != index.statics->published.end())
                return std::optional<TypeInfo>(t->second);
        }
    }
    return staticdata::find_type_by_name(sde, name);
}

// The blueprint that makes a product, with its type info; none when either is missing.
Result<std::optional<TypeInfo>> blueprint_of(SdeDb& sde, std::int64_t product_id) {
    auto blueprint = TRY(staticdata::find_blueprint_for_product(sde, product_id, staticdata::kActivityManufacturing));
    if (!blueprint) return std::optional<TypeInfo>();
    return staticdata::load_type_info(sde, *blueprint);
}

// Step 4: blueprint words at the end of the name stripped, then the product or its blueprint by name.
Result<std::optional<TypeInfo>> by_stripped_suffix(SdeDb& sde, const std::string& name) {
    static const char* const kSuffixes[] = {"blueprint", "bpc", "bpo", "copy", "蓝图", "拷贝"};
    std::string base = name;
    // Each strip restarts the suffix list, so stacked words come off one at a time from the end:
    // "Rifter Blueprint Copy" loses "copy", then "blueprint", and leaves "Rifter". The loop ends
    // after a full round without a match.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const char* suffix : kSuffixes) {
            std::string_view s(suffix);
            if (base.size() < s.size()) continue;
            if (util::unicode_lower(std::string_view(base).substr(base.size() - s.size())) != s) continue;
            base = std::string(util::trim_unicode(std::string_view(base).substr(0, base.size() - s.size())));
            stripped = true;
            break;
        }
    }
    // With nothing stripped, the name is the one the earlier steps have already tried. With
    // nothing left, the paste held only blueprint words and there is no product to look for.
    if (base.empty() || base == name) return std::optional<TypeInfo>();
    // The bare name usually finds the product, whose manufacturing blueprint is then looked up. If
    // it has none, the search goes on with the two spellings that name a blueprint directly.
    for (const std::string& candidate : {base, base + "蓝图", base + " Blueprint"}) {
        auto found = TRY(staticdata::find_type_by_name(sde, candidate));
        if (!found) continue;
        if (is_blueprint_type(*found)) return found;
        auto blueprint = TRY(blueprint_of(sde, found->type_id));
        if (blueprint) return blueprint;
    }
    return std::optional<TypeInfo>();
}

// Step 5: blueprint words anywhere removed; the name, and without a size or tech word, as a product.
Result<std::optional<TypeInfo>> by_cleaned_name(SdeDb& sde, const std::string& name, const TypeNameIndex& index) {
    std::string cleaned = name;
    // The order matters: "拷贝图" must go before "拷贝", or a lone "图" would stay in the name. Each
    // word becomes a space, so that the text on either side does not run together; the doubled
    // spaces are collapsed afterwards.
    for (const char* word : {"Blueprint", "blueprint", "BLUEPRINT", "蓝图", "拷贝图", "拷贝", "BPC", "bpc", "BPO", "bpo"})
        cleaned = replace_all(cleaned, word, " ");
    cleaned = collapse_spaces(cleaned);
    std::vector<std::string> candidates;
    if (!cleaned.empty()) candidates.push_back(cleaned);
    // The shorter name comes second, so a product that carries its size or numeral wins. "Cargo
    // Rig M BPC" is cleaned to "Cargo Rig M" and tried as that, then as "Cargo Rig". A name of one
    // word is never cut.
    if (cleaned.find(' ') != std::string::npos && is_variant_suffix(last_word(cleaned)))
        candidates.emplace_back(util::trim_unicode(std::string_view(cleaned).substr(0, cleaned.rfind(' '))));
    for (const auto& candidate : candidates) {
        std::optional<TypeInfo> product;
        // The index is asked first because its keys ignore case, spaces and punctuation. When it
        // has an id without type info, the candidate is given up rather than looked up by name.
        if (auto id = index.find(normalize_name_key(candidate))) {
            product = TRY(staticdata::load_type_info(sde, *id));
            if (!product) continue;
        } else {
            product = TRY(staticdata::find_type_by_name(sde, candidate));
        }
        if (!product) continue;
        auto blueprint = TRY(blueprint_of(sde, product->type_id));
        if (blueprint) return blueprint;
    }
    return std::optional<TypeInfo>();
}

// Step 6: a model code such as "125mm" before Chinese text: the published blueprint with the shortest name
// that starts with the code.
Result<std::optional<TypeInfo>> by_model_code(SdeDb& sde, const std::string& name) {
    // The code is the leading run of ASCII letters, digits, "-" and ".", so it ends at the first
    // space or Chinese character: "125mm机炮蓝图" gives "125mm". None of these characters is a LIKE
    // wildcard, so the code can go into the pattern as it is.
    std::size_t end = 0;
    while (end < name.size() && (std::isalnum(static_cast<unsigned char>(name[end])) || name[end] == '-' || name[end] == '.'))
        ++end;
    std::string code = name.substr(0, end);
    // Without a digit the run is an ordinary word, and as a prefix it would match unrelated
    // blueprints. A single character is refused for the same reason.
    if (code.size() < 2 || std::none_of(code.begin(), code.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::optional<TypeInfo>();
    std::string roman;
    {
        // The last word after Unicode white space (the whole name when it has no space).
        std::size_t pos = 0, word_start = 0;
        std::string_view view(name);
        while (pos < view.size()) {
            char32_t c = util::next_code_point(view, pos);
            if (util::is_unicode_space(c)) word_start = pos;
        }
        std::string word(view.substr(word_start));
        // Only a numeral that ends the pasted name counts. "125mm机炮蓝图 II" gives "II" and so the
        // pattern "% II Blueprint"; with no numeral there, the shortest name is taken whatever its
        // tech level.
        if (is_roman(word)) {
            roman = word;
            std::transform(roman.begin(), roman.end(), roman.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
    }
    const bool dual = contains(name, "双联") || contains(util::unicode_lower(name), "dual");
    std::string sql = kModelCodeSql;
    if (!dual) sql += kNotDual;
    sql += kModelCodeTail;

    auto db = sde.connection();
    auto stmt = TRY(db->cached(sql));
    stmt->bind(1, code + "%").bind(2, roman.empty() ? std::string() : "% " + roman + " Blueprint");
    auto found = TRY(stmt->step());
    if (!found) return std::optional<TypeInfo>();
    TypeInfo t;
    t.type_id = stmt->i64(0);
    t.group_id = stmt->i64(1);
    t.name = stmt->text(2);
    t.name_cn = staticdata::name_cn_or_builtin(t.type_id, stmt->opt_text(3));
    t.volume = staticdata::stored_volume(t.group_id, t.type_id, stmt->f64(4));
    t.portion_size = stmt->i64(5);
    t.market_group_id = stmt->opt_i64(6);
    t.meta_group_id = stmt->opt_i64(7);
    return std::optional<TypeInfo>(std::move(t));
}

// Steps 1 to 6 for one pasted name; they read nothing of the line but its name.
Result<std::optional<TypeInfo>> resolve_name(SdeDb& sde, const std::string& name, const TypeNameIndex& index) {
    // The order goes from strict to loose, and the first answer wins. An exact name must come
    // before the folded key, since two different names can fold to the same key.
    if (auto found = TRY(find_by_name(sde, name, index))) return std::optional<TypeInfo>(std::move(found));
    if (!index.empty()) {
        if (auto id = index.find(normalize_name_key(name))) {
            // A failed load is not passed on: an error or a missing record here just lets the
            // looser steps have their turn, unlike the other lookups, whose errors end the paste.
            auto loaded = staticdata::load_type_info(sde, *id);
            if (loaded && *loaded) return loaded;
        }
    }
    // The steps below turn a product name into its blueprint. Names without a blueprint word stop
    // here, so an unknown plain item is reported as unmatched instead of becoming a blueprint.
    if (!market::is_blueprint_word(name)) return std::optional<TypeInfo>();
    if (auto found = TRY(by_stripped_suffix(sde, name))) return std::optional<TypeInfo>(std::move(found));
    if (auto found = TRY(by_cleaned_name(sde, name, index))) return std::optional<TypeInfo>(std::move(found));
    return by_model_code(sde, name);
}

// What the lines of one blueprint type have gathered so far. The parts stay apart until finish,
// because the merge needs to see them all together.
struct BlueprintEntry {
    std::string name;
    std::optional<std::string> name_cn;
    std::vector<BlueprintRecord> parts;  // one per pasted line, merged when the paste is done
    std::vector<std::int64_t> lines;     // their line numbers in the paste
};

// Running totals for one item type. The sums alone cannot tell whether the stacks had different
// unit sizes, so those are kept beside them.
struct ItemEntry {
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    double volume = 0;
    bool is_compressed = false;
    std::vector<double> unit_volumes;  // each distinct one once, in paste order
};

// Two reported unit volumes name the same size when they differ only by the rounding of the printed stack.
bool same_size(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// "第 1、3、4 行"
std::string line_numbers(const std::vector<std::int64_t>& lines) {
    std::string text = "第 ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += "、";
        text += std::to_string(lines[i]);
    }
    return text + " 行";
}

constexpr const char* kNoSuchName = "名称未匹配到任何物品或蓝图";
constexpr const char* kNoBlueprint = "带 ME / TE，但这件物品没有可制造它的蓝图";

// Serves one paste: add is called for each line in order, then finish once, which moves the
// gathered lists out and leaves the reader spent. It keeps references to the static data and the
// index, so both must outlive it.
class Reader {
public:
    Reader(SdeDb& sde, const TypeNameIndex& index) : sde_(sde), index_(index) {}

    Result<void> add(const market::PasteSourceLine& source) {
        // Lines the parser refused already carry their reason and go straight to the unread list.
        // An error returned from this method means a lookup failed, not that a line was bad.
        if (!source.line) {
            unread_.push_back({source.number, source.text, source.reason});
            return {};
        }
        const market::PasteLine& line = *source.line;
        auto resolved = TRY(resolve(line.name));
        if (!resolved) {
            add_unmatched(source, line.me || line.te || market::is_blueprint_word(line.name), kNoSuchName);
            return {};
        }
        const TypeInfo& t = *resolved;
        // This test comes before the ME and TE one, because a line that already names a blueprint
        // must not be looked up as a product.
        if (is_blueprint_type(t)) return add_blueprint(source.number, line, t);
        if (line.me || line.te) {
            auto blueprint = TRY(blueprint_of(sde_, t.type_id));
            // ME or TE names a blueprint; a product nobody makes is reported, not silently dropped.
            if (!blueprint) {
                add_unmatched(source, true, kNoBlueprint);
                return {};
            }
            return add_blueprint(source.number, line, *blueprint);
        }
        add_item(line, t);
        return {};
    }

    ParsedInventory finish(std::int64_t parsed_lines) && {
        ParsedInventory out;
        out.parsed_lines = parsed_lines;
        // The map is ordered by type id, so the rows come out in that order and not in paste
        // order. The same holds for the blueprints below.
        for (auto& [id, e] : items_) {
            out.item_records.push_back({id, e.quantity, e.volume, e.is_compressed});
            // The unit volume is an average over all stacks, with the divisor held at 1 or more so
            // that a quantity of 0 does not divide by zero. One unit of 100 and two of 10 give 120
            // / 3 = 40, while unit_volumes keeps 100 and 10.
            ParsedInventoryLine line{.type_id = id, .name = e.name, .name_cn = e.name_cn, .quantity = e.quantity,
                                     .unit_volume = e.volume / static_cast<double>(std::max<std::int64_t>(e.quantity, 1)),
                                     .total_volume = e.volume, .is_compressed = e.is_compressed};
            line.raw_name = e.name_cn ? *e.name_cn : e.name;
            line.unit_volumes = std::move(e.unit_volumes);
            out.items.push_back(std::move(line));
            out.total_quantity = util::saturating_add(out.total_quantity, e.quantity);
            out.total_volume += e.volume;
        }
        // Quantity and runs come from the merged record, not from the sum of the pasted lines, so
        // the total counts what the row keeps. Blueprints add nothing to the total volume.
        for (auto& [id, e] : blueprints_) {
            const auto merge = merge_blueprint_parts(id, e.parts);
            const BlueprintRecord& r = merge.row;
            out.blueprint_records.push_back(r);
            ParsedInventoryLine line{.type_id = id, .name = e.name, .name_cn = e.name_cn, .quantity = r.quantity,
                                     .is_blueprint = true, .me = r.me, .te = r.te, .runs = r.remaining_runs,
                                     .max_runs = r.max_runs};
            line.raw_name = e.name_cn ? *e.name_cn : e.name;
            // A single line has nothing to explain, so the note is written only when several lines
            // went into the row.
            if (e.lines.size() > 1) line.merge_note = line_numbers(e.lines) + "合并为一行：" + merge_outcome(merge);
            line.dropped_copies = merge.dropped_copies();
            out.blueprints.push_back(std::move(line));
            out.total_quantity = util::saturating_add(out.total_quantity, r.quantity);
        }
        out.unmatched = std::move(unmatched_);
        out.unread = std::move(unread_);
        return out;
    }

private:
    // A paste repeats names (one line per stack); each name is resolved once per call.
    Result<std::optional<TypeInfo>> resolve(const std::string& name) {
        if (auto it = resolved_.find(name); it != resolved_.end()) return it->second;
        auto found = TRY(resolve_name(sde_, name, index_));
        // A miss is stored as well, so an unknown name repeated on many lines runs the whole chain
        // once. Errors return before this point and are not remembered.
        resolved_.emplace(name, found);
        return found;
    }

    Result<void> add_blueprint(std::int64_t number, const market::PasteLine& line, const TypeInfo& found) {
        auto loaded = TRY(staticdata::load_type_info(sde_, found.type_id));
        const TypeInfo& b = loaded ? *loaded : found;
        // The type's own Chinese name comes first; the pasted text stands in only if it holds
        // Chinese characters. An English paste thus leaves the name open for a later line of the
        // same type to fill.
        std::optional<std::string> name_cn;
        if (b.name_cn && !util::is_blank(*b.name_cn)) name_cn = b.name_cn;
        else if (has_cjk(line.name)) name_cn = line.name;
        // -1 marks an original and also covers lines that give no runs. It is kept out of the
        // multiplication below, where -1 times 3 would become -3 and lose its meaning; a line of 3
        // copies with 10 runs each stores 30.
        const std::int64_t runs = line.is_blueprint && line.runs >= 0 ? line.runs : -1;

        auto [it, fresh] = blueprints_.try_emplace(b.type_id);
        BlueprintEntry& e = it->second;
        if (fresh) e.name = b.name;
        if (!e.name_cn) e.name_cn = name_cn;
        // At least one: the paste reader refuses a count of 0 with its reason.
        const std::int64_t count = line.quantity;
        // A line of several copies gives the runs of each: the part holds them all.
        e.parts.push_back({.type_id = b.type_id, .quantity = count, .me = line.me, .te = line.te,
                           .remaining_runs = runs == -1 ? -1 : util::saturating_mul(runs, count),
                           .is_original = runs == -1, .max_runs = line.max_runs});
        // Grows together with the parts, one number for each, so its size tells finish whether
        // lines were merged.
        e.lines.push_back(number);
        return {};
    }

    void add_item(const market::PasteLine& line, const TypeInfo& t) {
        // Either name or the group is enough, and below one compressed line marks the whole row.
        bool compressed = is_compressed_name(t.name, t.group_id) || (t.name_cn && is_compressed_name(*t.name_cn, t.group_id));
        const std::int64_t quantity = line.quantity;
        // The volume printed on the line wins, as it shows the size the stack really has. Without
        // one, 5 units of a type of 0.5 count as 2.5.
        const double volume = line.volume > 0 ? line.volume : t.volume * static_cast<double>(quantity);
        auto [it, fresh] = items_.try_emplace(t.type_id);
        ItemEntry& e = it->second;
        if (fresh) {
            e.name = t.name;
            e.name_cn = t.name_cn;
        }
        e.quantity = util::saturating_add(e.quantity, quantity);
        e.volume += volume;
        e.is_compressed = e.is_compressed || compressed;
        // A quantity of 0 has no unit size, and dividing by it would put a meaningless value in
        // the list.
        if (quantity > 0) {
            const double unit = volume / static_cast<double>(quantity);
            if (std::none_of(e.unit_volumes.begin(), e.unit_volumes.end(), [&](double u) { return same_size(u, unit); }))
                e.unit_volumes.push_back(unit);
        }
    }

    void add_unmatched(const market::PasteSourceLine& source, bool hint, const char* reason) {
        const market::PasteLine& line = *source.line;
        // Written before the duplicate check, so the unread list has every failing line while the
        // unmatched list has each name once, with the quantity and hint of its first line.
        unread_.push_back({source.number, source.text, reason});
        for (const auto& u : unmatched_)
            if (u.name == line.name) return;
        unmatched_.push_back({line.name, std::max<std::int64_t>(line.quantity, 0), hint});
    }

    SdeDb& sde_;
    const TypeNameIndex& index_;
    std::unordered_map<std::string, std::optional<TypeInfo>> resolved_;
    std::map<std::int64_t, ItemEntry> items_;
    std::map<std::int64_t, BlueprintEntry> blueprints_;
    std::vector<UnmatchedPasteLine> unmatched_;
    std::vector<UnreadPasteLine> unread_;
};

// The marker's Unix seconds, or none when it is missing or not a decimal integer.
std::optional<std::int64_t> marker_seconds(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Text after the digits, as in "12a", and values too large for 64 bits both count as no
    // marker.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

void to_json(Json& j, const ParsedInventoryLine& l) {
    j = Json::object();
    j["type_id"] = l.type_id;
    j["name"] = l.name;
    // Absent values are written as null instead of being left out, so the record has the same keys
    // for each row.
    j["name_cn"] = l.name_cn ? Json(*l.name_cn) : Json(nullptr);
    j["quantity"] = l.quantity;
    j["unit_volume"] = l.unit_volume;
    j["total_volume"] = l.total_volume;
    j["is_compressed"] = l.is_compressed;
    j["is_blueprint"] = l.is_blueprint;
    j["me"] = l.me ? Json(*l.me) : Json(nullptr);
    j["te"] = l.te ? Json(*l.te) : Json(nullptr);
    j["runs"] = l.runs ? Json(*l.runs) : Json(nullptr);
    j["max_runs"] = l.max_runs ? Json(*l.max_runs) : Json(nullptr);
    j["matched"] = l.matched;
    j["raw_name"] = l.raw_name;
    j["merge_note"] = l.merge_note ? Json(*l.merge_note) : Json(nullptr);
    j["unit_volumes"] = l.unit_volumes;
}

void to_json(Json& j, const UnmatchedPasteLine& l) {
    j = Json{{"name", l.name}, {"quantity", l.quantity}, {"is_blueprint_hint", l.is_blueprint_hint}};
}

void to_json(Json& j, const UnreadPasteLine& l) {
    j = Json{{"line", l.line}, {"text", l.text}, {"reason", l.reason}};
}

// The nested lists are written through the to_json overloads above, so a field added to a line
// type must be added there to reach the preview.
Json preview_json(const ParsedInventory& p) {
    Json j = Json::object();
    j["parsed_lines"] = p.parsed_lines;
    j["items"] = p.items;
    j["blueprints"] = p.blueprints;
    j["unmatched"] = p.unmatched;
    j["unread"] = p.unread;
    j["total_quantity"] = p.total_quantity;
    j["total_volume"] = p.total_volume;
    // The parser leaves both counts of existing rows at 0; they have to be set before this call to
    // show anything else.
    j["existing_items"] = p.existing_items;
    j["existing_blueprints"] = p.existing_blueprints;
    return j;
}

// Index keys and lookups must both go through this function, or they stop meeting. "125mm Gatling
// AutoCannon I" becomes "125mmgatlingautocannoni", so names that differ only in spaces, case or
// punctuation share a key.
std::string normalize_name_key(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = util::next_code_point(text, pos);
        // The full-width forms lie a fixed distance above ASCII: U+FF21 minus 0xFEE0 is 0x41, the
        // letter A. Folding comes first so that the ASCII branch below handles them too; the wide
        // space is then dropped like an ordinary one.
        if (c == 0x3000) c = U' ';
        else if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
        if (c < 0x80) {
            if (std::isalnum(static_cast<int>(c))) key += static_cast<char>(std::tolower(static_cast<int>(c)));
            continue;
        }
        const auto cp = static_cast<UChar32>(c);
        // Chinese characters count as alphabetic and stay. Other characters stay if they have a
        // numeric type; punctuation and symbols have neither property and are dropped.
        if (!u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) && u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            continue;
        auto piece = text.substr(start, pos - start);
        if (u_hasBinaryProperty(cp, UCHAR_CHANGES_WHEN_LOWERCASED)) key += util::unicode_lower(piece);
        else key.append(piece);
    }
    return key;
}

bool is_compressed_name(std::string_view text, std::int64_t group_id) {
    // The group alone is enough, whatever the name says, so the result can be true for a text
    // without either word.
    return contains(util::ascii_lower(text), "compressed") || group_id == 4168 || contains(text, "压缩");
}

std::optional<std::int64_t> TypeNameIndex::find(const std::string& key) const {
    if (statics) {
        if (auto it = statics->keys.find(key); it != statics->keys.end()) return it->second;
    }
    if (auto it = learned.find(key); it != learned.end()) return it->second;
    return std::nullopt;
}

Result<TypeNameIndex> build_type_name_index(SdeDb& sde, state::CacheDb& db) {
    TypeNameIndex index;
    // The only step whose failure is returned. From here on the index is usable, and each problem
    // with the learned names ends in returning what has been gathered.
    index.statics = TRY(sde.derived<StaticTypeNames>("inventory.type_names", [&] { return read_static_names(sde); }));
    // Learned names only add keys the static data left free; failing to read them costs only the extra keys.
    auto conn = db.lock();
    auto stmt = conn->cached(kLearnedNamesSql);
    if (!stmt) return index;
    for (;;) {
        auto more = (*stmt)->step();
        if (!more || !*more) break;
        if ((*stmt)->is_null(1)) continue;
        auto key = normalize_name_key((*stmt)->text(1));
        // Keys the static data already has are skipped here, which keeps the two maps apart. Among
        // the learned names themselves the first row to give a key keeps it.
        if (key.empty() || index.statics->keys.contains(key)) continue;
        index.learned.emplace(std::move(key), (*stmt)->i64(0));
    }
    return index;
}

Result<void> ensure_blueprint_names_zh(state::AppState& state, SdeDb& sde) {
    auto db = TRY(state::open_current_cache(state));
    // The ids are copied out in a scope of their own, so the connection and its statement are let
    // go before any network request.
    std::vector<std::int64_t> ids;
    {
        auto conn = sde.connection();
        auto stmt = TRY(conn->cached(kUnnamedBlueprintsSql));
        while (TRY(stmt->step())) ids.push_back(stmt->i64(0));
    }
    if (ids.empty()) return {};
    auto known = TRY(market::load_type_names_cn(*db, ids));
    std::vector<std::int64_t> missing;
    // Names learned earlier are taken off first, so the minimum below counts what is really still
    // unknown.
    for (auto id : ids)
        if (!known.contains(id)) missing.push_back(id);
    if (missing.size() < kNamesMinimum) return {};

    const std::int64_t now = state.clock.now_unix();
    {
        auto conn = db->lock();
        auto stmt = TRY(conn->cached(kReadMarkerSql));
        stmt->bind(1, kNamesTryMarker);
        if (TRY(stmt->step())) {
            // With a last try at 1000 and now at 20000, the 19000 seconds passed are under 21600
            // and nothing is fetched. A marker that cannot be read counts as none, so the fetch
            // goes ahead and overwrites it.
            if (auto last = marker_seconds(stmt->text(0)); last && now - *last < kNamesRetrySeconds) return {};
        }
    }
    {
        // Written before the first request, so a failing service is asked again only after the wait.
        auto conn = db->lock();
        // A failed write does not stop the fetch; it only means that the next call may ask again
        // without waiting.
        if (auto stmt = conn->cached(kWriteMarkerSql)) {
            (*stmt)->bind(1, kNamesTryMarker).bind(2, std::to_string(now));
            (void)(*stmt)->run();
        }
    }
    // 2500 missing ids make requests of 1000, 1000 and 500; the min keeps the last slice within
    // the list.
    for (std::size_t start = 0; start < missing.size(); start += kNamesChunk) {
        std::vector<std::int64_t> chunk(missing.begin() + static_cast<std::ptrdiff_t>(start),
                                        missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), start + kNamesChunk)));
        auto names = market::fetch_names_zh(state.esi, chunk);
        // The first failed request ends the round, while batches already stored stay. The rest
        // waits until the marker has run out.
        if (!names) break;
        (void)market::store_type_names_cn(*db, *names, now);
    }
    return {};
}

Result<ParsedInventory> parse_inventory_paste(SdeDb& sde, std::string_view text, const TypeNameIndex& index) {
    const auto sources = market::read_paste_lines(text);
    Reader reader(sde, index);
    std::int64_t parsed_lines = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // A long paste is no reason to hold up the program's leaving, or to go on for a page that went away.
        TRY(util::stop_point(i));
        // Counts the lines the parser could read, including those whose name later matches
        // nothing, so it can be larger than the number of lines that gave a row.
        if (sources[i].line) ++parsed_lines;
        TRY(reader.add(sources[i]));
    }
    // finish can be called only on an rvalue, which makes it plain at the call that the reader is
    // used up.
    return std::move(reader).finish(parsed_lines);
}

}  // namespace orvelle::inventory
