/*
 * Reads types, blueprints and materials from the static database and completes their Chinese
 * names. Queries share fixed column layouts, which read_type_info and read_material_row decode by
 * position. A missing Chinese name is taken from the built-in table, and the loaders by id then
 * derive one for a blueprint from its product. That derivation runs further queries through the
 * same handle, so those loaders let go of their connection before it starts. Blueprint activities,
 * including the answer that there is none, are kept in the handle's cache; errors are not.
 */
#include "staticdata/sde_db.hpp"
#include "staticdata/type_search.hpp"

#include <algorithm>

#include "staticdata/packaged_volumes.hpp"
#include "staticdata/sql_columns.hpp"
#include "util/text.hpp"

namespace orvelle::staticdata {

// Used by type id when the database has no usable Chinese name, and by name in find_type_by_name.
// Both scan from the front, so the order carries no meaning as long as ids and names are unique.
const std::vector<BuiltinName> kBuiltinNamesCn = {
    {2867, "广播节点"}, {2344, "凝缩液"}, {2345, "监控无人机"},
    {2346, "合成神经键"}, {2348, "凝胶基质生物胶"}, {2349, "超级计算机"},
    {2351, "灵巧单元建筑模块"}, {2352, "核反应堆"}, {2354, "控制面板"},
    {2358, "生物技术研究报告"}, {2360, "工业炸药"}, {2361, "密封薄膜"},
    {2366, "危险物探测系统"}, {2367, "冷冻保存防腐剂"}, {44, "核能燃料"},
    {2312, "超张力塑料"}, {2317, "氧化物"}, {2319, "培养基"},
    {2321, "聚芳酰胺"}, {2327, "微纤维护盾"}, {2328, "水冷CPU"},
    {2329, "生物电池"}, {2463, "纳米体"}, {2389, "等离子体团"},
    {2390, "电解物"}, {2392, "氧化剂"}, {2393, "细菌"},
    {2395, "蛋白质"}, {2396, "生物燃料"}, {2397, "工业纤维"},
    {2398, "反应金属"}, {2399, "稀有金属"}, {2400, "有毒金属"},
    {2401, "手性结构"}, {2267, "基础金属"}, {2270, "贵金属"},
    {2272, "重金属"}, {2306, "非立方晶体"}, {2307, "长英矿物岩浆"},
    {2268, "水基液体"}, {2308, "悬浮等离子"}, {2309, "离子溶液"},
    {2310, "稀有气体"}, {2311, "活性气体"}, {2073, "微生物"},
    {2286, "浮游生物群"}, {2287, "复杂有机生命体"}, {2288, "碳化合物"},
    {2305, "自养生物"}, {34, "三钛合金"}, {35, "类晶体胶矿"},
    {36, "类银超金属"}, {37, "同位聚合体"}, {38, "超新星诺克石"},
    {39, "晶状石英核岩"}, {40, "超噬矿"}, {27029, "黄铜矿"},
    {20116, "数据核心 - 电子子系统工程"}, {27025, "数据核心 - 基础民用科技"}, {27059, "数据核心 - 初级民用科技"},
    {3583, "支离破碎的组件"}, {3584, "忠实劳工解密节点"}, {3585, "损坏的萨沙数据分析仪"},
    {23882, "标准解码器"}, {29203, "米玛塔尔DNA"}, {47026, "复原的放射性材料"},
    {47027, "生物力学接口数据"}, {20431, "黑莫尔石"}, {3925, "再生的有机体"},
    {3926, "加强型干细胞"}, {24289, "矩阵编码模块"}, {27274, "维拉德轮"},
    {30386, "R.Db. 混合技术"}, {16272, "重水"}, {16273, "液化臭氧"},
    {16274, "氦同位素"}, {16275, "锶包合物"}, {17887, "氧同位素"},
    {17888, "氮同位素"},
};

// Other translations players paste for the same items; only the name lookup accepts them.
const std::vector<BuiltinName> kBuiltinNameAliasesCn = {
    {44, "浓缩铀"}, {2319, "测试培养体"}, {2328, "水冷式 CPU"},
    {2344, "冷凝物"}, {2345, "摄像无人机"}, {2346, "合成突触"},
    {2348, "凝胶基质生物浆"}, {2351, "智能装配单元"}, {2361, "密封膜"},
    {2366, "危险品检测系统"}, {2367, "冷冻保护液"}, {2390, "电解液"},
    {2398, "活性金属"}, {2270, "贵金属矿"}, {2306, "非CS晶体"},
    {2307, "长英质岩浆"}, {2268, "水溶液"}, {2286, "浮游生物聚落"},
    {2287, "复杂生物"}, {27025, "数据核心 - 基础民用技术"}, {27059, "数据核心 - 初级民用技术"},
    {3583, "严重损坏的组件"}, {3584, "真奴隶解密节点"}, {23882, "标准解码装置"},
    {29203, "米玛塔尔 DNA"}, {47026, "回收的放射性材料"}, {47027, "生物机械接口数据"},
    {20431, "黑色莫尔石"}, {3925, "回收有机物"}, {3926, "强化干细胞"},
    {24289, "编码矩阵组件"}, {30386, "研发数据库 - 混合技术"}, {16273, "液氧"},
};

namespace {

using util::sqlite::Database;
using util::sqlite::Statement;

// The columns of a TypeInfo, in field order; every type query shares them.
#define TYPE_COLUMNS \
    "t.type_id, t.group_id, t.name, t.name_cn, t.volume, t.portion_size, t.market_group_id, m.meta_group_id"
// A LEFT JOIN, so a type without a row in `meta_types` is still found, with a NULL meta group.
#define TYPES_JOIN "types t LEFT JOIN meta_types m ON m.type_id = t.type_id"

const std::string kTypeByIdSql = "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN " WHERE t.type_id = ?1";

// Written exactly as the static data's expression indexes are, so each alternative is an index search.
const std::string kTypeByNameSql =
    "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN
    " WHERE t.published = 1 AND (t.name = ?1 OR t.name_cn = ?1 OR t.name = ?1 COLLATE NOCASE"
    " OR replace(t.name, ' ', '') = ?2 COLLATE NOCASE OR replace(COALESCE(t.name_cn, ''), ' ', '') = ?2)"
    // CASE, not the bare comparison: with a NULL name_cn it is NULL, which would sort after every other row.
    " ORDER BY CASE WHEN t.name = ?1 OR t.name_cn = ?1 THEN 0 ELSE 1 END, length(t.name) LIMIT 1";

// The parentheses matter: the narrower searches append AND conditions, which would otherwise bind
// only to the Chinese name test. LIKE ignores case for ASCII letters only, SQLite's default.
#define SEARCH_TYPES_WHERE " WHERE t.published = 1 AND (t.name LIKE ?1 OR t.name_cn LIKE ?1)"
// `IS NULL` yields 0 or 1, so types with a stored Chinese name come first, then shorter English
// names. The limit cuts the list after this ordering.
#define SEARCH_TYPES_ORDER " ORDER BY (t.name_cn IS NULL), length(t.name), t.name LIMIT ?2"
const std::string kSearchTypesSql = "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN SEARCH_TYPES_WHERE SEARCH_TYPES_ORDER;
// What a plan can make: a blueprint's manufacturing or reaction product, or a planetary schematic's output.
// Skins, blueprints and mutaplasmids have no such recipe and drop out.
const std::string kSearchBuildableTypesSql =
    "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN SEARCH_TYPES_WHERE
    " AND (EXISTS (SELECT 1 FROM blueprint_products bp WHERE bp.product_type_id = t.type_id AND bp.activity_id IN (1, 11))"
    " OR EXISTS (SELECT 1 FROM planet_schematic_types ps WHERE ps.type_id = t.type_id AND ps.is_input = 0))"
    SEARCH_TYPES_ORDER;
// What invention leads to: a product whose manufacturing blueprint is itself invented from another.
const std::string kSearchInventableTypesSql =
    "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN SEARCH_TYPES_WHERE
    " AND EXISTS (SELECT 1 FROM blueprint_products bp JOIN industry_probabilities ip"
    " ON ip.product_type_id = bp.blueprint_type_id AND ip.activity_id = 8"
    " WHERE bp.product_type_id = t.type_id AND bp.activity_id = 1)"
    SEARCH_TYPES_ORDER;
#undef SEARCH_TYPES_WHERE
#undef SEARCH_TYPES_ORDER

// Among several blueprints the one with the largest output per run wins, and the lower id breaks a
// tie, so the choice is the same on every call.
const std::string kPublishedBlueprintSql =
    "SELECT bp.blueprint_type_id FROM blueprint_products bp JOIN types t ON t.type_id = bp.blueprint_type_id"
    " WHERE bp.product_type_id = ?1 AND bp.activity_id = ?2 AND t.published = 1"
    " ORDER BY bp.quantity DESC, bp.blueprint_type_id ASC LIMIT 1";
// No join with `types`, so a blueprint that has no type row can be found here too.
const std::string kAnyBlueprintSql =
    "SELECT blueprint_type_id FROM blueprint_products WHERE product_type_id = ?1 AND activity_id = ?2"
    " ORDER BY quantity DESC, blueprint_type_id ASC LIMIT 1";

const std::string kActivityProductSql =
    "SELECT product_type_id, quantity FROM blueprint_products WHERE blueprint_type_id = ?1 AND activity_id = ?2";
const std::string kActivityTimeSql =
    "SELECT time FROM blueprint_activities WHERE blueprint_type_id = ?1 AND activity_id = ?2";
// A material without a row in `types` stays in the list with an empty name and volume 0; an inner
// join would silently drop it from the recipe.
const std::string kActivityMaterialsSql =
    "SELECT bm.material_type_id, COALESCE(t.name, ''), t.name_cn, bm.quantity, COALESCE(t.volume, 0)"
    " FROM blueprint_materials bm LEFT JOIN types t ON t.type_id = bm.material_type_id"
    " WHERE bm.blueprint_type_id = ?1 AND bm.activity_id = ?2 ORDER BY bm.quantity DESC, bm.material_type_id";

// json_each turns one bound JSON array into rows, so a single cached statement serves lists of
// different lengths. An id listed twice does not repeat its row.
const std::string kTypesByIdsSql =
    "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN " WHERE t.type_id IN (SELECT value FROM json_each(?1))";
// load_recipe's kinds in one column: made by a blueprint (manufacturing or reaction) or output by a schematic.
const std::string kStockTypesSql =
    "SELECT " TYPE_COLUMNS ","
    " EXISTS (SELECT 1 FROM blueprint_products bp WHERE bp.product_type_id = t.type_id AND bp.activity_id IN (1, 11))"
    " OR EXISTS (SELECT 1 FROM planet_schematic_types ps WHERE ps.type_id = t.type_id AND ps.is_input = 0)"
    " FROM " TYPES_JOIN " WHERE t.type_id IN (SELECT value FROM json_each(?1))";
// Each alternative alone, so each is an index search.
const std::string kTypesByExactNamesSql =
    "SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN " WHERE t.published = 1 AND t.name IN (SELECT value FROM json_each(?1))"
    " UNION SELECT " TYPE_COLUMNS " FROM " TYPES_JOIN " WHERE t.published = 1 AND t.name_cn IN (SELECT value FROM json_each(?1))";
// The first five columns match read_material_row; the owning type is added as column 5 so that the
// rows can be sorted into lists.
const std::string kTypesMaterialsSql =
    "SELECT tm.material_type_id, COALESCE(t.name, ''), t.name_cn, tm.quantity, COALESCE(t.volume, 0), tm.type_id"
    " FROM type_materials tm LEFT JOIN types t ON t.type_id = tm.material_type_id"
    " WHERE tm.type_id IN (SELECT value FROM json_each(?1)) ORDER BY tm.type_id, tm.quantity DESC, tm.material_type_id";

const std::string kTypeMaterialsSql =
    "SELECT tm.material_type_id, COALESCE(t.name, ''), t.name_cn, tm.quantity, COALESCE(t.volume, 0)"
    " FROM type_materials tm LEFT JOIN types t ON t.type_id = tm.material_type_id"
    " WHERE tm.type_id = ?1 ORDER BY tm.quantity DESC, tm.material_type_id";

// A blueprint whose product is itself a blueprint without a Chinese name asks again; real data stops after
// one step, and the bound keeps a self-referencing row from recursing without end.
constexpr int kMaxBlueprintNameDepth = 4;

// Positions follow TYPE_COLUMNS, so a column added there must go at the end or be renumbered here;
// load_stock_types reads its own extra column right after these eight. A failed read of a required
// column fails the whole row, while the Chinese name, market group and meta group may be absent.
Result<TypeInfo> read_type_info(const Statement& row) {
    TypeInfo t;
    auto type_id = TRY(sql::i64(row, 0));
    auto group_id = TRY(sql::i64(row, 1));
    auto name = TRY(sql::text(row, 2));
    auto volume = TRY(sql::f64(row, 4));
    auto portion = TRY(sql::i64(row, 5));
    t.type_id = type_id;
    t.group_id = group_id;
    t.name = std::move(name);
    t.name_cn = row.opt_text(3);
    t.volume = stored_volume(group_id, type_id, volume);  // a ship's packaged volume, not its assembled one
    t.portion_size = portion;
    t.market_group_id = row.opt_i64(6);
    t.meta_group_id = row.opt_i64(7);
    return t;
}

// The connection is held only inside this function, which lets the caller run the name completion
// afterwards.
Result<std::optional<TypeInfo>> query_type_by_id(SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kTypeByIdSql));
    stmt->bind(1, type_id);
    auto row = TRY(stmt->step());
    if (!row) return std::optional<TypeInfo>();
    auto type = TRY(read_type_info(*stmt));
    return std::optional<TypeInfo>(std::move(type));
}

