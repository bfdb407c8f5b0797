/*
 * Reads and changes the P1 materials held in the current cache's item inventory, and supplies the
 * tax and capacity options for planetary work. Static data decides what counts as P1, both when
 * listing and before a write. A change is validated in full first, then written in one transaction
 * that also brings the stack's volume into line. The commands at the end turn arguments into these
 * calls and the results into JSON.
 */
#include "planetary/p1_stock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inventory/inventory_maintenance.hpp"
#include "inventory/inventory_records.hpp"
#include "inventory/inventory_writers.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/quantity_bound.hpp"
#include "util/saturating.hpp"

namespace orvelle::planetary {
namespace {

// After an "add" the stored quantity is the sum, so the stack's volume is worked out from what is stored.
const std::string kStackVolumeSql = "UPDATE item_inventory SET volume_m3 = quantity * ?2 WHERE type_id = ?1";
// Read inside the write transaction, so the sum checked against the limit starts from the quantity
// stored at that moment.
const std::string kHeldQuantitySql = "SELECT quantity FROM item_inventory WHERE type_id = ?1";

// The labels are written from whole percentages, not from the rates: 0.17 × 100 is not exactly 17.
constexpr double kMaxCustomsTaxPercent = 10;
// The labels come from these percentages, but the rates sent beside them come from separate
// constants, so a tax change has to be made in both.
constexpr double kHighSecTaxPercent = 17;

// A percentage as the labels show it: a whole number without decimals.
std::string percent_text(double percent) {
    char buffer[32];
    // A whole number such as 17 prints as "17", and 7.5 takes the other branch and prints as
    // "7.5".
    if (std::floor(percent) == percent) std::snprintf(buffer, sizeof buffer, "%.0f", percent);
    else std::snprintf(buffer, sizeof buffer, "%g", percent);
    return buffer;
}

}  // namespace

void to_json(Json& j, const P1StockRow& row) {
    j = Json::object();
    j["type_id"] = row.type_id;
    j["name"] = row.name;
    j["name_cn"] = row.name_cn;
    j["quantity"] = row.quantity;
    j["unit_volume"] = row.unit_volume;
    j["total_volume"] = row.total_volume;
}

// Loads the inventory, fetches the type data for its ids in one call, then keeps the rows whose
// group is P1. Volumes are worked out from the static data, not taken from the stored figure.
Result<std::vector<P1StockRow>> load_p1_stock(staticdata::SdeDb& sde, state::AppState& state) {
    auto db = TRY(state::open_current_cache(state));
    auto items = TRY(inventory::load_item_inventory(*db));
    std::vector<std::int64_t> ids;
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.type_id);
    auto types = TRY(staticdata::load_type_infos(sde, ids));

    std::vector<P1StockRow> rows;
    for (const auto& item : items) {
        auto it = types.find(item.type_id);
        if (it == types.end() || it->second.group_id != kP1GroupId) continue;
        const auto& type = it->second;
        rows.push_back({item.type_id, type.name, staticdata::name_cn_or_builtin(item.type_id, type.name_cn),
                        item.quantity, type.volume, static_cast<double>(item.quantity) * type.volume});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const P1StockRow& a, const P1StockRow& b) { return a.type_id < b.type_id; });
    return rows;
}

