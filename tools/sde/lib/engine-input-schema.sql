-- The engine-input database the generator writes and the writer of the engine's files reads; the engine
-- tests build their fixture databases from this same file.
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE types (type_id INTEGER PRIMARY KEY, name TEXT NOT NULL, group_id INTEGER, category_id INTEGER,
  published INTEGER, faction_id INTEGER, market_group_id INTEGER, meta_group_id INTEGER, race_id INTEGER,
  capacity REAL, mass REAL, radius REAL, volume REAL);
CREATE TABLE type_names (type_id INTEGER, lang TEXT, name TEXT NOT NULL, PRIMARY KEY (type_id, lang));
CREATE TABLE type_attributes (type_id INTEGER, attribute_id INTEGER, value REAL, PRIMARY KEY (type_id, attribute_id));
CREATE TABLE type_effects (type_id INTEGER, effect_id INTEGER, is_default INTEGER, PRIMARY KEY (type_id, effect_id));
CREATE TABLE groups (group_id INTEGER PRIMARY KEY, name TEXT, category_id INTEGER, published INTEGER);
CREATE TABLE categories (category_id INTEGER PRIMARY KEY, name TEXT, published INTEGER);
CREATE TABLE attributes (attribute_id INTEGER PRIMARY KEY, name TEXT, display_name TEXT, default_value REAL,
  high_is_good INTEGER, stackable INTEGER, published INTEGER, unit_id INTEGER, min_attribute_id INTEGER,
  max_attribute_id INTEGER, category_id INTEGER, icon_id INTEGER);
CREATE TABLE effects (effect_id INTEGER PRIMARY KEY, name TEXT, display_name TEXT, effect_category INTEGER,
  published INTEGER, electronic_chance INTEGER, is_assistance INTEGER, is_offensive INTEGER, is_warp_safe INTEGER,
  propulsion_chance INTEGER, range_chance INTEGER, disallow_auto_repeat INTEGER, discharge_attribute_id INTEGER,
  duration_attribute_id INTEGER, falloff_attribute_id INTEGER, fitting_usage_chance_attribute_id INTEGER,
  range_attribute_id INTEGER, resistance_attribute_id INTEGER, tracking_speed_attribute_id INTEGER, icon_id INTEGER);
CREATE TABLE effect_modifiers (effect_id INTEGER, position INTEGER, domain INTEGER, func INTEGER, operation INTEGER,
  modified_attribute_id INTEGER, modifying_attribute_id INTEGER, group_id INTEGER, skill_id INTEGER,
  PRIMARY KEY (effect_id, position));
CREATE TABLE market_groups (market_group_id INTEGER PRIMARY KEY, name TEXT, parent_group_id INTEGER);
CREATE TABLE meta_groups (meta_group_id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE attribute_categories (category_id INTEGER PRIMARY KEY, name TEXT);
-- Fleet buffs: the export has none, so these stay empty; tests write fixture rows into them.
CREATE TABLE dbuff_collections (buff_id INTEGER PRIMARY KEY, display_name TEXT, aggregate_mode INTEGER,
  operation INTEGER, display INTEGER);
CREATE TABLE dbuff_modifiers (buff_id INTEGER, position INTEGER, func INTEGER, attribute_id INTEGER, group_id INTEGER,
  skill_id INTEGER, PRIMARY KEY (buff_id, position));