// Declared ahead because it and blueprint_name_at call each other. Each step to a product adds 1
// to the depth.
Result<std::optional<TypeInfo>> load_type_info_at(SdeDb& sde, std::int64_t type_id, int depth);

std::optional<std::string> blueprint_name_at(SdeDb& sde, const TypeInfo& type, int depth) {
    // Starting at depth 0, products are loaded at depths 1 to 4, and the call at depth 4 ends here
    // without a name.
    if (depth >= kMaxBlueprintNameDepth) return std::nullopt;
    // Blueprints are recognised by their English name, in any letter case. The test comes first
    // because it spares other types the queries below.
    if (util::ascii_lower(type.name).find("blueprint") == std::string::npos) return std::nullopt;
    auto activity = load_blueprint_activity(sde, type.type_id, kActivityManufacturing);
    // A failed query is treated like a missing activity: the name is an extra, and the type itself
    // is still returned without it.
    if (!activity || !*activity) return std::nullopt;
    auto product = load_type_info_at(sde, (*activity)->product_type_id, depth + 1);
    if (!product || !*product || !(*product)->name_cn) return std::nullopt;

    // Trimmed first, so that the last space found below stands between two words and not at the
    // end.
    std::string n(util::trim_unicode(*(*product)->name_cn));
    // A tech level written as a Roman numeral stays last: "大型装甲维修器 II" becomes "大型装甲维修器蓝图 II".
    if (auto space = n.rfind(' '); space != std::string::npos) {
        std::string prefix = n.substr(0, space);
        std::string suffix(util::trim_unicode(std::string_view(n).substr(space + 1)));
        // Tests the letters, not whether they form a valid numeral: "II" and "IIII" both pass,
        // while "A" or "2" does not.
        bool roman = !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) {
            return std::string_view("IVXLCDM").find(c) != std::string_view::npos;
        });
        if (roman) return prefix + "蓝图 " + suffix;
    }
    // Without a numeral at the end the word is simply appended: "三钛合金" becomes "三钛合金蓝图", and "装备
    // A" becomes "装备 A蓝图".
    return n + "蓝图";
}

