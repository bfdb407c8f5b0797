#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

// Decryptors, as the static data gives them: what an invention job that consumes one does to its chance and
// to the copy it yields.
namespace orvelle::staticdata {

struct Decryptor {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    double probability_multiplier = 1;  // the chance is multiplied by it
    std::int32_t me_modifier = 0;       // added to the invented copy's ME
    std::int32_t te_modifier = 0;       // added to its TE
    std::int32_t run_modifier = 0;      // added to the runs the invention gives a copy
};
ORVELLE_JSON_RECORD(Decryptor, type_id, name, name_cn, probability_multiplier, me_modifier, te_modifier, run_modifier)

// Every decryptor, by type id.
Result<std::vector<Decryptor>> load_decryptors(SdeDb& sde);
// One decryptor; none when the type is not one.
Result<std::optional<Decryptor>> load_decryptor(SdeDb& sde, std::int64_t type_id);

}  // namespace orvelle::staticdata
