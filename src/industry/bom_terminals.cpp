/*
 * Keeps, per product, the materials that are to be bought, one row per pair of product and
 * material. Each command reads its arguments first, so a bad one fails before the cache is opened,
 * then hands over to a row function that locks the connection and runs a single statement.
 * Failures travel up through TRY or as the statement's own result.
 */
#include "industry/bom_terminals.hpp"

#include "state/app_state.hpp"

namespace orvelle::industry {
namespace {

// The sort makes the list independent of the order in which rows were written.
constexpr const char* kSelectTerminals =
    "SELECT material_type_id FROM bom_terminals WHERE product_type_id = ?1 ORDER BY material_type_id ASC";
constexpr const char* kUpsertTerminal =
    "INSERT OR REPLACE INTO bom_terminals (product_type_id, material_type_id, updated_at) VALUES (?1, ?2, ?3)";
constexpr const char* kDeleteTerminal = "DELETE FROM bom_terminals WHERE product_type_id = ?1 AND material_type_id = ?2";
constexpr const char* kDeleteProductTerminals = "DELETE FROM bom_terminals WHERE product_type_id = ?1";

}  // namespace

Result<std::vector<std::int64_t>> load_bom_terminals(state::CacheDb& db, std::int64_t product_type_id) {
    // Declared before the statement, so it is destroyed after it: the statement is never left
    // alive without the connection it came from.
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kSelectTerminals));
    stmt->bind(1, product_type_id);
    // A product without rows gives an empty list, not an error.
    std::vector<std::int64_t> materials;
    while (TRY(stmt->step())) materials.push_back(stmt->i64(0));
    return materials;
}

Result<void> set_bom_terminal_row(state::AppState& app, std::int64_t product_type_id, std::int64_t material_type_id,
                                  bool enabled) {
    auto db = TRY(state::open_current_cache(app));
    const std::int64_t now = app.clock.now_unix();
    auto conn = db->lock();
    if (enabled) {
        auto stmt = TRY(conn->cached(kUpsertTerminal));
        // Product goes first, then material, as in the SQL. Both are plain 64-bit ids, so swapping
        // them would still compile and store the wrong pair.
        return stmt->bind(1, product_type_id).bind(2, material_type_id).bind(3, now).run();
    }
    auto stmt = TRY(conn->cached(kDeleteTerminal));
    return stmt->bind(1, product_type_id).bind(2, material_type_id).run();
}

Result<void> clear_bom_terminal_rows(state::CacheDb& db, std::int64_t product_type_id) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kDeleteProductTerminals));
    return stmt->bind(1, product_type_id).run();
}

Result<Json> list_bom_terminals(core::CommandContext& ctx) {
    auto product = TRY(ctx.args.i64("productTypeId"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    return Json(TRY(load_bom_terminals(*db, product)));
}

Result<Json> set_bom_terminal(core::CommandContext& ctx) {
    auto product = TRY(ctx.args.i64("productTypeId"));
    auto material = TRY(ctx.args.i64("materialTypeId"));
    auto enabled = TRY(ctx.args.boolean("enabled"));
    // The row function opens the current cache itself, hence the app is passed here and not a
    // database.
    TRY(set_bom_terminal_row(ctx.app(), product, material, enabled));
    return Json(nullptr);
}

Result<Json> clear_bom_terminals(core::CommandContext& ctx) {
    auto product = TRY(ctx.args.i64("productTypeId"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    TRY(clear_bom_terminal_rows(*db, product));
    return Json(nullptr);
}

}  // namespace orvelle::industry