Result<std::optional<TypeInfo>> load_type_info_at(SdeDb& sde, std::int64_t type_id, int depth) {
    auto found = query_type_by_id(sde, type_id);  // the connection is released before the name completion queries
    if (!found || !*found) return found;
    // A reference into `found`, so the names set below are part of the result that is returned.
    TypeInfo& type = **found;
    // The order gives the precedence: stored name, built-in name, then one derived from the
    // product. A blank stored name counts as missing.
    type.name_cn = name_cn_or_builtin(type_id, type.name_cn);
    if (!type.name_cn) type.name_cn = blueprint_name_at(sde, type, depth);
    return found;
}

// Every white-space character removed, the ideographic space included.
std::string remove_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        // Moves `pos` past one code point, so a multi-byte character is tested and copied whole,
        // not byte by byte.
        util::next_code_point(text, pos);
        auto piece = text.substr(start, pos - start);
        if (!util::is_blank(piece)) out.append(piece);
    }
    return out;
}

// Serves both blueprint queries, which take the product and the activity in the same order. The
// caller keeps the connection for as long as this runs.
Result<std::optional<std::int64_t>> first_blueprint(Database& db, const std::string& sql, std::int64_t product,
                                                    std::int64_t activity) {
    auto stmt = TRY(db.cached(sql));
    stmt->bind(1, product).bind(2, activity);
    auto row = TRY(stmt->step());
    if (!row) return std::optional<std::int64_t>();
    auto id = TRY(sql::i64(*stmt, 0));
    return std::optional<std::int64_t>(id);
}

