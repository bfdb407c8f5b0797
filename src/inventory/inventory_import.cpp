#include "inventory/inventory_import.hpp"

#include <unordered_map>

#include "inventory/inventory_writers.hpp"
#include "market/type_names.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::inventory {
namespace {

struct ReadPaste {
    std::shared_ptr<state::CacheDb> db;
    ParsedInventory parsed;
};

Result<ReadPaste> read_paste(core::CommandContext& ctx, const std::string& text) {
    auto& state = ctx.app();
    auto& sde = ctx.sde();
    TRY(ensure_blueprint_names_zh(state, sde));
    auto db = TRY(state::open_current_cache(state));
    auto index = TRY(build_type_name_index(sde, *db));
    auto parsed = TRY(parse_inventory_paste(sde, text, index));
    return ReadPaste{std::move(db), std::move(parsed)};
}

std::string nothing_to_import(const ParsedInventory& parsed) {
    if (parsed.unmatched.empty() && !parsed.unread.empty()) {
        std::string lines;
        for (std::size_t i = 0; i < parsed.unread.size() && i < 8; ++i) {
            if (i) lines += "、";
            lines += parsed.unread[i].text;
            if (!parsed.unread[i].reason.empty()) lines += "（" + parsed.unread[i].reason + "）";
        }
        return "没有解析到可导入的条目，" + std::to_string(parsed.unread.size()) + " 行未识别：" + lines;
    }
    if (parsed.unmatched.empty()) return "没有解析到可导入的条目，请检查粘贴格式";
    std::string names;
    for (std::size_t i = 0; i < parsed.unmatched.size() && i < 8; ++i) {
        if (i) names += "、";
        names += parsed.unmatched[i].name;
    }
    return "没有可导入的条目；以下名称未匹配：" + names;
}

struct Written {
    std::int64_t snapshot_id = 0;
    std::int64_t items = 0;
    std::int64_t blueprints = 0;
    std::vector<StoredBlueprintMerge> merged;  // "add": stored rows the paste merged with
};

// Snapshot, both tables, the log row and the Chinese names the blueprint lines taught are one change. An import without its snapshot could not be
// undone, and a later undo would restore an older snapshot, silently reverting the imports in between;
// a snapshot or log row left by a failed write would pair the next undo with the wrong import.
Result<Written> write_import(state::CacheDb& cache, const ParsedInventory& parsed, const std::string& mode,
                             std::int64_t now, const std::optional<std::string>& expect_stock,
                             const std::vector<market::NameEntry>& learned) {
    auto conn = cache.lock();
    util::sqlite::Transaction tx(*conn, true);
    TRY(tx.begun());
    // Checked under the same lock as the write: nothing can change the stock in between.
    if (expect_stock && *expect_stock != TRY(stock_fingerprint(*conn)))
        return Err(std::string(kStockMovedPrefix) + "，本次导入没有执行：请按现在的库存重新预览后再导入");
    if (mode == "sync") {
        TRY(check_item_bounds(parsed.item_records));
        TRY(check_blueprint_bounds(parsed.blueprint_records));
    }
    Written written;
    auto snapshot = save_inventory_snapshot(*conn, snapshot_note(parsed), now);
    if (!snapshot) return Err("保存导入前快照失败，未写入任何条目：" + snapshot.error());
    written.snapshot_id = snapshot->id;
    if (!parsed.item_records.empty()) {
        auto count = TRY(mode == "sync" ? replace_item_inventory(*conn, parsed.item_records, now)
                                        : upsert_item_inventory(*conn, parsed.item_records, mode, now));
        written.items = static_cast<std::int64_t>(count);
    }
    if (!parsed.blueprint_records.empty()) {
        auto count = TRY(mode == "sync" ? replace_blueprint_inventory(*conn, parsed.blueprint_records, now)
                                        : upsert_blueprint_inventory(*conn, parsed.blueprint_records, mode, now, &written.merged));
        written.blueprints = static_cast<std::int64_t>(count);
    }
    ImportLogEntry entry{.mode = mode, .parsed_lines = parsed.parsed_lines, .item_count = written.items,
                         .blueprint_count = written.blueprints, .total_quantity = parsed.total_quantity,
                         .unmatched_count = static_cast<std::int64_t>(parsed.unmatched.size())};
    auto logged = log_inventory_import(*conn, entry, now);
    if (!logged) return Err("写入导入记录失败，未写入任何条目：" + logged.error());
    TRY(market::store_type_names_cn(*conn, learned, now));
    TRY(tx.commit());
    return written;
}

// Every blueprint row that holds more than one stack, in type order: the pasted lines merged into it, then
// the stored row it was added to, and how many copies the row leaves out (原图优先). The two counts never
// overlap: a paste that kept an original has left its copies out already, and its row brings none along.
Json blueprint_merges(const ParsedInventory& parsed, const std::vector<StoredBlueprintMerge>& stored) {
    std::unordered_map<std::int64_t, const StoredBlueprintMerge*> with_stored;
    for (const auto& m : stored) with_stored.emplace(m.type_id, &m);
    Json out = Json::array();
    for (const auto& line : parsed.blueprints) {
        Json notes = Json::array();
        std::int64_t dropped = line.dropped_copies;
        if (line.merge_note) notes.push_back(*line.merge_note);
        if (auto it = with_stored.find(line.type_id); it != with_stored.end()) {
            notes.push_back(it->second->note);
            dropped = util::saturating_add(dropped, it->second->dropped_copies);
        }
        if (notes.empty()) continue;
        out.push_back({{"type_id", line.type_id}, {"name", line.raw_name}, {"notes", std::move(notes)},
                       {"dropped_copies", dropped}});
    }
    return out;
}

}  // namespace

