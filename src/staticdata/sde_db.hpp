#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::staticdata {

inline constexpr std::int64_t kActivityManufacturing = 1;
inline constexpr std::int64_t kActivityInvention = 8;
inline constexpr std::int64_t kActivityReaction = 11;

struct TypeInfo {
    std::int64_t type_id = 0;
    std::int64_t group_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    double volume = 0;  // of one unit as stored or moved: packaged for a ship
    std::int64_t portion_size = 0;
    std::optional<std::int64_t> market_group_id;
    std::optional<std::int64_t> meta_group_id;
    bool operator==(const TypeInfo&) const = default;
};

// An absent value is written as null.
template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Fields in declaration order.
inline void to_json(Json& j, const TypeInfo& t) {
    j = Json{{"type_id", t.type_id}, {"group_id", t.group_id}, {"name", t.name}, {"name_cn", json_or_null(t.name_cn)},
             {"volume", t.volume}, {"portion_size", t.portion_size}, {"market_group_id", json_or_null(t.market_group_id)},
             {"meta_group_id", json_or_null(t.meta_group_id)}};
}

// One material line of a blueprint activity, a reprocessing list or a planet schematic.
struct MaterialRow {
    std::int64_t material_type_id = 0;
    std::string name;  // empty when the material has no types row
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    double volume = 0;  // of one unit; 0 when the material has no types row
    bool operator==(const MaterialRow&) const = default;
};
inline void to_json(Json& j, const MaterialRow& m) {
    j = Json{{"material_type_id", m.material_type_id}, {"name", m.name}, {"name_cn", json_or_null(m.name_cn)},
             {"quantity", m.quantity}, {"volume", m.volume}};
}

struct BlueprintActivity {
    std::int64_t blueprint_type_id = 0;
    std::int64_t product_type_id = 0;
    std::int64_t product_quantity = 0;  // units made per run
    std::int64_t time = 0;              // seconds per run
    std::vector<MaterialRow> materials;  // largest quantity first
    bool operator==(const BlueprintActivity&) const = default;
};

// The recipe record lives here, not in recipes.hpp, because the handle below caches it.
enum class RecipeKind { manufacturing, reaction, planetary };
std::string_view recipe_kind_name(RecipeKind kind);

struct Recipe {
    std::optional<std::int64_t> blueprint_type_id;  // blueprint or reaction formula
    std::optional<std::int64_t> schematic_id;       // planet schematic
    std::vector<MaterialRow> materials;              // one run or cycle, largest quantity first
    std::int64_t output_quantity = 0;
    std::int64_t time = 0;
    RecipeKind kind = RecipeKind::manufacturing;
    bool operator==(const Recipe&) const = default;
};

// A value reachable only while its mutex is held.
template <class T>
class Locked {
public:
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

// Answers kept for the program's life, "nothing found" included. Lookups copy out, so the lock is
// never held while the caller queries.
template <class Key, class Value>
class AnswerCache {
public:
    // Outer empty: never asked. Inner empty: asked, and nothing was found.
    std::optional<std::optional<Value>> find(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(key);
        if (it == answers_.end()) return std::nullopt;
        return it->second;
    }
    void store(const Key& key, std::optional<Value> answer) {
        std::lock_guard lock(mutex_);
        answers_.insert_or_assign(key, std::move(answer));
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, std::optional<Value>> answers_;
};

// The handle on "sde.sqlite": one connection, so every static-data query of the program runs one at a
// time, plus the two answer caches that bills of materials lean on.
class SdeDb {
public:
    explicit SdeDb(util::sqlite::Database connection) : connection_(std::move(connection)) {}
    SdeDb(const SdeDb&) = delete;
    SdeDb& operator=(const SdeDb&) = delete;

    Locked<util::sqlite::Database> connection() { return {mutex_, connection_}; }

    AnswerCache<std::int64_t, Recipe> recipe_cache;
    AnswerCache<std::pair<std::int64_t, std::int64_t>, BlueprintActivity> activity_cache;