Result<std::optional<BlueprintActivity>> query_blueprint_activity(SdeDb& sde, std::int64_t blueprint_type_id,
                                                                  std::int64_t activity_id) {
    auto db = sde.connection();
    BlueprintActivity activity{.blueprint_type_id = blueprint_type_id};
    {
        auto stmt = TRY(db->cached(kActivityProductSql));
        stmt->bind(1, blueprint_type_id).bind(2, activity_id);
        auto row = TRY(stmt->step());
        // The product row decides whether the activity exists at all. Without it the answer is
        // none, even if the blueprint has materials listed.
        if (!row) return std::optional<BlueprintActivity>();
        auto product = TRY(sql::i64(*stmt, 0));
        auto quantity = TRY(sql::i64(*stmt, 1));
        activity.product_type_id = product;
        activity.product_quantity = quantity;
    }
    {
        // A missing or unreadable time is 0, not a failure: the materials still make a usable recipe.
        auto stmt = db->cached(kActivityTimeSql);
        // The statement, the step and the value are each checked, and whichever fails leaves the
        // time at its default.
        if (stmt) {
            (*stmt)->bind(1, blueprint_type_id).bind(2, activity_id);
            auto row = (*stmt)->step();
            if (row && *row) activity.time = sql::i64(**stmt, 0).value_or(0);
        }
    }
    auto stmt = TRY(db->cached(kActivityMaterialsSql));
    stmt->bind(1, blueprint_type_id).bind(2, activity_id);
    auto materials = TRY(sql::read_rows<MaterialRow>(*stmt, read_material_row));
    // Done before the activity reaches the cache, so cached materials already carry their
    // completed names.
    for (auto& m : materials) m.name_cn = name_cn_or_builtin(m.material_type_id, m.name_cn);
    activity.materials = std::move(materials);
    return std::optional<BlueprintActivity>(std::move(activity));
}

