/*
 * Loads decryptors from the static data, either all of them or one by type id. Both queries share
 * one column list and one row reader, so a change to the columns must be made in both places
 * together.
 */
#include "staticdata/decryptors.hpp"

#include <cmath>

#include "staticdata/sde_db.hpp"
#include "staticdata/sql_columns.hpp"

namespace orvelle::staticdata {
namespace {

// read_decryptor takes these columns by position, 0 to 6. The inner join leaves out a decryptor
// that has no row in types.
const std::string kDecryptorColumns =
    "SELECT d.type_id, t.name, t.name_cn, d.probability_multiplier, d.me_modifier, d.te_modifier, d.run_modifier"
    " FROM decryptors d JOIN types t ON t.type_id = d.type_id";
// Both statements must stay below kDecryptorColumns, since objects at this level are initialized
// in the order they are written.
const std::string kDecryptorsSql = kDecryptorColumns + " ORDER BY d.type_id";
const std::string kDecryptorSql = kDecryptorColumns + " WHERE d.type_id = ?1";

// The data writes the modifiers as floats; they are whole steps of ME, TE and runs.
std::int32_t whole(double value) { return static_cast<std::int32_t>(std::lround(value)); }

Result<Decryptor> read_decryptor(const util::sqlite::Statement& row) {
    return Decryptor{.type_id = TRY(sql::i64(row, 0)),
                     .name = TRY(sql::text(row, 1)),
                     .name_cn = name_cn_or_builtin(TRY(sql::i64(row, 0)), row.opt_text(2)),
                     .probability_multiplier = TRY(sql::f64(row, 3)),
                     .me_modifier = whole(TRY(sql::f64(row, 4))),
                     .te_modifier = whole(TRY(sql::f64(row, 5))),
                     .run_modifier = whole(TRY(sql::f64(row, 6)))};
}

}  // namespace

Result<std::vector<Decryptor>> load_decryptors(SdeDb& sde) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kDecryptorsSql));
    return sql::read_rows<Decryptor>(*stmt, read_decryptor);
}

Result<std::optional<Decryptor>> load_decryptor(SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kDecryptorSql));
    stmt->bind(1, type_id);
    // No row is a success with an empty value; a database failure leaves through TRY as an error
    // instead.
    if (!TRY(stmt->step())) return std::optional<Decryptor>();
    return std::optional<Decryptor>(TRY(read_decryptor(*stmt)));
}

}  // namespace orvelle::staticdata