Result<std::string> stock_fingerprint(util::sqlite::Database& conn) {
    // FNV-1a over both tables as JSON: every column of every row counts.
    const std::string rows = Json{{"items", TRY(load_item_inventory(conn))},
                                  {"blueprints", TRY(load_blueprint_inventory(conn))}}.dump();
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : rows) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    return text;
}

Result<std::string> import_mode(const std::optional<std::string>& mode) {
    if (!mode) return std::string("sync");
    if (*mode == "sync" || *mode == "replace" || *mode == "add") return *mode;
    // "sync" empties the tables first: a word this command does not know must never lead there.
    return Err("未知的导入方式「" + *mode + "」：只能是 sync（以本次粘贴为准）、replace（覆盖同物品）或 add（累加数量）；库存未改动");
}

std::string snapshot_note(const ParsedInventory& parsed) {
    return "导入前备份（" + std::to_string(parsed.parsed_lines) + " 行 / 物品 " + std::to_string(parsed.item_records.size()) +
           " 项 / 蓝图 " + std::to_string(parsed.blueprint_records.size()) + " 项）";
}

std::vector<std::pair<std::int64_t, std::string>> collect_learned_blueprint_names(
    const std::vector<ParsedInventoryLine>& blueprints) {
    std::vector<std::pair<std::int64_t, std::string>> names;
    for (const auto& line : blueprints)
        if (line.name_cn && !util::is_blank(*line.name_cn))
            names.emplace_back(line.type_id, std::string(util::trim_unicode(*line.name_cn)));
    return names;
}

Result<Json> preview_inventory_import(core::CommandContext& ctx) {
    auto text = TRY(ctx.args.text("text"));
    const std::string mode = TRY(import_mode(TRY(ctx.args.opt_text("mode"))));
    auto read = TRY(read_paste(ctx, text));
    std::vector<StoredBlueprintMerge> stored;
    std::string fingerprint;
    Json refusal = nullptr;
    {
        auto conn = read.db->lock();
        // What the import of this paste would refuse, said before the player confirms it.
        if (auto bounds = check_import_bounds(*conn, read.parsed.item_records, read.parsed.blueprint_records, mode); !bounds)
            refusal = bounds.error();
        read.parsed.existing_items = static_cast<std::int64_t>(TRY(load_item_inventory(*conn)).size());
        read.parsed.existing_blueprints = static_cast<std::int64_t>(TRY(load_blueprint_inventory(*conn)).size());
        fingerprint = TRY(stock_fingerprint(*conn));
        // 累加 merges each pasted blueprint with the stored row of its type: the preview tells it as the
        // result will.
        if (mode == "add" && !read.parsed.blueprint_records.empty())
            stored = TRY(add_to_stored_blueprints(*conn, read.parsed.blueprint_records)).merged;
    }
    Json preview = preview_json(read.parsed);
    preview["blueprint_merges"] = blueprint_merges(read.parsed, stored);
    preview["stock_fingerprint"] = std::move(fingerprint);
    preview["refusal"] = std::move(refusal);
    return preview;
}

Result<Json> import_inventory(core::CommandContext& ctx) {
    auto text = TRY(ctx.args.text("text"));
    const std::string mode = TRY(import_mode(TRY(ctx.args.opt_text("mode"))));
    auto expect_stock = TRY(ctx.args.opt_text("expectStock"));
    auto read = TRY(read_paste(ctx, text));
    const ParsedInventory& parsed = read.parsed;
    if (parsed.item_records.empty() && parsed.blueprint_records.empty()) return Err(nothing_to_import(parsed));

    const std::int64_t now = ctx.app().clock.now_unix();
    std::vector<market::NameEntry> learned;
    for (auto& [id, name] : collect_learned_blueprint_names(parsed.blueprints)) learned.push_back({id, std::move(name)});
    auto written = TRY(write_import(*read.db, parsed, mode, now, expect_stock, learned));

    std::int64_t me_te = 0;
    Json unmatched = Json::array();
    for (const auto& line : parsed.blueprints)
        if (line.me || line.te) ++me_te;
    for (const auto& u : parsed.unmatched) unmatched.push_back(u.name);
    Json result = Json::object();
    result["parsed_lines"] = parsed.parsed_lines;
    result["items_imported"] = written.items;
    result["blueprints_imported"] = written.blueprints;
    result["me_te_parsed"] = me_te;
    result["unmatched"] = std::move(unmatched);
    result["unread"] = parsed.unread;
    result["blueprint_merges"] = blueprint_merges(parsed, written.merged);
    result["mode"] = mode;
    result["snapshot_id"] = written.snapshot_id;
    result["total_quantity"] = parsed.total_quantity;
    result["total_volume"] = parsed.total_volume;
    return result;
}

}  // namespace orvelle::inventory