// A failure, such as a table that does not exist, gives 0 and cannot be told apart from an empty
// table.
std::int64_t count_rows(Database& db, const std::string& sql) {
    auto stmt = db.cached(sql);
    if (!stmt) return 0;
    auto row = (*stmt)->step();
    if (!row || !*row) return 0;
    return (*stmt)->i64(0);
}

}  // namespace

std::string_view recipe_kind_name(RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing: return "manufacturing";
        case RecipeKind::reaction: return "reaction";
        case RecipeKind::planetary: return "planetary";
    }
    // Reached only by a value that matches none of the cases above.
    return "manufacturing";
}

Result<std::shared_ptr<SdeDb>> open_sde_db(const std::filesystem::path& path) {
    std::error_code ec;
    // The error code overload does not throw; a path that cannot be examined is reported as
    // missing.
    if (!std::filesystem::is_regular_file(path, ec)) return Err("SDE 数据库不存在：" + path.string());
    // Opened for writing because apply_name_overlay changes this same database. With `create` off,
    // a wrong path cannot leave a new, empty database behind. The busy timeout is 8000 ms.
    auto db = util::sqlite::Database::open(path, {.read_only = false, .create = false, .busy_timeout_ms = 8000});
    if (!db) return Err("打开 SDE 数据库失败：" + db.error());
    return std::make_shared<SdeDb>(std::move(*db));
}

