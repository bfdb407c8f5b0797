#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }
namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

// One P1 type held in the item inventory.
struct P1StockRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    double unit_volume = 0;
    double total_volume = 0;
};
void to_json(Json& j, const P1StockRow& row);

// The P1 rows of the current server's item inventory, by type id; types the static data lacks are left out.
Result<std::vector<P1StockRow>> load_p1_stock(staticdata::SdeDb& sde, state::AppState& state);
// Sets ("replace", the default; a quantity below 1 deletes the row) or adds ("add"; 0 changes nothing, a
// negative amount is refused) one P1 quantity. Any other mode, and a stored quantity past util::kMaxQuantity,
// is refused with nothing written.
Result<void> set_p1_stock_row(staticdata::SdeDb& sde, state::AppState& state, std::int64_t type_id,
                              std::int64_t quantity, const std::optional<std::string>& mode);

// Commands
Result<Json> get_p1_stock(core::CommandContext& ctx);
Result<Json> set_p1_stock(core::CommandContext& ctx);
Result<Json> get_planetary_options(core::CommandContext& ctx);

}  // namespace orvelle::planetary
