// One function per back-end command. Each resolves with the command's JSON answer and rejects with the
// back end's error text as it came, so a view can show the rejection unchanged. The argument objects are
// exactly the keys the dispatcher reads; undefined keys drop out when the bridge serialises them.
import { invoke } from '../bridge.js';

// ---- application shell
export const getCloseAction = () => invoke('get_close_action', {});
export const setCloseAction = (action, remember) => invoke('set_close_action', { action, remember });
export const hideMainWindow = () => invoke('hide_main_window', {});
export const quitApp = () => invoke('quit_app', {});
export const listServerProfiles = () => invoke('list_server_profiles', {});
export const getCurrentServer = () => invoke('get_current_server', {});
export const switchServer = (serverId) => invoke('switch_server', { serverId });
export const getServerStatus = (serverId) => invoke('get_server_status', { serverId });
export const getServerStatuses = () => invoke('get_server_statuses', {});
export const openOfficialSiteCommand = () => invoke('open_official_site', {});
export const openExternalUrlCommand = (url) => invoke('open_external_url', { url });
export const saveDownload = (fileName, text) => invoke('save_download', { fileName, text });
// Stops a named run (price fetch) of the page; resolves false when none of that name is going on.
export const cancelJob = (jobId) => invoke('cancel_job', { jobId });

// ---- static data, market prices and price tools
export const fetchEsiPrices = (regionId, typeIds, force = false, jobId = undefined) =>
  invoke('fetch_esi_prices', jobId ? { regionId, typeIds, force, jobId } : { regionId, typeIds, force });
// The same, with the types whose price failed and the note naming the service that failed.
export const fetchEsiPricesOutcome = (regionId, typeIds, force = false, jobId = undefined) =>
  invoke('fetch_esi_prices', jobId ? { regionId, typeIds, force, withOutcome: true, jobId } : { regionId, typeIds, force, withOutcome: true });
export const fetchEsiPrice = (regionId, typeId) => invoke('fetch_esi_price', { regionId, typeId });
export const fetchMarketOrders = (typeId, fromSystemId = null) => invoke('fetch_market_orders', { typeId, fromSystemId });
export const searchSystems = (query, limit = 12) => invoke('search_systems', { query, limit });
export const getPriceHistory = (regionId, typeId, limit = 240) => invoke('get_price_history', { regionId, typeId, limit });
// `purpose` "build" or "invent" lists only what the planners can plan.
export const sdeSearchTypes = (query, limit = 50, purpose) => invoke('sde_search_types', purpose ? { query, limit, purpose } : { query, limit });
export const sdeStats = () => invoke('sde_stats', {});
export const industryRigFactors = (security, systemId) => invoke('industry_rig_factors', { security, systemId });
export const listDecryptors = () => invoke('list_decryptors', {});
export const parsePaste = (text) => invoke('parse_paste', { text });
export const appraise = (items, regionId, refineryYield, jobId) => invoke('appraise', { items, regionId, refineryYield, jobId });
export const analyzeLpStore = (corporationId, regionId, salesTaxRate) =>
  invoke('analyze_lp_store', { corporationId, regionId, salesTaxRate });
export const preloadServerPrices = (serverId, regionId, typeIds) =>
  invoke('preload_server_prices', { serverId, regionId, typeIds });
export const cacheStats = () => invoke('cache_stats', {});
export const clearCache = () => invoke('clear_cache', {});
export const saveManualPrices = (items) => invoke('save_manual_prices', { items });
export const getManualPrices = () => invoke('get_manual_prices', {});
export const clearManualPrices = () => invoke('clear_manual_prices', {});

// ---- industry records, inventory and cloud sync
export const getItemInventory = (regionId, withPrice = true) => invoke('get_item_inventory', { regionId, withPrice });
export const getBlueprintInventory = (regionId, withPrice = true) =>
  invoke('get_blueprint_inventory', { regionId, withPrice });
export const previewInventoryImport = (text, mode = 'sync') => invoke('preview_inventory_import', { text, mode });
// expectStock: the preview's stock_fingerprint; the import is refused when the stock changed since.
export const importInventory = (text, mode = 'sync', expectStock) =>
  invoke('import_inventory', expectStock ? { text, mode, expectStock } : { text, mode });