// The result is either absent or not blank, so callers need no blank test of their own. A usable
// stored name is returned unchanged: type 34 gets "三钛合金" only if its own name is missing or blank.
std::optional<std::string> name_cn_or_builtin(std::int64_t type_id, const std::optional<std::string>& name_cn) {
    if (name_cn && !util::is_blank(*name_cn)) return name_cn;
    for (const auto& builtin : kBuiltinNamesCn)
        if (builtin.type_id == type_id) return std::string(builtin.name);
    return std::nullopt;
}

Result<std::optional<TypeInfo>> load_type_info(SdeDb& sde, std::int64_t type_id) {
    return load_type_info_at(sde, type_id, 0);
}

// Does not look at the type's own Chinese name, so it derives one even where load_type_info would
// keep the stored one.
std::optional<std::string> blueprint_product_display_name(SdeDb& sde, const TypeInfo& type) {
    return blueprint_name_at(sde, type, 0);
}

Result<std::optional<TypeInfo>> find_type_by_name(SdeDb& sde, std::string_view name) {
    std::string n(util::trim_unicode(name));
    // Input of nothing but white space ends here. An empty text would otherwise be compared with
    // the stored names.
    if (n.empty()) return std::optional<TypeInfo>();
    // The query strips plain spaces from the stored names and compares them with this form, so
    // "heavywater" finds "Heavy Water". The uncompacted text is bound too, because exact matches
    // are ranked first.
    std::string compact = remove_white_space(n);
    {
        auto db = sde.connection();
        auto stmt = TRY(db->cached(kTypeByNameSql));
        stmt->bind(1, n).bind(2, compact);
        auto row = TRY(stmt->step());
        if (row) {
            auto type = TRY(read_type_info(*stmt));
            // Only the built-in table completes the name on this path; no name is derived from a
            // blueprint's product.
            type.name_cn = name_cn_or_builtin(type.type_id, type.name_cn);
            return std::optional<TypeInfo>(std::move(type));
        }
    }
    // Tried only after the database found nothing, and after the block above has given back its
    // connection. The comparison is exact, on the trimmed text. An alias leads to the type, not to
    // its own wording: "浓缩铀" finds type 44, whose name is the stored one or "核能燃料".
    for (const auto* table : {&kBuiltinNamesCn, &kBuiltinNameAliasesCn})
        for (const auto& builtin : *table)
            if (builtin.name == n) return load_type_info(sde, builtin.type_id);
    return std::optional<TypeInfo>();
}

Result<std::optional<std::int64_t>> find_blueprint_for_product(SdeDb& sde, std::int64_t product_type_id,
                                                                std::int64_t activity_id) {
    auto db = sde.connection();
    // A published blueprint wins; test and event-only ones serve only when nothing else makes the product.
    auto published = first_blueprint(*db, kPublishedBlueprintSql, product_type_id, activity_id);
    // Returns on an error too; the second query runs only when the first succeeded and found no
    // published blueprint.
    if (!published || *published) return published;
    return first_blueprint(*db, kAnyBlueprintSql, product_type_id, activity_id);
}

Result<std::optional<BlueprintActivity>> load_blueprint_activity(SdeDb& sde, std::int64_t blueprint_type_id,
                                                                  std::int64_t activity_id) {
    // The activity is part of the key, since one blueprint can have a separate product and
    // material list for each activity.
    const auto key = std::pair(blueprint_type_id, activity_id);
    // A hit may hold "none": a blueprint known to lack this activity is not queried again.
    if (auto cached = sde.activity_cache.find(key)) return *cached;
    auto found = query_blueprint_activity(sde, blueprint_type_id, activity_id);
    if (!found) return found;  // errors are not remembered: the next call asks again
    sde.activity_cache.store(key, *found);
    return found;
}

// A type without materials gives an empty list, not an error. The names are completed after
// reading because the rows carry only what is stored.
Result<std::vector<MaterialRow>> load_type_materials(SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kTypeMaterialsSql));
    stmt->bind(1, type_id);
    auto rows = sql::read_rows<MaterialRow>(*stmt, read_material_row);
    if (!rows) return rows;
    for (auto& m : *rows) m.name_cn = name_cn_or_builtin(m.material_type_id, m.name_cn);
    return rows;
}