    // Tables a subsystem derives from the whole static data once per handle (the data does not change after
    // setup), by a key of that subsystem; built under the lock, so a second caller waits for the first.
    template <class T, class Build>
    Result<std::shared_ptr<const T>> derived(const std::string& key, Build build) {
        std::lock_guard lock(derived_mutex_);
        if (auto it = derived_.find(key); it != derived_.end()) return std::static_pointer_cast<const T>(it->second);
        auto built = build();
        if (!built) return std::unexpected(built.error());
        std::shared_ptr<const T> value = std::make_shared<const T>(std::move(*built));
        derived_.emplace(key, value);
        return value;
    }

private:
    std::mutex mutex_;
    util::sqlite::Database connection_;
    std::mutex derived_mutex_;
    std::map<std::string, std::shared_ptr<const void>> derived_;
};

// Opens an existing "sde.sqlite" for reading and writing (the name overlay writes to it); never creates one.
Result<std::shared_ptr<SdeDb>> open_sde_db(const std::filesystem::path& path);

// The database's Chinese name when it is not blank, else the built-in one, else none. Touches no database.
std::optional<std::string> name_cn_or_builtin(std::int64_t type_id, const std::optional<std::string>& name_cn);

Result<std::optional<TypeInfo>> load_type_info(SdeDb& sde, std::int64_t type_id);
// A typed or pasted name: exact, ASCII case ignored, blanks ignored, English or Chinese; published types only,
// then the built-in Chinese names and their aliases.
Result<std::optional<TypeInfo>> find_type_by_name(SdeDb& sde, std::string_view name);
Result<std::optional<std::int64_t>> find_blueprint_for_product(SdeDb& sde, std::int64_t product_type_id,
                                                                std::int64_t activity_id);
Result<std::optional<BlueprintActivity>> load_blueprint_activity(SdeDb& sde, std::int64_t blueprint_type_id,
                                                                  std::int64_t activity_id);
Result<std::vector<MaterialRow>> load_type_materials(SdeDb& sde, std::int64_t type_id);

// The same answers for many ids or names at once, one query each instead of one per id: long pastes and
// appraisals ask for thousands. Ids without a row are absent from the map.
Result<std::unordered_map<std::int64_t, TypeInfo>> load_type_infos(SdeDb& sde, const std::vector<std::int64_t>& type_ids);
// A type as load_type_info gives it, and whether load_recipe finds a recipe for it.
struct StockType {
    TypeInfo type;
    bool has_recipe = false;
};
// What the warehouse lists of each stored type, for all of them in one query; ids without a row are absent.
Result<std::unordered_map<std::int64_t, StockType>> load_stock_types(SdeDb& sde, const std::vector<std::int64_t>& type_ids);
// Every id is present; a type without reprocessing materials maps to an empty list.
Result<std::unordered_map<std::int64_t, std::vector<MaterialRow>>> load_types_materials(SdeDb& sde,
                                                                                       const std::vector<std::int64_t>& type_ids);
// The types find_type_by_name gives for the names that equal a published type's English or Chinese name
// exactly (after trimming), keyed by the name as given; other names are absent, for find_type_by_name.
Result<std::unordered_map<std::string, TypeInfo>> find_types_by_exact_names(SdeDb& sde, const std::vector<std::string>& names);
// "<product>蓝图", keeping a Roman tech level last ("… 蓝图 II"); none whenever anything is missing.
std::optional<std::string> blueprint_product_display_name(SdeDb& sde, const TypeInfo& type);

// Reads material_type_id, name, name_cn, quantity and volume from the first five columns.
Result<MaterialRow> read_material_row(const util::sqlite::Statement& row);

// Row counts of a server's inventory tables, on its state database (the caller holds its lock);
// 0 when the table cannot be counted.
std::int64_t count_item_inventory(util::sqlite::Database& cache);
std::int64_t count_blueprint_inventory(util::sqlite::Database& cache);

// The same published types the type search command lists: name or Chinese name containing the query.
Result<std::vector<TypeInfo>> search_types(SdeDb& sde, std::string_view query, std::int64_t limit);
// [table, row count] for the five tables the static data is judged by; a failing count is 0.
std::vector<std::pair<std::string, std::int64_t>> sde_table_counts(SdeDb& sde);

// The built-in names, in table order.
struct BuiltinName {
    std::int64_t type_id;
    std::string_view name;
};
extern const std::vector<BuiltinName> kBuiltinNamesCn;
extern const std::vector<BuiltinName> kBuiltinNameAliasesCn;

}  // namespace orvelle::staticdata
