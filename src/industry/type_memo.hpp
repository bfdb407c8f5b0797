#pragma once
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "staticdata/recipes.hpp"
#include "staticdata/sde_db.hpp"
#include "util/result.hpp"

// Static-data answers kept for one command: a tree names the same few hundred types thousands of times,
// and each is asked of the database once. Nothing outlives the command.
namespace orvelle::industry {

class TypeMemo {
public:
    explicit TypeMemo(staticdata::SdeDb& sde) : sde_(sde) {}

    // References stay valid while the memo lives (the map's nodes never move).
    Result<const std::optional<staticdata::TypeInfo>*> type(std::int64_t type_id) {
        if (auto it = types_.find(type_id); it != types_.end()) return &it->second;
        auto info = TRY(staticdata::load_type_info(sde_, type_id));
        return &types_.emplace(type_id, std::move(info)).first->second;
    }

    Result<const std::optional<staticdata::Recipe>*> recipe(std::int64_t type_id) {
        if (auto it = recipes_.find(type_id); it != recipes_.end()) return &it->second;
        auto recipe = TRY(staticdata::load_recipe(sde_, type_id));
        return &recipes_.emplace(type_id, std::move(recipe)).first->second;
    }

    // Whether reprocessing the type yields anything; a failed lookup counts as no.
    bool reprocessable(std::int64_t type_id) {
        if (auto it = reprocessable_.find(type_id); it != reprocessable_.end()) return it->second;
        auto materials = staticdata::load_type_materials(sde_, type_id);
        bool yes = materials && !materials->empty();
        reprocessable_.emplace(type_id, yes);
        return yes;
    }

    staticdata::SdeDb& sde() { return sde_; }

private:
    staticdata::SdeDb& sde_;
    std::unordered_map<std::int64_t, std::optional<staticdata::TypeInfo>> types_;
    std::unordered_map<std::int64_t, std::optional<staticdata::Recipe>> recipes_;
    std::unordered_map<std::int64_t, bool> reprocessable_;
};

}  // namespace orvelle::industry