// Ids that the database does not know are absent from the map, and repeated ids share one entry,
// so the map can be smaller than the list.
Result<std::unordered_map<std::int64_t, TypeInfo>> load_type_infos(SdeDb& sde, const std::vector<std::int64_t>& type_ids) {
    std::unordered_map<std::int64_t, TypeInfo> types;
    if (type_ids.empty()) return types;
    {
        // The block gives back the connection before the loop below, where blueprint_name_at asks
        // the handle for more.
        auto db = sde.connection();
        auto stmt = TRY(db->cached(kTypesByIdsSql));
        stmt->bind(1, Json(type_ids).dump());
        auto rows = TRY(sql::read_rows<TypeInfo>(*stmt, read_type_info));
        for (auto& t : rows) types.emplace(t.type_id, std::move(t));
    }
    // The completions of load_type_info; only blueprints without a Chinese name query again.
    for (auto& [id, type] : types) {
        type.name_cn = name_cn_or_builtin(id, type.name_cn);
        if (!type.name_cn) type.name_cn = blueprint_name_at(sde, type, 0);
    }
    return types;
}

Result<std::unordered_map<std::int64_t, StockType>> load_stock_types(SdeDb& sde, const std::vector<std::int64_t>& type_ids) {
    std::unordered_map<std::int64_t, StockType> types;
    if (type_ids.empty()) return types;
    {
        auto db = sde.connection();
        auto stmt = TRY(db->cached(kStockTypesSql));
        stmt->bind(1, Json(type_ids).dump());
        types.reserve(type_ids.size());
        // Each step either yields a row, ends the loop or returns the error, in which case the
        // rows gathered so far are discarded.
        while (TRY(stmt->step())) {
            auto type = TRY(read_type_info(*stmt));
            // Column 8 is the first after the eight type columns. It is 1 when a product or output
            // row exists, but the recipe itself is not loaded.
            const bool has_recipe = TRY(sql::i64(*stmt, 8)) != 0;
            const auto id = type.type_id;
            types.insert_or_assign(id, StockType{std::move(type), has_recipe});
        }
    }
    // The completions of load_type_info, as load_type_infos makes them.
    for (auto& [id, stock] : types) {
        stock.type.name_cn = name_cn_or_builtin(id, stock.type.name_cn);
        if (!stock.type.name_cn) stock.type.name_cn = blueprint_name_at(sde, stock.type, 0);
    }
    return types;
}

Result<std::unordered_map<std::int64_t, std::vector<MaterialRow>>> load_types_materials(SdeDb& sde,
                                                                                       const std::vector<std::int64_t>& type_ids) {
    std::unordered_map<std::int64_t, std::vector<MaterialRow>> materials;
    // Creates an empty list for each requested id, so a type without materials is present in the
    // result and not missing from it.
    for (auto id : type_ids) materials[id];
    if (type_ids.empty()) return materials;
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kTypesMaterialsSql));
    stmt->bind(1, Json(type_ids).dump());
    for (;;) {
        auto more = TRY(stmt->step());
        if (!more) break;
        auto row = TRY(read_material_row(*stmt));
        row.name_cn = name_cn_or_builtin(row.material_type_id, row.name_cn);
        // Rows arrive with the largest quantity first within each type, and appending keeps that
        // order in every list.
        materials[stmt->i64(5)].push_back(std::move(row));
    }
    return materials;
}

