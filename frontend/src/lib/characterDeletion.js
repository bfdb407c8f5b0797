// The question before a character is deleted. The planets it owns go with it in the same step, so the question
// names each of them: nothing is deleted that the question did not say.
export function deleteCharacterQuestion(noun, name, planets) {
  const who = `确定删除${noun}「${name}」吗？`;
  if (!planets?.length) return `${who}此操作不可撤销。`;
  const names = planets.map((p) => `「${p.name}」`).join('、');
  return `${who}其名下的 ${planets.length} 颗行星 ${names} 及其投料配置会一并删除。此操作不可撤销。`;
}