export const getInventoryImportState = () => invoke('get_inventory_import_state', {});
export const undoInventoryImport = () => invoke('undo_inventory_import', {});
export const removeItemInventory = (typeId) => invoke('remove_item_inventory', { typeId });
export const removeBlueprintInventory = (typeId) => invoke('remove_blueprint_inventory', { typeId });
export const clearItemInventory = () => invoke('clear_item_inventory', {});
export const clearBlueprintInventory = () => invoke('clear_blueprint_inventory', {});
export const getBlueprintFromInventory = (productTypeId) => invoke('get_blueprint_from_inventory', { productTypeId });
export const listCharacters = () => invoke('list_characters', {});
export const upsertCharacter = (character) => invoke('upsert_character', { character });
export const deleteCharacter = (id) => invoke('delete_character', { id });
export const listFacilities = () => invoke('list_facilities', {});
export const upsertFacility = (facility) => invoke('upsert_facility', { facility });
export const deleteFacility = (id) => invoke('delete_facility', { id });
export const getAdjustedPrices = () => invoke('get_adjusted_prices', {});
export const getIndustrySystem = (serverId, systemId) => invoke('get_industry_system', { serverId, systemId });
export const searchIndustrySystems = (serverId, query, limit = 40) =>
  invoke('search_industry_systems', { serverId, query, limit });
export const syncApiBase = () => invoke('sync_api_base', {});
export const syncUpload = (localJson) => invoke('sync_upload', { localJson });
export const syncDownload = () => invoke('sync_download', {});
export const syncApply = (localJson, payloadJson) => invoke('sync_apply', { localJson, payloadJson });
export const syncAuto = (localJson, lastFingerprint) => invoke('sync_auto', { localJson, lastFingerprint });
export const syncSignIn = (user, token) => invoke('sync_sign_in', { user, token });
export const syncSignOut = () => invoke('sync_sign_out', {});
export const syncSignedInUser = () => invoke('sync_signed_in_user', {});

// ---- manufacturing planning: the caller's request object is the whole argument object
export const analyzeBom = (req) => invoke('analyze_bom', req);
export const analyzeT2 = (req) => invoke('analyze_t2', req);
export const getMultiManufacturingPlan = (req) => invoke('get_multi_manufacturing_plan', req);
export const getManufacturingPlan = (req) => invoke('get_manufacturing_plan', req);
export const getComponentBoard = (req) => invoke('get_component_board', req);
export const recommendBatchFit = (req) => invoke('recommend_batch_fit', req);
export const analyzeInvention = (productTypeId, regionId) => invoke('analyze_invention', { productTypeId, regionId });
export const planInvention = (regionId, req, jobId) => invoke('plan_invention', jobId ? { regionId, req, jobId } : { regionId, req });
export const listBomTerminals = (productTypeId) => invoke('list_bom_terminals', { productTypeId });
export const setBomTerminal = (productTypeId, materialTypeId, enabled) =>
  invoke('set_bom_terminal', { productTypeId, materialTypeId, enabled });
export const clearBomTerminals = (productTypeId) => invoke('clear_bom_terminals', { productTypeId });
export const computeProfitPreview = (input) => invoke('compute_profit_preview', { input });
export const formatPurchaseText = (lines, includeHeader) => invoke('format_purchase_text', { lines, includeHeader });

// ---- planetary industry planning
export const getPlanetaryDashboard = (regionId, withPrice = true) =>
  invoke('get_planetary_dashboard', { regionId, withPrice });
export const getPlanetaryWarehouse = (regionId, withPrice = true) =>
  invoke('get_planetary_warehouse', { regionId, withPrice });
export const getCharacterPlanetaryDetail = (characterId, regionId, withPrice = true) =>
  invoke('get_character_planetary_detail', { characterId, regionId, withPrice });
export const analyzePlanetaryAll = (regionId, salesTaxRate, jobId) =>
  invoke('analyze_planetary_all', jobId ? { regionId, salesTaxRate, withOutcome: true, jobId } : { regionId, salesTaxRate, withOutcome: true });
export const planPlanetary = (regionId, req) => invoke('plan_planetary', { regionId, req });
export const planPlanetaryAllocation = (req, jobId) => invoke('plan_planetary_allocation', { req, jobId });
export const applyPlanetaryAllocation = (assignments, reuseExisting = true, allowReassign = undefined) =>
  invoke('apply_planetary_allocation', { req: { assignments, reuse_existing: reuseExisting, allow_reassign: allowReassign } });
