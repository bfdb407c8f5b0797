/*
 * Turns an SQLite export and a folder of tab-separated tables into two FlatBuffers files, sde.dat
 * and names.dat. write_engine_files first loads attributes, effects and types into maps keyed by
 * id, then lays the tables' derived entries, modifiers and rules over them. That order is needed,
 * since later tables refer to names and ids loaded earlier. The maps are then serialised in
 * ascending id order, children before the rows that point to them, and write_file stores each
 * finished buffer. Problems found in the tables are thrown as exceptions and end the run.
 */
#include "writer.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "eve_generated.h"
#include "fold.hpp"
#include "names_generated.h"

namespace zav_write {
namespace fb = zav_data::fb;
namespace {

// Stored in sde.dat only; names.dat carries the build number and release date but not this.
constexpr std::uint32_t kMajorVersion = 13;

// Owns the connection and closes it when destroyed, so hand it on by reference: a copy would close
// the same handle twice.
class Db {
public:
    explicit Db(const std::filesystem::path& path) {
        // Read-only mode also makes a missing file an error, where the default mode would create
        // an empty database.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.string());
    }
    ~Db() { sqlite3_close(db_); }
    // Calls row(stmt) for every row of `sql`.
    template <typename F>
    void each(const char* sql, F&& row) {
        sqlite3_stmt* stmt = nullptr;
        // Preparing fails when a table or column is absent, so an input with another schema stops
        // here with SQLite's own message.
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("engine input: ") + sqlite3_errmsg(db_));
        while (sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
        sqlite3_finalize(stmt);
    }

private:
    sqlite3* db_ = nullptr;
};

// SQLite converts NULL to 0 in both numeric readers, so an empty column cannot be told from a
// zero.
int i32(sqlite3_stmt* s, int c) { return sqlite3_column_int(s, c); }
double f64(sqlite3_stmt* s, int c) { return sqlite3_column_double(s, c); }
// SQLite's pointer lasts only until the statement moves on, hence the copy into a string. NULL
// becomes an empty text.
std::string text(sqlite3_stmt* s, int c) {
    const auto* t = sqlite3_column_text(s, c);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// Returns the rows of a tab-separated file as cells of text, skipping empty lines and those that
// start with '#'. Rows may differ in length, so callers check the size before indexing.
std::vector<std::vector<std::string>> read_table(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        // An empty cell between tabs is kept, but one at the very end is lost: "a", tab, "b", tab
        // gives two cells. A last column that may be blank therefore needs a placeholder, as "-"
        // is for the cap of a derived attribute.
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return rows;
}

// The last argument only words the error, as in: unknown func "X".
int code_of(const std::string& name, const std::map<std::string, int>& codes, const std::string& what) {
    auto it = codes.find(name);
    if (it == codes.end()) throw std::runtime_error("unknown " + what + " \"" + name + "\"");
    return it->second;
}

// These three maps turn the tables' spellings into the numbers stored in a modifier. The
// database's own modifiers are copied as numbers into the same fields, so both sources must share
// one numbering.
const std::map<std::string, int> kDomains = {{"ItemID", 0}, {"ShipID", 1}, {"CharID", 2}, {"OtherID", 3},
                                             {"StructureID", 4}, {"Target", 5}, {"TargetID", 6}};
const std::map<std::string, int> kFuncs = {{"ItemModifier", 0}, {"LocationGroupModifier", 1}, {"LocationModifier", 2},
                                           {"LocationRequiredSkillModifier", 3}, {"OwnerRequiredSkillModifier", 4},
                                           {"EffectStopper", 5}};
// PreAssign is negative, which is why operations are stored as a signed byte while domains and
// funcs are unsigned.
const std::map<std::string, int> kOperations = {{"PreAssign", -1}, {"PreMul", 0}, {"PreDiv", 1}, {"ModAdd", 2},
                                                {"ModSub", 3}, {"PostMul", 4}, {"PostDiv", 5}, {"PostPercent", 6},
                                                {"PostAssign", 7}};

// Filled by position from the query's columns and from the derived table, so a new or moved member
// means changing both initialisers.
struct Attribute {
    int id;
    std::string name, display_name;
    float default_value;
    bool high_is_good, stackable, published;
    int unit_id, min_attribute_id, max_attribute_id, category_id, icon_id;
};

// Everything after the category has a default, so a derived effect can be made from its first four
// values alone.
struct Effect {
    int id;
    std::string name, display_name;
    int category;
    bool flags[8] = {};  // published … disallow_auto_repeat, in file order
    // Same order as the seven attribute columns of the effects query, from discharge to tracking
    // speed; they are handed on by index when the effect is written.
    int attribute_ids[7] = {};
    int icon_id = 0;
    std::vector<fb::DogmaModifier> modifiers;
};

// The three containers at the end start empty and are filled by later passes over the database and
// the tables.
struct TypeRow {
    int id, group_id, category_id;
    std::string name;
    bool published;
    int faction_id, market_group_id, meta_group_id, race_id;
    float capacity, mass, radius, volume;
    std::vector<fb::TypeDogmaAttribute> attributes;
    // Being a map, it holds an effect once per type and hands the effects out in id order.
    std::map<int, bool> effects;  // effect id → is_default
    std::vector<int> modes;
};

// Writes beside the target under a ".tmp" name and then renames, so a failed write leaves the
// previous file in place under its real name.
void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        // The stream lives in its own block because it must be closed before the rename: bytes
        // still buffered would be missing, and Windows does not rename a file held open this way.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

}  // namespace

// Returns the counts that main prints. All of sde.dat is built in memory before the output folder
// is touched, so a bad table throws while the earlier files still stand.
Counts write_engine_files(const std::filesystem::path& input_db, const std::filesystem::path& tables_dir,
                          const std::filesystem::path& out_dir) {
    Db db(input_db);
    std::uint32_t build_number = 0;
    std::string release_date;
    // Other keys are ignored; a missing one leaves build number 0 or an empty date, without an
    // error.
    db.each("SELECT key, value FROM meta", [&](sqlite3_stmt* s) {
        if (text(s, 0) == "build_number") build_number = static_cast<std::uint32_t>(std::stoul(text(s, 1)));
        if (text(s, 0) == "release_date") release_date = text(s, 1);
    });

    // Attributes: the export's, then ours (negative ids).
    std::map<int, Attribute> attributes;
    db.each("SELECT attribute_id, name, display_name, default_value, high_is_good, stackable, published, unit_id, "
            "min_attribute_id, max_attribute_id, category_id, icon_id FROM attributes",
            [&](sqlite3_stmt* s) {
                // The columns must stay in the order of Attribute's members, as the braces fill
                // them by position.
                attributes[i32(s, 0)] = {i32(s, 0), text(s, 1), text(s, 2), static_cast<float>(f64(s, 3)), i32(s, 4) != 0,
                                         i32(s, 5) != 0, i32(s, 6) != 0, i32(s, 7), i32(s, 8), i32(s, 9), i32(s, 10), i32(s, 11)};
            });
    std::unordered_map<std::string, int> attribute_ids;
    // emplace keeps the first entry, so among exported attributes with the same name the lowest id
    // wins.
    for (const auto& [id, a] : attributes) attribute_ids.emplace(a.name, id);
    std::vector<std::pair<int, std::string>> pending_max;  // derived attribute → the attribute that caps it
    for (const auto& row : read_table(tables_dir / "derived_attributes.tsv")) {
        // The cells are id, name, display name, default, high_is_good, stackable, unit and the
        // name of the capping attribute.
        if (row.size() < 8) throw std::runtime_error("derived_attributes.tsv: short row");
        int id = std::stoi(row[0]);
        // Negative ids keep derived entries from clashing with the export's; a repeated id is
        // refused too, so no row silently replaces another.
        if (id >= 0 || attributes.count(id)) throw std::runtime_error("derived attribute id " + row[0] + " taken or not negative");
        // Derived attributes are marked unpublished and have no minimum, category or icon.
        attributes[id] = {id, row[1], row[2], std::stof(row[3]), row[4] == "1", row[5] == "1", false, std::stoi(row[6]), 0, 0, 0, 0};
        // Plain assignment, unlike the emplace above: a derived attribute that reuses an exported
        // name takes that name over for every later lookup.
        attribute_ids[row[1]] = id;
        if (row[7] != "-") pending_max.emplace_back(id, row[7]);
    }
    // Usable only once both sources are loaded. An unknown name throws, so a typing error in a
    // table ends the run instead of becoming id 0.
    auto attribute_named = [&](const std::string& name) {
        auto it = attribute_ids.find(name);
        if (it == attribute_ids.end()) throw std::runtime_error("unknown attribute \"" + name + "\"");
        return it->second;
    };
    // Done after the whole table is read, because a cap may be named before the row that defines
    // it.
    for (const auto& [id, cap] : pending_max) attributes[id].max_attribute_id = attribute_named(cap);

    std::map<int, Effect> effects;
    db.each("SELECT effect_id, name, display_name, effect_category, published, electronic_chance, is_assistance, "
            "is_offensive, is_warp_safe, propulsion_chance, range_chance, disallow_auto_repeat, discharge_attribute_id, "
            "duration_attribute_id, falloff_attribute_id, fitting_usage_chance_attribute_id, range_attribute_id, "
            "resistance_attribute_id, tracking_speed_attribute_id, icon_id FROM effects",
            [&](sqlite3_stmt* s) {
                Effect e{i32(s, 0), text(s, 1), text(s, 2), i32(s, 3)};
                // Columns 4 to 11 are the flags, 12 to 18 the attribute ids and 19 the icon;
                // adding a column to the query shifts these offsets.
                for (int k = 0; k < 8; ++k) e.flags[k] = i32(s, 4 + k) != 0;
                for (int k = 0; k < 7; ++k) e.attribute_ids[k] = i32(s, 12 + k);
                e.icon_id = i32(s, 19);
                effects[e.id] = std::move(e);
            });
    // Sorting by position keeps the modifiers of an effect in the export's order, since they are
    // appended as they arrive.
    db.each("SELECT effect_id, domain, func, operation, modified_attribute_id, modifying_attribute_id, group_id, skill_id "
            "FROM effect_modifiers ORDER BY effect_id, position",
            [&](sqlite3_stmt* s) {
                auto it = effects.find(i32(s, 0));
                // A modifier of an effect that was not exported is dropped, whereas the tables
                // below treat an unknown effect as an error.
                if (it == effects.end()) return;
                it->second.modifiers.emplace_back(static_cast<std::uint8_t>(i32(s, 1)), static_cast<std::uint8_t>(i32(s, 2)),
                                                  static_cast<std::int8_t>(i32(s, 3)), i32(s, 4), i32(s, 5), i32(s, 6), i32(s, 7));
            });
    std::unordered_map<std::string, int> effect_ids;
    // Filled before the derived effects are added, so names find exported effects only. The tables
    // have to refer to a derived effect by its negative id.
    for (const auto& [id, e] : effects) effect_ids.emplace(e.name, id);
    for (const auto& row : read_table(tables_dir / "effect_categories.tsv")) {
        if (row.size() < 2) throw std::runtime_error("effect_categories.tsv: short row");
        auto it = effect_ids.find(row[0]);
        if (it == effect_ids.end()) throw std::runtime_error("unknown effect \"" + row[0] + "\"");
        // Replaces the exported category; derived effects come later and bring their own.
        effects[it->second].category = std::stoi(row[1]);
    }
    for (const auto& row : read_table(tables_dir / "derived_effects.tsv")) {
        if (row.size() < 3) throw std::runtime_error("derived_effects.tsv: short row");
        int id = std::stoi(row[0]);
        if (id >= 0 || effects.count(id)) throw std::runtime_error("derived effect id " + row[0] + " taken or not negative");
        // The one name serves as display name too, while flags, attribute ids and icon stay at
        // their zero defaults.
        Effect e{id, row[1], row[1], std::stoi(row[2])};
        effects[id] = std::move(e);
    }
    for (const auto& row : read_table(tables_dir / "derived_modifiers.tsv")) {
        if (row.size() < 8) throw std::runtime_error("derived_modifiers.tsv: short row");
        int effect_id;
        // The first character decides: "-12" or "16" is read as an id, anything else as a name. An
        // effect whose name starts with a digit can therefore be given only by id. The cast is
        // needed because isdigit is undefined for negative char values.
        if (!row[0].empty() && (row[0][0] == '-' || std::isdigit(static_cast<unsigned char>(row[0][0])))) {
            effect_id = std::stoi(row[0]);
        } else {
            auto it = effect_ids.find(row[0]);
            if (it == effect_ids.end()) throw std::runtime_error("unknown effect \"" + row[0] + "\"");
            effect_id = it->second;
        }
        auto it = effects.find(effect_id);
        // An id typed as a number has not been checked yet at this point.
        if (it == effects.end()) throw std::runtime_error("unknown effect id " + row[0]);
        // Appended after the exported modifiers, so those of an existing effect keep their places.
        it->second.modifiers.emplace_back(static_cast<std::uint8_t>(code_of(row[1], kDomains, "domain")),
                                          static_cast<std::uint8_t>(code_of(row[2], kFuncs, "func")),
                                          static_cast<std::int8_t>(code_of(row[3], kOperations, "operation")),
                                          attribute_named(row[4]), attribute_named(row[5]), std::stoi(row[6]), std::stoi(row[7]));
    }

    // Types with their dogma.
    std::map<int, TypeRow> types;
    db.each("SELECT type_id, group_id, category_id, name, published, faction_id, market_group_id, meta_group_id, race_id, "
            "capacity, mass, radius, volume FROM types",
            [&](sqlite3_stmt* s) {
                // The three empty braces stand for the attributes, effects and modes that follow.
                types[i32(s, 0)] = {i32(s, 0), i32(s, 1), i32(s, 2), text(s, 3), i32(s, 4) != 0, i32(s, 5), i32(s, 6),
                                    i32(s, 7), i32(s, 8), static_cast<float>(f64(s, 9)), static_cast<float>(f64(s, 10)),
                                    static_cast<float>(f64(s, 11)), static_cast<float>(f64(s, 12)), {}, {}, {}};
            });
    db.each("SELECT type_id, attribute_id, value FROM type_attributes ORDER BY type_id, attribute_id", [&](sqlite3_stmt* s) {
        auto it = types.find(i32(s, 0));
        // Rows for a type missing from the types table are skipped; the same goes for effects
        // below.
        if (it != types.end()) it->second.attributes.emplace_back(i32(s, 1), static_cast<float>(f64(s, 2)));
    });
    db.each("SELECT type_id, effect_id, is_default FROM type_effects", [&](sqlite3_stmt* s) {
        auto it = types.find(i32(s, 0));
        if (it != types.end()) it->second.effects[i32(s, 1)] = i32(s, 2) != 0;
    });
    // Rules: every condition of a row must hold; a type gets the effect when one of its rows holds.
    for (const auto& row : read_table(tables_dir / "derived_rules.tsv")) {
        if (row.size() < 2) throw std::runtime_error("derived_rules.tsv: short row");
        int effect_id = std::stoi(row[0]);
        // A rule may hand out only derived effects, and these must already be defined.
        if (!effects.count(effect_id) || effect_id >= 0) throw std::runtime_error("rule for unknown derived effect " + row[0]);
        struct Condition {
            std::string kind;
            int value;
        };
        std::vector<Condition> conditions;
        std::stringstream ss(row[1]);
        std::string part;
        // "category=6&group=25" gives two conditions, (category, 6) and (group, 25). The text is
        // split at the first '=' of each part, and a part without one is an error.
        while (std::getline(ss, part, '&')) {
            auto eq = part.find('=');
            if (eq == std::string::npos) throw std::runtime_error("derived_rules.tsv: condition without '=': " + part);
            std::string kind = part.substr(0, eq), value = part.substr(eq + 1);
            if (kind == "attribute") {
                // Names are resolved once here, so the loop over all types compares plain numbers.
                conditions.push_back({kind, attribute_named(value)});
            } else if (kind == "effect") {
                auto it = effect_ids.find(value);
                if (it == effect_ids.end()) throw std::runtime_error("unknown effect \"" + value + "\"");
                // This id belongs to an exported effect, never a derived one, so an effect handed
                // out by one rule cannot satisfy another and the order of the rows does not
                // matter.
                conditions.push_back({kind, it->second});
            } else if (kind == "category" || kind == "group" || kind == "type") {
                conditions.push_back({kind, std::stoi(value)});
            } else {
                throw std::runtime_error("unknown rule \"" + kind + "\"");
            }
        }
        for (auto& [id, t] : types) {
            bool meets = std::all_of(conditions.begin(), conditions.end(), [&](const Condition& c) {
                if (c.kind == "category") return t.category_id == c.value;
                if (c.kind == "group") return t.group_id == c.value;
                if (c.kind == "type") return t.id == c.value;
                if (c.kind == "effect") return t.effects.count(c.value) > 0;
                return std::any_of(t.attributes.begin(), t.attributes.end(),
                                   [&](const auto& a) { return a.attribute_id() == c.value; });
            });
            // emplace leaves an existing entry alone: a type that meets several rows gets the
            // effect once, and never as its default.
            if (meets) t.effects.emplace(effect_id, false);
        }
    }
    // Tactical modes: the mode types named after the hull and a space.
    constexpr int kModeGroup = 1306, kShipCategory = 6;
    // The pointers stay good because map nodes do not move and no type is added or removed after
    // this.
    std::vector<const TypeRow*> modes;
    for (const auto& [id, t] : types)
        if (t.group_id == kModeGroup) modes.push_back(&t);
    for (auto& [id, t] : types) {
        if (t.category_id != kShipCategory) continue;
        // The space stops a hull whose name merely begins another: "Foo " matches "Foo Defense"
        // but not "Foobar Defense". The modes end up in id order, as they were collected from the
        // sorted map.
        std::string prefix = t.name + " ";
        for (const TypeRow* m : modes)
            if (m->name.compare(0, prefix.size(), prefix) == 0) t.modes.push_back(m->id);
    }

    // Starts with 32 MiB, which spares repeated growth; the builder still grows if that is not
    // enough.
    flatbuffers::FlatBufferBuilder b(32 << 20);
    // FlatBuffers cannot build a string or vector while a table is open, so each row below first
    // makes its children and passes only their offsets to the Create call.
    auto str = [&](const std::string& s) { return b.CreateString(s); };

    std::vector<flatbuffers::Offset<fb::Type>> type_rows;
    // Collected while the types are written, then used for the groups and market groups below, so
    // those must come after this loop. The lists are in id order like the types.
    std::map<int, std::vector<int>> group_types, market_group_types;
    for (const auto& [id, t] : types) {
        std::vector<fb::TypeDogmaEffect> type_effects;
        for (const auto& [effect_id, is_default] : t.effects) type_effects.emplace_back(effect_id, is_default);
        // The first rows written end the buffer: a list of 4-byte structs there leaves no padding at the end,
        // so a file cut short by even one byte fails verification.
        auto attrs = b.CreateVectorOfStructs(t.attributes);
        auto effs = b.CreateVectorOfStructs(type_effects);
        auto name = str(t.name);
        // A type without modes gets a null offset, which leaves the field out of the file instead
        // of storing an empty list.
        auto mode_ids = t.modes.empty() ? flatbuffers::Offset<flatbuffers::Vector<int>>() : b.CreateVector(t.modes);
        type_rows.push_back(fb::CreateType(b, id, name, t.group_id, t.category_id, t.published, t.faction_id,
                                           t.market_group_id, t.meta_group_id, t.race_id, t.capacity, t.mass, t.radius,
                                           t.volume, attrs, effs, 0, mode_ids));
        group_types[t.group_id].push_back(id);
        // A market group of 0 means the type has none, so it appears in no list.
        if (t.market_group_id) market_group_types[t.market_group_id].push_back(id);
    }
    auto types_vec = b.CreateVector(type_rows);

    std::vector<flatbuffers::Offset<fb::Group>> group_rows;
    db.each("SELECT group_id, name, category_id, published FROM groups ORDER BY group_id", [&](sqlite3_stmt* s) {
        auto name = str(text(s, 1));
        // Indexing the map creates an empty list for a group without types, so the group is still
        // written. Market groups, mutaplasmid rolls and buff modifiers below rely on the same
        // behaviour.
        auto ids = b.CreateVector(group_types[i32(s, 0)]);
        group_rows.push_back(fb::CreateGroup(b, i32(s, 0), name, i32(s, 2), i32(s, 3) != 0, ids));
    });
    auto groups_vec = b.CreateVector(group_rows);
    std::vector<flatbuffers::Offset<fb::Category>> category_rows;
    db.each("SELECT category_id, name, published FROM categories ORDER BY category_id", [&](sqlite3_stmt* s) {
        auto name = str(text(s, 1));
        category_rows.push_back(fb::CreateCategory(b, i32(s, 0), name, i32(s, 2) != 0));
    });
    auto categories_vec = b.CreateVector(category_rows);

    std::vector<flatbuffers::Offset<fb::DogmaAttribute>> attribute_rows;
    // The map is sorted by id, so the derived attributes, being negative, come before the exported
    // ones; the same holds for effects.
    for (const auto& [id, a] : attributes) {
        auto name = str(a.name);
        auto display = str(a.display_name);
        attribute_rows.push_back(fb::CreateDogmaAttribute(b, id, name, display, a.default_value, a.high_is_good, a.stackable,
                                                          a.published, a.unit_id, a.min_attribute_id, a.max_attribute_id,
                                                          a.category_id, a.icon_id));
    }
    auto attributes_vec = b.CreateVector(attribute_rows);
    std::vector<flatbuffers::Offset<fb::DogmaEffect>> effect_rows;
    for (const auto& [id, e] : effects) {
        auto name = str(e.name);
        auto display = str(e.display_name);
        auto mods = b.CreateVectorOfStructs(e.modifiers);
        // Flags and attribute ids are passed by index, so their order in Effect must match the
        // order of these parameters. The category has to fit in one unsigned byte.
        effect_rows.push_back(fb::CreateDogmaEffect(b, id, name, display, static_cast<std::uint8_t>(e.category), e.flags[0],
                                                    e.flags[1], e.flags[2], e.flags[3], e.flags[4], e.flags[5], e.flags[6],
                                                    e.flags[7], e.attribute_ids[0], e.attribute_ids[1], e.attribute_ids[2],
                                                    e.attribute_ids[3], e.attribute_ids[4], e.attribute_ids[5],
                                                    e.attribute_ids[6], mods, e.icon_id));
    }
    auto effects_vec = b.CreateVector(effect_rows);

    std::vector<flatbuffers::Offset<fb::MarketGroup>> market_rows;
    db.each("SELECT market_group_id, name, parent_group_id FROM market_groups ORDER BY market_group_id", [&](sqlite3_stmt* s) {
        auto name = str(text(s, 1));
        auto ids = b.CreateVector(market_group_types[i32(s, 0)]);
        market_rows.push_back(fb::CreateMarketGroup(b, i32(s, 0), name, i32(s, 2), ids));
    });
    auto market_vec = b.CreateVector(market_rows);
    std::vector<flatbuffers::Offset<fb::MetaGroup>> meta_rows;
    db.each("SELECT meta_group_id, name FROM meta_groups ORDER BY meta_group_id", [&](sqlite3_stmt* s) {
        auto name = str(text(s, 1));
        meta_rows.push_back(fb::CreateMetaGroup(b, i32(s, 0), name));
    });
    auto meta_vec = b.CreateVector(meta_rows);
    std::vector<flatbuffers::Offset<fb::DogmaAttributeCategory>> attribute_category_rows;
    db.each("SELECT category_id, name FROM attribute_categories ORDER BY category_id", [&](sqlite3_stmt* s) {
        auto name = str(text(s, 1));
        attribute_category_rows.push_back(fb::CreateDogmaAttributeCategory(b, i32(s, 0), name));
    });
    auto attribute_categories_vec = b.CreateVector(attribute_category_rows);
    // The export has no mutaplasmids, fighter abilities or units: those lists stay empty (and the buff
    // collections and mutaplasmids hold only what a test wrote).
    bool has_mutaplasmids = false;
    // Looks for the table first, because preparing a query on a missing one would throw. The buff
    // tables further down are read without such a check and must exist, even if empty.
    db.each("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'mutaplasmid_mappings'",
            [&](sqlite3_stmt*) { has_mutaplasmids = true; });
    std::vector<flatbuffers::Offset<fb::Mutaplasmid>> mutaplasmid_rows;
    if (has_mutaplasmids) {
        // Gathered by mutaplasmid first. The loop below runs over the mappings, so one that has
        // rolls but no mapping is not written.
        std::map<int, std::vector<fb::MutaplasmidAttribute>> rolls;
        db.each("SELECT mutaplasmid_id, attribute_id, min, max FROM mutaplasmid_attributes ORDER BY mutaplasmid_id, attribute_id",
                [&](sqlite3_stmt* s) {
                    rolls[i32(s, 0)].emplace_back(i32(s, 1), static_cast<float>(sqlite3_column_double(s, 2)),
                                                  static_cast<float>(sqlite3_column_double(s, 3)));
                });
        // One mapping per resulting type, its applicable types in id order.
        std::map<int, std::map<int, std::vector<int>>> mappings;
        // Rows (1, 10, 5), (1, 10, 6) and (1, 11, 7) give mutaplasmid 1 two mappings: result 10
        // from types 5 and 6, and result 11 from type 7.
        db.each("SELECT mutaplasmid_id, resulting_type_id, applicable_type_id FROM mutaplasmid_mappings "
                "ORDER BY mutaplasmid_id, resulting_type_id, applicable_type_id",
                [&](sqlite3_stmt* s) { mappings[i32(s, 0)][i32(s, 1)].push_back(i32(s, 2)); });
        for (auto& [id, by_result] : mappings) {
            std::vector<flatbuffers::Offset<fb::MutaplasmidMapping>> rows;
            for (auto& [result, applicable] : by_result)
                rows.push_back(fb::CreateMutaplasmidMapping(b, b.CreateVector(applicable), result));
            auto attrs = b.CreateVectorOfStructs(rolls[id]);
            // The inner vector is an argument, so it is finished before CreateMutaplasmid opens
            // its table.
            mutaplasmid_rows.push_back(fb::CreateMutaplasmid(b, id, attrs, b.CreateVector(rows)));
        }
    }
    // Despite its name this holds whatever rows were built above, as does the buff vector below.
    auto empty_mutaplasmids = b.CreateVector(mutaplasmid_rows);
    // Read before the collections, since each collection needs its whole list of modifiers when
    // its table is created.
    std::map<int, std::vector<fb::BuffModifier>> buff_modifiers;
    db.each("SELECT buff_id, func, attribute_id, group_id, skill_id FROM dbuff_modifiers ORDER BY buff_id, position",
            [&](sqlite3_stmt* s) {
                buff_modifiers[i32(s, 0)].emplace_back(static_cast<std::uint8_t>(i32(s, 1)), i32(s, 2), i32(s, 3), i32(s, 4));
            });
    std::vector<flatbuffers::Offset<fb::DbuffCollection>> buff_rows;
    db.each("SELECT buff_id, display_name, aggregate_mode, operation, display FROM dbuff_collections ORDER BY buff_id",
            [&](sqlite3_stmt* s) {
                auto name = str(text(s, 1));
                auto mods = b.CreateVectorOfStructs(buff_modifiers[i32(s, 0)]);
                buff_rows.push_back(fb::CreateDbuffCollection(b, i32(s, 0), name, static_cast<std::uint8_t>(i32(s, 2)),
                                                              static_cast<std::int8_t>(i32(s, 3)), i32(s, 4) != 0, mods));
            });
    auto empty_buffs = b.CreateVector(buff_rows);
    // Units and fighter abilities are stored as lists of length zero, not left out of the file.
    auto empty_units = b.CreateVector(std::vector<flatbuffers::Offset<fb::DogmaUnit>>{});
    auto empty_abilities = b.CreateVector(std::vector<flatbuffers::Offset<fb::FighterAbility>>{});
    auto release = str(release_date);
    auto root = fb::CreateSdeFile(b, build_number, types_vec, groups_vec, categories_vec, attributes_vec, effects_vec,
                                  empty_mutaplasmids, empty_buffs, market_vec, meta_vec, empty_units,
                                  attribute_categories_vec, release, empty_abilities, kMajorVersion);
    // Finishing comes last: the builder's pointer and size describe a complete buffer only after
    // it.
    fb::FinishSdeFileBuffer(b, root);
    std::filesystem::create_directories(out_dir);
    write_file(out_dir / "sde.dat", b.GetBufferPointer(), b.GetSize());

    // names.dat: every language's name of every type, folded, sorted by bytes, one entry per name and type.
    std::vector<std::pair<std::string, int>> names;
    // The name comes first in the pair, so sorting goes by name and then by type id. Folding
    // happens before the sort, as it can change the order and make two names equal.
    db.each("SELECT type_id, name FROM type_names", [&](sqlite3_stmt* s) { names.emplace_back(zav_data::fold(text(s, 1)), i32(s, 0)); });
    // std::string compares bytes as unsigned values whatever the locale, so the order is the same
    // on every machine.
    std::sort(names.begin(), names.end());
    // unique drops only equal neighbours and so depends on the sort. Of ("foo", 1), ("foo", 1) and
    // ("foo", 2) two entries remain: a name shared by two types is kept for both.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    flatbuffers::FlatBufferBuilder nb(16 << 20);
    std::vector<flatbuffers::Offset<flatbuffers::String>> name_offsets;
    std::vector<int> name_types;
    name_offsets.reserve(names.size());
    // Names and ids are written as two parallel lists: the entry at a given place in one belongs
    // to the same place in the other.
    for (const auto& [name, id] : names) {
        name_offsets.push_back(nb.CreateString(name));
        name_types.push_back(id);
    }
    auto names_vec = nb.CreateVector(name_offsets);
    auto ids_vec = nb.CreateVector(name_types);
    auto names_release = nb.CreateString(release_date);
    fb::FinishNamesFileBuffer(nb, fb::CreateNamesFile(nb, build_number, names_vec, ids_vec, names_release));
    write_file(out_dir / "names.dat", nb.GetBufferPointer(), nb.GetSize());

    // Attributes and effects include the derived ones, and names counts the entries left after
    // duplicates were removed, not the rows read.
    return {types.size(), attributes.size(), effects.size(), names.size()};
}

}  // namespace zav_write
