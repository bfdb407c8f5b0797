#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::sync {

struct SyncApplyResult {
    std::string backup;
    std::uint64_t servers = 0;
    std::uint64_t characters = 0;
    std::uint64_t facilities = 0;
    std::uint64_t plans = 0;
};
void to_json(Json& j, const SyncApplyResult& r);

// The restore decided but perhaps not yet in every server's database: its id and the snapshots, in the
// data folder beside the state databases.
std::filesystem::path pending_sync_apply_path(const std::filesystem::path& data_dir);

// Backs up the current records, then replaces the three tables of every server the document carries, all
// servers or none, also across a kill.
Result<SyncApplyResult> apply_sync_document(state::AppState& state, std::string_view local_json,
                                            std::string_view payload_json);

// Run once at start, before any command: brings every server named by a restore that a kill interrupted
// after it was decided to the new records, and removes what an interrupted restore left before that point.
void complete_interrupted_sync_apply(state::AppState& state);

// Command
Result<Json> sync_apply(core::CommandContext& ctx);

}  // namespace orvelle::sync
