/*
 * Binds each command name to its handler, along with how it runs, which shared states it needs and
 * which arguments it takes. The rows are plain data in one constant vector, built once at start-up
 * and handed out through command_table(); no handler is called from here. A row is positional:
 * name, kind, states, arguments, handler, then an effect where one applies. A new command
 * therefore needs its row and the include that declares its handler. The short constants ahead of
 * the table only keep the rows readable, and their anonymous namespace keeps such common names out
 * of other files.
 */
#include "app/command_table.hpp"
#include "app/downloads.hpp"
#include "app/shell_commands.hpp"
#include "app/window_prefs.hpp"
#include "core/dispatcher.hpp"
#include "eve_settings/backups.hpp"
#include "eve_settings/character_names.hpp"
#include "eve_settings/restore.hpp"
#include "eve_settings/settings_folders.hpp"
#include "fitting/fitting_commands.hpp"
#include "home/home_commands.hpp"
#include "industry/bom.hpp"
#include "industry/bom_terminals.hpp"
#include "industry/component_board.hpp"
#include "industry/industry_esi.hpp"
#include "industry/industry_systems.hpp"
#include "industry/invention.hpp"
#include "industry/manufacturing_plans.hpp"
#include "industry/profit_preview.hpp"
#include "industry/t2_analysis.hpp"
#include "inventory/characters.hpp"
#include "inventory/facilities.hpp"
#include "inventory/inventory_import.hpp"
#include "inventory/inventory_maintenance.hpp"
#include "inventory/inventory_view.hpp"
#include "market/appraisal.hpp"
#include "market/lp_store.hpp"
#include "market/order_book.hpp"
#include "market/price_commands.hpp"
#include "market/server_status.hpp"
#include "multibox/multibox_commands.hpp"
#include "planetary/allocation.hpp"
#include "planetary/colony_layout.hpp"
#include "planetary/p1_stock.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planetary_plan.hpp"
#include "planetary/planetary_reports.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"
#include "state/app_state.hpp"
#include "staticdata/map_commands.hpp"
#include "staticdata/sde_commands.hpp"
#include "sync/sync_apply.hpp"
#include "sync/sync_document.hpp"
#include "sync/sync_session.hpp"
#include "sync/sync_transfer.hpp"

