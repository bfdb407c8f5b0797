/*
 * Loads the industry rigs and works out what one of them takes off in a given security band.
 * Loading keeps the bonuses and the three band factors as stored; rig_at_band then picks a factor
 * and turns the bonuses into reductions. That second step needs no database, so one loaded list
 * serves every band.
 */
#include "staticdata/industry_rigs.hpp"

#include "staticdata/sde_db.hpp"
#include "staticdata/sql_columns.hpp"

namespace orvelle::staticdata {
namespace {

// The reader below takes these columns by position, 0 to 9, so the two must change together. A rig
// without a row in types is left out by the inner join.
const std::string kIndustryRigsSql =
    "SELECT r.type_id, t.name, t.name_cn, r.activity, r.material_bonus, r.time_bonus, r.cost_bonus,"
    " r.high_sec_modifier, r.low_sec_modifier, r.null_sec_modifier"
    " FROM industry_rigs r JOIN types t ON t.type_id = r.type_id ORDER BY r.type_id";

// -0.0 would read as a reduction of "−0"; a rig that takes nothing off takes 0.
double reduction(double bonus, double factor) {
    // A bonus of -2 at factor 2.1 gives 4.2. A bonus of 0 gives -0.0, which fails the test below
    // and becomes 0, as does a positive bonus.
    const double pct = -bonus * factor;
    return pct > 0 ? pct : 0;
}

}  // namespace

Result<std::vector<IndustryRig>> load_industry_rigs(SdeDb& sde) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kIndustryRigsSql));
    return sql::read_rows<IndustryRig>(*stmt, [](const util::sqlite::Statement& row) -> Result<IndustryRig> {
        // The Chinese name stays as stored here, possibly absent; rig_at_band applies the built-in
        // fallback.
        return IndustryRig{.type_id = TRY(sql::i64(row, 0)),
                           .name = TRY(sql::text(row, 1)),
                           .name_cn = row.opt_text(2),
                           .activity = TRY(sql::text(row, 3)),
                           .material_bonus = TRY(sql::f64(row, 4)),
                           .time_bonus = TRY(sql::f64(row, 5)),
                           .cost_bonus = TRY(sql::f64(row, 6)),
                           .high_sec_modifier = TRY(sql::f64(row, 7)),
                           .low_sec_modifier = TRY(sql::f64(row, 8)),
                           .null_sec_modifier = TRY(sql::f64(row, 9))};
    });
}

double rig_factor(const IndustryRig& rig, SecurityBand band) {
    switch (band) {
        case SecurityBand::low: return rig.low_sec_modifier;
        case SecurityBand::null: return rig.null_sec_modifier;
        case SecurityBand::high:
        case SecurityBand::unknown: break;
    }
    // Standing after the switch, this gives every path a result, including a value outside the
    // enum.
    return rig.high_sec_modifier;
}

RigAtBand rig_at_band(const IndustryRig& rig, SecurityBand band) {
    const double factor = rig_factor(rig, band);
    return RigAtBand{.type_id = rig.type_id,
                     .name = rig.name,
                     .name_cn = name_cn_or_builtin(rig.type_id, rig.name_cn),
                     .activity = rig.activity,
                     .factor = factor,
                     .material_pct = reduction(rig.material_bonus, factor),
                     .time_pct = reduction(rig.time_bonus, factor),
                     .cost_pct = reduction(rig.cost_bonus, factor)};
}

}  // namespace orvelle::staticdata