export const analyzeP4Balance = (req) => invoke('analyze_p4_balance', { req });
export const analyzeP4BalanceFromStock = () => invoke('analyze_p4_balance_from_stock', {});
export const getP1Stock = () => invoke('get_p1_stock', {});
export const setP1Stock = (typeId, quantity, mode = 'replace') => invoke('set_p1_stock', { typeId, quantity, mode });
export const getPlanetaryOptions = () => invoke('get_planetary_options', {});
export const listPlanets = (characterId) => invoke('list_planets', { characterId });
export const upsertPlanet = (planet) => invoke('upsert_planet', { planet });
export const deletePlanet = (id) => invoke('delete_planet', { id });
export const clearPlanetPins = (id) => invoke('clear_planet_pins', { id });
export const listPlanetTypes = () => invoke('list_planet_types', {});
export const listPlanetaryProducts = () => invoke('list_planetary_products', {});
export const listPlanetSchematics = () => invoke('list_planet_schematics', {});
export const listPlanetLayouts = (characterId) => invoke('list_planet_layouts', { characterId });
export const previewPlanetLayout = (req) => invoke('preview_planet_layout', { req });
export const previewPlanetFeeds = (productTypeId, launchpadCapacity, storageCapacity) =>
  invoke('preview_planet_feeds', { productTypeId, launchpadCapacity, storageCapacity });

// ---- home dashboard and killboards
export const getHomeDashboard = (serverId, kbCookie) =>
  invoke('get_home_dashboard', { serverId, kbCookie: kbCookie ? kbCookie : null });
export const getKillmailDetail = (serverId, killmailId, hash) => invoke('get_killmail_detail', { serverId, killmailId, hash });

// ---- game client tools: keys as the dispatcher reads them
export const eveSettingsScan = () => invoke('eve_settings_scan', {});
export const eveSettingsBackups = () => invoke('eve_settings_backups', {});
export const eveSettingsBackup = (args) => invoke('eve_settings_backup', args);
export const eveSettingsRestore = (args) => invoke('eve_settings_restore', args);
export const eveSettingsDeleteBackup = (args) => invoke('eve_settings_delete_backup', args);
export const eveSettingsCopyChar = (args) => invoke('eve_settings_copy_char', args);
export const eveSettingsApplyAll = (args) => invoke('eve_settings_apply_all', args);
export const eveSettingsOpenFolder = (args) => invoke('eve_settings_open_folder', args);
export const eveSettingsResolveNames = (args) => invoke('eve_settings_resolve_names', args);
export const multiboxClients = () => invoke('multibox_clients', {});
export const multiboxConfig = () => invoke('multibox_config', {});
export const multiboxHotkeysGet = () => invoke('multibox_hotkeys_get', {});
export const multiboxHotkeysSet = (args) => invoke('multibox_hotkeys_set', args);
export const multiboxHotkeysSuspend = (args) => invoke('multibox_hotkeys_suspend', args);
export const multiboxApplyPreviewSize = (args) => invoke('multibox_apply_preview_size', args);
export const multiboxMinimize = (args) => invoke('multibox_minimize', args);
export const multiboxPreviewsSet = (args) => invoke('multibox_previews_set', args);
export const multiboxResetPreviews = () => invoke('multibox_reset_previews', {});
export const multiboxSetDebug = (args) => invoke('multibox_set_debug', args);
export const multiboxSetHighlightColor = (args) => invoke('multibox_set_highlight_color', args);
export const multiboxSetHighlightThickness = (args) => invoke('multibox_set_highlight_thickness', args);
export const multiboxSetInactiveMode = (args) => invoke('multibox_set_inactive_mode', args);
export const multiboxSetSnap = (args) => invoke('multibox_set_snap', args);
export const multiboxSwitch = (args) => invoke('multibox_switch', args);

// ---- ship fitting: keys as the dispatcher reads them
export const fitAttrValue = (args) => invoke('fit_attr_value', args);
export const fitChargeGroups = (args) => invoke('fit_charge_groups', args);
export const fitChargeSize = (args) => invoke('fit_charge_size', args);
export const fitCharges = (args) => invoke('fit_charges', args);
export const fitMarketTree = (args = {}) => invoke('fit_market_tree', args);
export const fitTypeGroups = (args = {}) => invoke('fit_type_groups', args);
export const fitTypeInfo = (args) => invoke('fit_type_info', args);
export const listFitShips = () => invoke('list_fit_ships', {});
export const listFitSkills = () => invoke('list_fit_skills', {});
export const searchFitTypes = (args = {}) => invoke('search_fit_types', args);