namespace orvelle::app {
namespace {

// The second field of a row. Sync does not mean that a command only touches memory: switch_server
// is Sync, and it opens a cache database before it returns. The multibox and fitting commands are
// all Sync, while other subsystems mix both kinds. Sync and Async have the same type, so swapping
// them in a row still compiles; check what the handler does before changing one.
constexpr auto Sync = core::CommandKind::Sync;
// Related commands can differ in kind, so take it from the row and not from a neighbour.
// plan_planetary_allocation is Async but apply_planetary_allocation is Sync; import_inventory is
// Async but undo_inventory_import is Sync. Every command that takes a regionId is Async except
// get_price_history. Needing no shared state does not decide it either: get_server_status lists
// none and is Async, greet lists none and is Sync.
constexpr auto Async = core::CommandKind::Async;
// The kind must agree with the way the handler reads the key. switch_server declares serverId as
// Text and its handler fetches it with args.text("serverId"); a disagreement between the two is
// not caught by the compiler. The kind says nothing about which strings are valid: serverId is
// parsed later and an unknown one becomes an error there, and keys such as mode, slot or purpose
// have no list of accepted words in their rows. marketGroups is Text too, despite its plural name,
// while groups in fit_charges is an IntList.
constexpr auto Text = core::ArgKind::Text;
// Used for ids, limits, quantities and sizes alike, and a row normally records no range for them.
// The exception is quantity in set_p1_stock, which adds a Count rule as its fourth field. The same
// key can have another kind in another command: lines is an Int in analyze_bom and analyze_t2, but
// a Value in format_purchase_text and get_multi_manufacturing_plan. Copying an argument from one
// row to another therefore needs a look at the handler that will read it.
constexpr auto Int = core::ArgKind::Int;
// Used for rates, bonuses, capacities and upper limits. Every Float key in the table is optional,
// so a handler that reads one must cope with its absence. The row holds neither the unit nor the
// default: whether a tax rate is passed as 0.08 or as 8 cannot be read from {"salesTaxRate",
// Float, Opt}, only from the handler. When the same key appears in several commands, as
// salesTaxRate does, each handler has to be checked.
constexpr auto Float = core::ArgKind::Float;
// Required flags occur only in commands that set something, such as enabled in set_bom_terminal or
// suspended in multibox_hotkeys_suspend, where the caller has to state the value. Flags that tune
// a query or a calculation, such as withPrice or buyFuel, are optional and so have three cases:
// true, false and absent. A row has no field for a default, so what absent means is settled by the
// handler. Making a required flag optional therefore changes the handler's duties as well.
constexpr auto Bool = core::ArgKind::Bool;
// A list of whole numbers, used mainly for ids. typeIds, targetIds, ids and groups are required
// wherever they appear, while terminals is optional in all five planning commands that take it.
// For terminals, leaving the key out and sending an empty list are thus different inputs, and a
// handler should treat them deliberately. A list whose entries carry more than one number, such as
// an item with its quantity, does not fit this kind and is declared as Value.
constexpr auto IntList = core::ArgKind::IntList;
// For structured input whose inner fields the row does not describe, such as req, character or
// projects; their shape is known to the handler alone, so changing it leaves the table untouched.
// The one inner field named here is in appraise, where items carries Count::Positive and
// "quantity". save_manual_prices also takes items but has no such rule, so the two are not
// interchangeable. localJson and payloadJson are Values as well, not Text, whatever their names
// suggest.
constexpr auto Value = core::ArgKind::Value;
// The third field of an argument; leaving it out makes the argument required. Because fields are
// positional, a required argument that goes on to a Count rule must still fill this place, which
// is why items in appraise and quantity in set_p1_stock spell out !Opt, that is false. In every
// row the required arguments stand before the optional ones. A minimal call to search_systems, for
// example, gives query and omits limit.
constexpr bool Opt = true;
using core::Count;
// The last field of a row, written only where it applies; the other rows end at the handler.
// Fifteen commands carry it, all Sync except eve_settings_delete_backup. The name alone does not
// tell which: besides the clear, delete and remove commands it marks undo_inventory_import,
// apply_planetary_allocation and multibox_reset_previews. A new command that discards stored data
// needs the mark set by hand, since nothing in this table derives it from the name or the handler.
constexpr auto Destroys = core::Effect::Destroys;

using S = core::State;

// One line per command, grouped by subsystem. States and keys in the order they are read.
const std::vector<core::CommandSpec> kCommands = {
    // Application shell
    {"cancel_job", Sync, {}, {{"jobId", Text}}, cancel_job},
    {"get_close_action", Sync, {S::Prefs}, {}, get_close_action},
    {"get_current_server", Sync, {S::App}, {}, state::get_current_server},
    {"get_server_status", Async, {}, {{"serverId", Text}}, market::get_server_status},
    {"get_server_statuses", Async, {}, {}, market::get_server_statuses},
    {"greet", Sync, {}, {{"name", Text}}, greet},
    {"hide_main_window", Sync, {}, {}, hide_main_window},
    {"list_server_profiles", Sync, {}, {}, state::list_server_profiles},
    {"open_external_url", Sync, {}, {{"url", Text}}, open_external_url},
    {"open_official_site", Sync, {}, {}, open_official_site},
    {"quit_app", Sync, {}, {}, quit_app},
    {"save_download", Sync, {}, {{"fileName", Text}, {"text", Text}}, save_download},
    {"set_close_action", Sync, {S::Prefs}, {{"action", Text}, {"remember", Bool}}, set_close_action},
    {"switch_server", Sync, {S::App}, {{"serverId", Text}}, state::switch_server},

    // Static data, market prices and price tools
    {"analyze_lp_store", Async, {S::Sde, S::App}, {{"corporationId", Int}, {"regionId", Int}, {"salesTaxRate", Float, Opt}}, market::analyze_lp_store},
    {"appraise", Async, {S::Sde, S::App}, {{"items", Value, !Opt, Count::Positive, "quantity"}, {"regionId", Int}, {"refineryYield", Float, Opt}}, market::appraise},
    {"cache_stats", Sync, {S::App}, {}, market::cache_stats},
    {"clear_cache", Sync, {S::App}, {}, market::clear_cache, Destroys},
    {"clear_manual_prices", Sync, {S::App}, {}, market::clear_manual_prices, Destroys},
    {"fetch_esi_price", Async, {S::App}, {{"regionId", Int}, {"typeId", Int}}, market::fetch_esi_price},
    {"fetch_esi_prices", Async, {S::App}, {{"regionId", Int}, {"typeIds", IntList}, {"force", Bool, Opt}, {"maxAgeSeconds", Int, Opt}, {"withOutcome", Bool, Opt}}, market::fetch_esi_prices},
    {"fetch_market_orders", Async, {S::App, S::Maps}, {{"typeId", Int}, {"fromSystemId", Int, Opt}}, market::fetch_market_orders},
    {"get_manual_prices", Sync, {S::App}, {}, market::get_manual_prices},
    {"get_price_history", Sync, {S::App}, {{"regionId", Int}, {"typeId", Int}, {"limit", Int, Opt}}, market::get_price_history},
    {"parse_paste", Sync, {S::Sde}, {{"text", Text}}, market::parse_paste},
    {"preload_server_prices", Async, {S::App}, {{"serverId", Text}, {"regionId", Int}, {"typeIds", IntList}}, market::preload_server_prices},
    {"save_manual_prices", Sync, {S::App}, {{"items", Value}}, market::save_manual_prices},
    {"sde_search_types", Sync, {S::Sde}, {{"query", Text}, {"limit", Int, Opt}, {"purpose", Text, Opt}}, staticdata::sde_search_types},
    {"sde_stats", Sync, {S::Sde}, {}, staticdata::sde_stats},
    {"industry_rig_factors", Sync, {S::Sde}, {{"security", Float, Opt}, {"systemId", Int, Opt}}, staticdata::industry_rig_factors},
    {"list_decryptors", Sync, {S::Sde}, {}, staticdata::list_decryptors},
    {"search_systems", Sync, {S::App, S::Maps}, {{"query", Text}, {"limit", Int, Opt}}, staticdata::search_systems},

    // Industry records, inventory and cloud sync
    {"clear_blueprint_inventory", Sync, {S::App}, {}, inventory::clear_blueprint_inventory, Destroys},
    {"clear_item_inventory", Sync, {S::App}, {}, inventory::clear_item_inventory, Destroys},
    {"delete_character", Sync, {S::App}, {{"id", Int}}, inventory::delete_character, Destroys},
    {"delete_facility", Sync, {S::App}, {{"id", Int}}, inventory::delete_facility, Destroys},
    {"get_adjusted_prices", Async, {S::App}, {}, industry::get_adjusted_prices},
    {"get_blueprint_from_inventory", Sync, {S::Sde, S::App}, {{"productTypeId", Int}}, inventory::get_blueprint_from_inventory},
    {"get_blueprint_inventory", Async, {S::Sde, S::App}, {{"regionId", Int}, {"withPrice", Bool, Opt}}, inventory::get_blueprint_inventory},
    {"get_industry_system", Async, {S::App}, {{"serverId", Text}, {"systemId", Int}}, industry::get_industry_system},
    {"get_inventory_import_state", Sync, {S::App}, {}, inventory::get_inventory_import_state},
    {"get_item_inventory", Async, {S::Sde, S::App}, {{"regionId", Int}, {"withPrice", Bool, Opt}}, inventory::get_item_inventory},
    {"import_inventory", Async, {S::Sde, S::App}, {{"text", Text}, {"mode", Text, Opt}, {"expectStock", Text, Opt}}, inventory::import_inventory},
    {"list_characters", Sync, {S::App}, {}, inventory::list_characters},
    {"list_facilities", Sync, {S::App}, {}, inventory::list_facilities},
    {"preview_inventory_import", Async, {S::Sde, S::App}, {{"text", Text}, {"mode", Text, Opt}}, inventory::preview_inventory_import},
    {"remove_blueprint_inventory", Sync, {S::App}, {{"typeId", Int}}, inventory::remove_blueprint_inventory, Destroys},
    {"remove_item_inventory", Sync, {S::App}, {{"typeId", Int}}, inventory::remove_item_inventory, Destroys},
    {"search_industry_systems", Async, {S::App}, {{"serverId", Text}, {"query", Text}, {"limit", Int, Opt}}, industry::search_industry_systems},
    {"sync_api_base", Sync, {}, {}, sync::sync_api_base},
    {"sync_apply", Async, {S::App}, {{"localJson", Value}, {"payloadJson", Value}}, sync::sync_apply},
    {"sync_auto", Async, {S::App}, {{"localJson", Value}, {"lastFingerprint", Text, Opt}}, sync::sync_auto},
    {"sync_download", Async, {S::App}, {}, sync::sync_download},
    {"sync_sign_in", Async, {S::App}, {{"user", Text}, {"token", Text}}, sync::sync_sign_in},
    {"sync_sign_out", Async, {S::App}, {}, sync::sync_sign_out},
    {"sync_signed_in_user", Async, {S::App}, {}, sync::sync_signed_in_user},
    {"sync_upload", Async, {S::App}, {{"localJson", Value}}, sync::sync_upload},
    {"undo_inventory_import", Sync, {S::App}, {}, inventory::undo_inventory_import, Destroys},
    {"upsert_character", Sync, {S::App}, {{"character", Value}}, inventory::upsert_character},
    {"upsert_facility", Sync, {S::App}, {{"facility", Value}}, inventory::upsert_facility},

    // Manufacturing planning
    {"analyze_bom", Async, {S::Sde, S::App},
     {{"typeId", Int}, {"regionId", Int}, {"me", Int, Opt}, {"te", Int, Opt}, {"structureMeBonus", Float, Opt},
      {"structureTeBonus", Float, Opt}, {"buyPlanetary", Bool, Opt}, {"buyFuel", Bool, Opt}, {"maxDepth", Int, Opt},
      {"useStock", Bool, Opt}, {"useBuyOrders", Bool, Opt}, {"runs", Int, Opt}, {"lines", Int, Opt},
      {"terminals", IntList, Opt}, {"characterId", Int, Opt}, {"planLines", Value, Opt}, {"planMaxLines", Int, Opt}},
     industry::analyze_bom},
    {"analyze_invention", Async, {S::Sde, S::App}, {{"productTypeId", Int}, {"regionId", Int}}, industry::analyze_invention},
    {"analyze_t2", Async, {S::Sde, S::App},
     {{"typeId", Int}, {"regionId", Int}, {"me", Int, Opt}, {"te", Int, Opt}, {"salesTaxRate", Float, Opt},
      {"brokerFeeRate", Float, Opt}, {"industryCostRate", Float, Opt}, {"structureMeBonus", Float, Opt},
      {"structureTeBonus", Float, Opt}, {"facilityTaxRate", Float, Opt}, {"structureCostBonus", Float, Opt},
      {"targetQuantity", Int, Opt}, {"lines", Int, Opt},
      {"characterId", Int, Opt}}, industry::analyze_t2},
    {"clear_bom_terminals", Sync, {S::App}, {{"productTypeId", Int}}, industry::clear_bom_terminals, Destroys},
    {"compute_profit_preview", Sync, {}, {{"input", Value}}, industry::compute_profit_preview},
    {"format_purchase_text", Sync, {}, {{"lines", Value}, {"includeHeader", Bool, Opt}}, industry::format_purchase_text},
    {"get_component_board", Async, {S::Sde, S::App},
     {{"typeId", Int}, {"regionId", Int}, {"me", Int, Opt}, {"te", Int, Opt}, {"structureMeBonus", Float, Opt},
      {"structureTeBonus", Float, Opt}, {"buyPlanetary", Bool, Opt}, {"buyFuel", Bool, Opt}, {"maxDepth", Int, Opt},
      {"runs", Int, Opt}, {"terminals", IntList, Opt}}, industry::get_component_board},
    {"get_manufacturing_plan", Async, {S::Sde, S::App},
     {{"typeId", Int}, {"regionId", Int}, {"targetQuantity", Int, Opt}, {"me", Int, Opt}, {"te", Int, Opt},
      {"structureMeBonus", Float, Opt}, {"structureTeBonus", Float, Opt}, {"reactionMeBonus", Float, Opt},
      {"reactionTeBonus", Float, Opt}, {"buyPlanetary", Bool, Opt}, {"buyFuel", Bool, Opt}, {"maxDepth", Int, Opt},
      {"terminals", IntList, Opt}}, industry::get_manufacturing_plan},
    {"get_multi_manufacturing_plan", Async, {S::Sde, S::App},
     {{"regionId", Int}, {"projects", Value}, {"structureMeBonus", Float, Opt}, {"structureTeBonus", Float, Opt},
      {"reactionMeBonus", Float, Opt}, {"reactionTeBonus", Float, Opt}, {"buyPlanetary", Bool, Opt},
      {"buyFuel", Bool, Opt}, {"maxDepth", Int, Opt}, {"terminals", IntList, Opt}, {"withPrice", Bool, Opt},
      {"lines", Value, Opt}, {"maxLines", Int, Opt}},
     industry::get_multi_manufacturing_plan},
    {"list_bom_terminals", Sync, {S::App}, {{"productTypeId", Int}}, industry::list_bom_terminals},
    {"plan_invention", Async, {S::Sde, S::App}, {{"regionId", Int}, {"req", Value}}, industry::plan_invention},
    {"recommend_batch_fit", Async, {S::Sde, S::App},
     {{"typeId", Int}, {"regionId", Int}, {"targetQuantity", Int, Opt}, {"me", Int, Opt}, {"te", Int, Opt},
      {"structureMeBonus", Float, Opt}, {"structureTeBonus", Float, Opt}, {"reactionMeBonus", Float, Opt},
      {"reactionTeBonus", Float, Opt}, {"buyPlanetary", Bool, Opt}, {"buyFuel", Bool, Opt}, {"maxDepth", Int, Opt},
      {"terminals", IntList, Opt}, {"maxQuantity", Int, Opt}}, industry::recommend_batch_fit},
    {"set_bom_terminal", Sync, {S::App}, {{"productTypeId", Int}, {"materialTypeId", Int}, {"enabled", Bool}}, industry::set_bom_terminal},

    // Planetary industry planning
    {"analyze_p4_balance", Sync, {}, {{"req", Value}}, planetary::analyze_p4_balance},
    {"analyze_p4_balance_from_stock", Sync, {S::Sde, S::App}, {}, planetary::analyze_p4_balance_from_stock},
    {"analyze_planetary_all", Async, {S::Sde, S::App}, {{"regionId", Int}, {"salesTaxRate", Float, Opt}, {"withOutcome", Bool, Opt}}, planetary::analyze_planetary_all},
    {"apply_planetary_allocation", Sync, {S::Sde, S::App}, {{"req", Value}}, planetary::apply_planetary_allocation, Destroys},
    {"clear_planet_pins", Sync, {S::App}, {{"id", Int}}, planetary::clear_planet_pins, Destroys},
    {"delete_planet", Sync, {S::App}, {{"id", Int}}, planetary::delete_planet, Destroys},
    {"get_character_planetary_detail", Async, {S::Sde, S::App}, {{"characterId", Int}, {"regionId", Int}, {"withPrice", Bool, Opt}}, planetary::get_character_planetary_detail},
    {"get_p1_stock", Sync, {S::Sde, S::App}, {}, planetary::get_p1_stock},
    {"get_planetary_dashboard", Async, {S::Sde, S::App}, {{"regionId", Int}, {"withPrice", Bool, Opt}}, planetary::get_planetary_dashboard},
    {"get_planetary_options", Sync, {}, {}, planetary::get_planetary_options},
    {"get_planetary_warehouse", Async, {S::Sde, S::App}, {{"regionId", Int}, {"withPrice", Bool, Opt}}, planetary::get_planetary_warehouse},
    {"list_planet_layouts", Sync, {S::Sde, S::App}, {{"characterId", Int, Opt}}, planetary::list_planet_layouts},
    {"list_planet_schematics", Sync, {S::Sde}, {}, planetary::list_planet_schematics},
    {"list_planet_types", Sync, {}, {}, planetary::list_planet_types},
    {"list_planetary_products", Sync, {S::Sde}, {}, planetary::list_planetary_products},
    {"list_planets", Sync, {S::App}, {{"characterId", Int, Opt}}, planetary::list_planets},
    {"plan_planetary", Async, {S::Sde, S::App}, {{"regionId", Int}, {"req", Value}}, planetary::plan_planetary},
    {"plan_planetary_allocation", Async, {S::Sde, S::App}, {{"req", Value}}, planetary::plan_planetary_allocation},
    {"preview_planet_feeds", Sync, {S::Sde}, {{"productTypeId", Int}, {"launchpadCapacity", Float, Opt}, {"storageCapacity", Float, Opt}}, planetary::preview_planet_feeds},
    {"preview_planet_layout", Sync, {S::Sde}, {{"req", Value}}, planetary::preview_planet_layout},
    {"set_p1_stock", Sync, {S::Sde, S::App}, {{"typeId", Int}, {"quantity", Int, !Opt, Count::ZeroOkOwnWords}, {"mode", Text, Opt}}, planetary::set_p1_stock},
    {"upsert_planet", Sync, {S::App}, {{"planet", Value}}, planetary::upsert_planet},

    // Home dashboard and killboards
    {"get_home_dashboard", Async, {S::Sde}, {{"serverId", Text}, {"kbCookie", Text, Opt}}, home::get_home_dashboard},
    {"get_killmail_detail", Async, {S::Sde}, {{"serverId", Text}, {"killmailId", Int}, {"hash", Text, Opt}}, home::get_killmail_detail},

    // Game client tools
    {"eve_settings_apply_all", Async, {S::App}, {{"srcPath", Text}, {"dstProfileDir", Text}, {"targetIds", IntList}}, eve_settings::eve_settings_apply_all},
    {"eve_settings_backup", Async, {S::App}, {{"instance", Text}, {"profile", Text}}, eve_settings::eve_settings_backup},
    {"eve_settings_backups", Async, {S::App}, {}, eve_settings::eve_settings_backups},
    {"eve_settings_copy_char", Async, {S::App}, {{"srcPath", Text}, {"dstProfileDir", Text}, {"dstFile", Text}}, eve_settings::eve_settings_copy_char},
    {"eve_settings_delete_backup", Async, {S::App}, {{"zipPath", Text}}, eve_settings::eve_settings_delete_backup, Destroys},
    {"eve_settings_open_folder", Async, {S::App}, {{"path", Text}}, eve_settings::eve_settings_open_folder},
    {"eve_settings_resolve_names", Async, {S::App}, {{"ids", IntList}}, eve_settings::eve_settings_resolve_names},
    {"eve_settings_restore", Async, {S::App}, {{"zipPath", Text}}, eve_settings::eve_settings_restore},
    {"eve_settings_scan", Async, {S::App}, {}, eve_settings::eve_settings_scan},
    {"multibox_apply_preview_size", Sync, {S::Multibox}, {{"width", Int}, {"height", Int}}, multibox::multibox_apply_preview_size},
    {"multibox_clients", Sync, {S::Multibox}, {}, multibox::multibox_clients},
    {"multibox_config", Sync, {S::Multibox}, {}, multibox::multibox_config},
    {"multibox_hotkeys_get", Sync, {S::Multibox}, {}, multibox::multibox_hotkeys_get},
    {"multibox_hotkeys_set", Sync, {S::Multibox}, {{"hotkeys", Value}}, multibox::multibox_hotkeys_set},
    {"multibox_hotkeys_suspend", Sync, {S::Multibox}, {{"suspended", Bool}}, multibox::multibox_hotkeys_suspend},
    {"multibox_minimize", Sync, {}, {{"hwnd", Int}}, multibox::multibox_minimize},
    {"multibox_previews_set", Sync, {S::Multibox}, {{"enabled", Bool}}, multibox::multibox_previews_set},
    {"multibox_reset_previews", Sync, {S::Multibox}, {}, multibox::multibox_reset_previews, Destroys},
    {"multibox_set_debug", Sync, {S::Multibox}, {{"enabled", Bool}}, multibox::multibox_set_debug},
    {"multibox_set_highlight_color", Sync, {S::Multibox}, {{"color", Text}}, multibox::multibox_set_highlight_color},
    {"multibox_set_highlight_thickness", Sync, {S::Multibox}, {{"thickness", Int}}, multibox::multibox_set_highlight_thickness},
    {"multibox_set_inactive_mode", Sync, {S::Multibox}, {{"mode", Text}}, multibox::multibox_set_inactive_mode},
    {"multibox_set_snap", Sync, {S::Multibox}, {{"enabled", Bool}, {"distance", Int}}, multibox::multibox_set_snap},
    {"multibox_switch", Sync, {}, {{"hwnd", Int}}, multibox::multibox_switch},

    // Ship fitting
    {"fit_attr_value", Sync, {S::Fitting}, {{"typeId", Int}, {"attrId", Int}}, fitting::fit_attr_value},
    {"fit_charge_groups", Sync, {S::Fitting}, {{"typeId", Int}}, fitting::fit_charge_groups},
    {"fit_charge_size", Sync, {S::Fitting}, {{"typeId", Int}}, fitting::fit_charge_size},
    {"fit_charges", Sync, {S::Fitting}, {{"groups", IntList}, {"limit", Int, Opt}, {"chargeSize", Int, Opt}}, fitting::fit_charges},
    {"fit_market_tree", Sync, {S::Fitting},
     {{"kind", Text}, {"slot", Text, Opt}, {"maxPowergrid", Float, Opt}, {"maxCpu", Float, Opt}, {"rigSize", Int, Opt},
      {"hideTurret", Bool, Opt}, {"shipGroup", Int, Opt}, {"shipType", Int, Opt}}, fitting::fit_market_tree},
    {"fit_type_groups", Sync, {S::Fitting},
     {{"query", Text}, {"kind", Text}, {"slot", Text, Opt}, {"maxPowergrid", Float, Opt}, {"maxCpu", Float, Opt},
      {"rigSize", Int, Opt}, {"hideTurret", Bool, Opt}}, fitting::fit_type_groups},
    {"fit_type_info", Sync, {S::Fitting}, {{"ids", IntList}}, fitting::fit_type_info},
    {"list_fit_ships", Sync, {S::Fitting, S::Sde}, {}, fitting::list_fit_ships},
    {"list_fit_skills", Sync, {S::Fitting}, {}, fitting::list_fit_skills},
    {"search_fit_types", Sync, {S::Fitting},
     {{"query", Text}, {"kind", Text}, {"slot", Text, Opt}, {"limit", Int, Opt}, {"maxPowergrid", Float, Opt},
      {"maxCpu", Float, Opt}, {"rigSize", Int, Opt}, {"groupId", Int, Opt}, {"hideTurret", Bool, Opt},
      {"marketGroups", Text, Opt}, {"shipGroup", Int, Opt}, {"shipType", Int, Opt}}, fitting::search_fit_types},
};

}  // namespace

// Returns a view, not a copy. The vector behind it is constant and lives as long as the program,
// so callers may keep the span, or pointers to its rows, without the rows moving or changing. The
// vector is filled during static initialisation, so do not call this from the constructor of a
// global in another source file, where the rows may not exist yet; from main onwards the table is
// complete.
std::span<const core::CommandSpec> command_table() { return kCommands; }

}  // namespace orvelle::app