// Everything that can be refused without knowing the held amount is refused before the transaction
// starts. The P1 check comes first, so this path cannot touch other items.
Result<void> set_p1_stock_row(staticdata::SdeDb& sde, state::AppState& state, std::int64_t type_id,
                              std::int64_t quantity, const std::optional<std::string>& mode) {
    auto type = TRY(staticdata::load_type_info(sde, type_id));
    if (!type) return Err("未找到物品 typeID=" + std::to_string(type_id));
    if (type->group_id != kP1GroupId)
        return Err("「" + type->name_cn.value_or(type->name) + "」不是 P1 行星材料（group " +
                   std::to_string(type->group_id) + "），已拒绝写入");
    const std::string how = mode.value_or("replace");
    // Any other word read as "add" would add where the caller meant something else: refused, nothing written.
    if (how != "replace" && how != "add")
        return Err("未知的写入方式「" + how + "」：只能是 replace（设为该数量）或 add（在现有数量上累加）；库存未改动");
    const std::string shown = type->name_cn.value_or(type->name);
    // Applies to both modes; for "add" the resulting sum is checked again below.
    if (quantity > util::kMaxQuantity)
        return Err("「" + shown + "」的数量 " + util::grouped_quantity(quantity) + " 超过上限 " + util::kMaxQuantityText +
                   "；库存未改动");
    auto db = TRY(state::open_current_cache(state));
    if (how == "add") {
        // Adding nothing changes nothing; a negative amount is no amount to add (and never a delete).
        if (quantity < 0)
            return Err("累加的数量不能为负数（" + util::grouped_quantity(quantity) + "）；「" + shown + "」的库存未改动");
        if (quantity == 0) return {};
    } else if (quantity < 0) {
        // A stock is never negative: no figure the player meant, and never a delete in disguise.
        return Err("设置的数量不能为负数（" + util::grouped_quantity(quantity) + "）；「" + shown + "」的库存未改动");
    } else if (quantity == 0) {
        // Setting a stack to zero removes its row instead of keeping an empty one.
        return inventory::delete_item_inventory_row(*db, type_id);
    }

    const std::int64_t now = state.clock.now_unix();
    // The lock is held from here to the end, so the read, the check and both writes use the same
    // connection without giving it up in between.
    auto conn = db->lock();
    util::sqlite::Transaction tx(*conn);
    TRY(tx.begun());
    if (how == "add") {
        // Stays 0 when the type has no row yet, so adding to a missing stack starts from nothing.
        std::int64_t held = 0;
        {
            auto stored = TRY(conn->cached(kHeldQuantitySql));
            stored->bind(1, type_id);
            if (TRY(stored->step())) held = stored->i64(0);
        }
        // Saturates because a wrapped sum would turn negative and slip past the limit check below.
        const std::int64_t sum = util::saturating_add(held, quantity);
        if (sum > util::kMaxQuantity)
            return Err("「" + shown + "」库存 " + util::grouped_quantity(held) + " 加上 " + util::grouped_quantity(quantity) +
                       " 为 " + util::grouped_quantity(sum) + "，超过上限 " + util::kMaxQuantityText + "；库存未改动");
    }
    // Carries the amount passed in, not the sum; the mode given to the upsert decides whether it
    // replaces or adds.
    inventory::ItemRecord line{type_id, quantity, static_cast<double>(quantity) * type->volume, false};
    TRY(inventory::upsert_item_inventory(*conn, {line}, how, now));
    // With 100 units held, 50 added and 0.5 m³ each, the record above carries 25 m³, while this
    // sets the stack to 150 × 0.5 = 75 m³.
    auto stmt = TRY(conn->cached(kStackVolumeSql));
    stmt->bind(1, type_id).bind(2, type->volume);
    TRY(stmt->run());
    // Reached only after both writes succeeded, so quantity and volume are committed together.
    return tx.commit();
}

Result<Json> get_p1_stock(core::CommandContext& ctx) { return Json(TRY(load_p1_stock(ctx.sde(), ctx.app()))); }

// The type id is read first because a refusal of the quantity has to name the material.
Result<Json> set_p1_stock(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    // A count refused as a pasted one is, in words that name the material and say its stock stands.
    if (const auto refusal = ctx.args.count_refusal("quantity", core::Count::ZeroOkOwnWords); !refusal.empty()) {
        auto type = TRY(staticdata::load_type_info(ctx.sde(), type_id));
        if (!type) return Err("未找到物品 typeID=" + std::to_string(type_id));
        return Err("「" + type->name_cn.value_or(type->name) + "」的" + refusal + "；库存未改动");
    }
    // Parsed after the refusal check, so a badly written count gets the message that names the
    // material rather than a general argument error.
    auto quantity = TRY(ctx.args.i64("quantity"));
    auto mode = TRY(ctx.args.opt_text("mode"));
    TRY(set_p1_stock_row(ctx.sde(), ctx.app(), type_id, quantity, mode));
    return Json(nullptr);
}

// Returns fixed options without reading the database. The custom mode's label shows the permitted
// range, while its rate is the default to start from.
Result<Json> get_planetary_options(core::CommandContext&) {
    Json modes = Json::array();
    modes.push_back(Json{{"value", "custom"},
                         {"label", "自定义（0% ~ " + percent_text(kMaxCustomsTaxPercent) + "%）"},
                         {"rate", kDefaultCustomsTaxRate}});
    modes.push_back(Json{{"value", "highsec"},
                         {"label", "高安默认（" + percent_text(kHighSecTaxPercent) + "%）"},
                         {"rate", kHighSecTaxRate}});
    Json out = Json::object();
    out["default_custom_tax_rate"] = kDefaultCustomsTaxRate;
    out["highsec_tax_rate"] = kHighSecTaxRate;
    out["max_custom_tax_rate"] = kMaxCustomsTaxRate;
    out["default_launchpad_capacity"] = kDefaultLaunchpadCapacity;
    out["default_storage_capacity"] = kDefaultStorageCapacity;
    out["tax_modes"] = std::move(modes);
    return out;
}

}  // namespace orvelle::planetary
