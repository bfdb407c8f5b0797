#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace orvelle::state { class CacheDb; class EsiClient; }
namespace orvelle::util::sqlite { class Database; }

namespace orvelle::market {

// One Chinese name the game API returned: trimmed, never empty.
struct NameEntry {
    std::int64_t id = 0;
    std::string name;
    bool operator==(const NameEntry&) const = default;
};

// Cached Chinese names of these types; ids without a usable name are absent.
Result<std::unordered_map<std::int64_t, std::string>> load_type_names_cn(state::CacheDb& db,
                                                                        const std::vector<std::int64_t>& ids);
// Asks the names endpoint in Chinese, after one wait on the rate limiter; nothing is sent for no ids.
// A non-success status gives an empty list.
Result<std::vector<NameEntry>> fetch_names_zh(state::EsiClient& client, const std::vector<std::int64_t>& ids);
// Upserts the names with the current time, all in one transaction or none.
Result<void> store_type_names_cn(state::CacheDb& db, const std::vector<NameEntry>& names, std::int64_t now);
// The same on a connection the caller holds, inside the caller's own transaction.
Result<void> store_type_names_cn(util::sqlite::Database& conn, const std::vector<NameEntry>& names, std::int64_t now);

}  // namespace orvelle::market