Result<std::unordered_map<std::string, TypeInfo>> find_types_by_exact_names(SdeDb& sde, const std::vector<std::string>& names) {
    std::unordered_map<std::string, TypeInfo> found;
    std::vector<std::string> trimmed;
    trimmed.reserve(names.size());
    // Kept parallel to `names`: the trimmed text at an index is what is looked up, while the
    // result is keyed by the spelling the caller passed at that index.
    for (const auto& n : names) trimmed.emplace_back(util::trim_unicode(n));
    // Declared outside the block because `best` holds pointers into it; the vector must not grow
    // or be moved from once the offers begin.
    std::vector<TypeInfo> rows;
    {
        auto db = sde.connection();
        auto stmt = TRY(db->cached(kTypesByExactNamesSql));
        // A name that is not valid UTF-8 cannot equal a stored one; it goes to the single lookup.
        stmt->bind(1, Json(trimmed).dump(-1, ' ', false, Json::error_handler_t::replace));
        rows = TRY(sql::read_rows<TypeInfo>(*stmt, read_type_info));
    }
    // As the single lookup orders exact matches: the shortest English name first (then the lower id).
    std::unordered_map<std::string, const TypeInfo*> best;
    auto offer = [&](const std::string& key, const TypeInfo& t) {
        // A new key starts with a null pointer, so the first type offered always takes the slot.
        // Later ones must have a shorter English name, or the same length and a lower id.
        auto& slot = best[key];
        if (!slot || t.name.size() < slot->name.size() || (t.name.size() == slot->name.size() && t.type_id < slot->type_id))
            slot = &t;
    };
    for (const auto& t : rows) {
        offer(t.name, t);
        // A type is offered under both its names, so either spelling finds it. The second offer is
        // left out when the two are equal.
        if (t.name_cn && *t.name_cn != t.name) offer(*t.name_cn, t);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto it = best.find(trimmed[i]);
        // An empty request is skipped even if a stored name is empty too. Names without a match
        // are left out of the result.
        if (it == best.end() || trimmed[i].empty()) continue;
        // A copy, because two requested names, say the English and the Chinese one, can point to
        // the same row.
        TypeInfo type = *it->second;
        type.name_cn = name_cn_or_builtin(type.type_id, type.name_cn);
        found.insert_or_assign(names[i], std::move(type));
    }
    return found;
}

// The layout shared by the material queries here and the schematic query in recipes.cpp: id, name,
// Chinese name, quantity, volume. Columns from 5 on belong to the caller. The Chinese name is
// passed on as stored, without the built-in fallback.
Result<MaterialRow> read_material_row(const Statement& row) {
    auto id = TRY(sql::i64(row, 0));
    auto name = TRY(sql::text(row, 1));
    auto quantity = TRY(sql::i64(row, 3));
    auto volume = TRY(sql::f64(row, 4));
    return MaterialRow{.material_type_id = id, .name = std::move(name), .name_cn = row.opt_text(2),
                       .quantity = quantity, .volume = volume};
}

// Runs on the database passed in, not on the static data, and gives 0 if the table cannot be read.
std::int64_t count_item_inventory(Database& cache) { return count_rows(cache, "SELECT COUNT(*) FROM item_inventory"); }

std::int64_t count_blueprint_inventory(Database& cache) {
    return count_rows(cache, "SELECT COUNT(*) FROM blueprint_inventory");
}

Result<std::vector<TypeInfo>> search_types(SdeDb& sde, std::string_view query, std::int64_t limit) {
    return search_types(sde, query, limit, TypeSearch::any);
}

Result<std::vector<TypeInfo>> search_types(SdeDb& sde, std::string_view query, std::int64_t limit, TypeSearch scope) {
    // The query goes in as typed: its own "%" and "_" act as wildcards.
    std::string pattern = "%" + std::string(query) + "%";
    auto db = sde.connection();
    // The three statements differ only in their conditions; the parameters and columns are the
    // same, so the code below serves each of them.
    const std::string& sql = scope == TypeSearch::buildable    ? kSearchBuildableTypesSql
                             : scope == TypeSearch::inventable ? kSearchInventableTypesSql
                                                               : kSearchTypesSql;
    auto stmt = TRY(db->cached(sql));
    stmt->bind(1, pattern).bind(2, limit);
    auto rows = sql::read_rows<TypeInfo>(*stmt, read_type_info);
    if (!rows) return rows;
    // As in find_type_by_name, only the built-in table is consulted, which saves further queries
    // for each row of a long list.
    for (auto& t : *rows) t.name_cn = name_cn_or_builtin(t.type_id, t.name_cn);
    return rows;
}

std::vector<std::pair<std::string, std::int64_t>> sde_table_counts(SdeDb& sde) {
    static const char* const kTables[] = {"types", "blueprint_materials", "blueprint_products", "blueprint_activities",
                                          "type_materials"};
    std::vector<std::pair<std::string, std::int64_t>> counts;
    auto db = sde.connection();
    // A table name cannot be a bound parameter, so it is joined into the text; it comes from the
    // fixed list above and never from input. The counts keep the order of that list.
    for (const char* table : kTables) counts.emplace_back(table, count_rows(*db, std::string("SELECT COUNT(*) FROM ") + table));
    return counts;
}

}  // namespace orvelle::staticdata
