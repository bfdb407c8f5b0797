// Decryptors: items an invention job may consume to change its chance and the copy it yields. The
// invention planner reads their four figures from here.

export const DECRYPTOR_GROUP = 1304;
const PROBABILITY_MULTIPLIER = 1112;  // inventionPropabilityMultiplier (sic)
const ME_MODIFIER = 1113;             // inventionMEModifier
const TE_MODIFIER = 1114;             // inventionTEModifier
const MAX_RUN_MODIFIER = 1124;        // inventionMaxRunModifier

/**
 * Rows of `decryptors` for the types of `typeIds` (`dogma`: type id → { attrs }): [type_id,
 * probability_multiplier, me_modifier, te_modifier, run_modifier]. A figure the type does not carry is the
 * attribute's neutral value: × 1, + 0.
 */
export function decryptorRows(typeIds, dogma) {
    const rows = [];
    for (const id of typeIds) {
        const attrs = new Map((dogma.get(id)?.attrs ?? []).map((a) => [a.attrId, a.value]));
        rows.push([id, attrs.get(PROBABILITY_MULTIPLIER) ?? 1, attrs.get(ME_MODIFIER) ?? 0, attrs.get(TE_MODIFIER) ?? 0,
            attrs.get(MAX_RUN_MODIFIER) ?? 0]);
    }
    return rows;
}
