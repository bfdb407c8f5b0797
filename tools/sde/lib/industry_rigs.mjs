// Structure rigs that change industry jobs, with what they take off and how their bonus grows with the
// system's security. The page reads the bonus and the factor of the band from here, never from a table
// of its own: engineering and reactor rigs carry different factors.

// Dogma attributes of a rig (values in percent, negative for a reduction) and its security factors.
const ENG_RIG_TIME = 2593;      // attributeEngRigTimeBonus
const ENG_RIG_MATERIAL = 2594;  // attributeEngRigMatBonus
const ENG_RIG_COST = 2595;      // attributeEngRigCostBonus
const THUKKER_RIG_MATERIAL = 2653;
const REACTOR_RIG_TIME = 2713;      // RefRigTimeBonus
const REACTOR_RIG_MATERIAL = 2714;  // RefRigMatBonus
const HIGH_SEC = 2355;  // hiSecModifier
const LOW_SEC = 2356;   // lowSecModifier
const NULL_SEC = 2357;  // nullSecModifier: null security and wormhole space
// A factor the rig does not carry is the attribute's default, 1 (reactor rigs carry none for high security,
// where no reaction runs).
const DEFAULT_FACTOR = 1;

export const STRUCTURE_MODULE_CATEGORY = 66;

/**
 * Rows of `industry_rigs` for the rigs among `types` whose dogma (`dogma`: type id → { attrs }) carries an
 * engineering or reactor bonus: [type_id, activity, material_bonus, time_bonus, cost_bonus,
 * high_sec_modifier, low_sec_modifier, null_sec_modifier].
 */
export function industryRigRows(typeIds, dogma) {
    const rows = [];
    for (const id of typeIds) {
        const attrs = new Map((dogma.get(id)?.attrs ?? []).map((a) => [a.attrId, a.value]));
        const reactor = attrs.has(REACTOR_RIG_TIME) || attrs.has(REACTOR_RIG_MATERIAL);
        const engineering = attrs.has(ENG_RIG_TIME) || attrs.has(ENG_RIG_MATERIAL) || attrs.has(ENG_RIG_COST)
            || attrs.has(THUKKER_RIG_MATERIAL);
        if (!reactor && !engineering) continue;
        const value = (attr) => attrs.get(attr) ?? 0;
        const factor = (attr) => attrs.get(attr) ?? DEFAULT_FACTOR;
        rows.push(reactor
            ? [id, 'reaction', value(REACTOR_RIG_MATERIAL), value(REACTOR_RIG_TIME), 0,
                factor(HIGH_SEC), factor(LOW_SEC), factor(NULL_SEC)]
            : [id, 'manufacturing', attrs.get(ENG_RIG_MATERIAL) ?? value(THUKKER_RIG_MATERIAL), value(ENG_RIG_TIME),
                value(ENG_RIG_COST), factor(HIGH_SEC), factor(LOW_SEC), factor(NULL_SEC)]);
    }
    return rows;
}
