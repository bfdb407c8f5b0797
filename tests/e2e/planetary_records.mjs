// The planetary journeys' records as the commands take them: a character with only planetology (and the
// command-centre upgrades every colony needs) and a planet with the default taxes and capacities.
export const characterRecord = (name, planetology) => ({
  id: 0,
  name,
  skill_planetology: planetology,
  skill_advanced_planetology: 0,
  skill_planetology_theory: 0,
  skill_command_center_upgrades: 5,
  skills_json: '{}',
  updated_at: 0,
});

export const planetRecord = (owner, name, type, product) => ({
  id: 0,
  character_id: owner,
  name,
  planet_type: type,
  product_p4: product,
  runs: 1,
  customs_tax_rate: 0.04,
  tax_mode: 'custom',
  storage_capacity: 42000,
  launchpad_capacity: 40000,
  updated_at: 0,
});
