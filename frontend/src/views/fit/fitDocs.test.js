import { beforeEach, describe, expect, it } from 'vitest';
import { effectScope, ref, watch } from 'vue';
import { useFitDocs } from './fitDocs.js';

const stored = () => JSON.parse(localStorage.getItem('orvelle.fit.docs'));

// The page's own watchers over the document run synchronously with a switch; these stand in for them.
function withPageWatchers(server) {
  const scope = effectScope();
  const seen = [];
  const fit = scope.run(() => {
    const docs = useFitDocs(() => server.value);
    const allV = () => docs.doc.value.allSkillsV;
    watch(allV, (v) => seen.push([docs.serverId.value, v]), { flush: 'sync' });
    watch(() => docs.doc.value, () => {}, { deep: true, flush: 'sync' });
    return docs;
  });
  return { fit, seen, stop: () => scope.stop() };
}

beforeEach(() => localStorage.clear());

describe('useFitDocs', () => {
  it.each([
    ['a first start, nothing stored', null],
    ['another server has a document', { dawn: { id: 'fit-d', name: '曙光的', shipId: 587, allSkillsV: false } }],
    ['a stored value that is not an object', [1, 2]],
  ])('a switch to a server without a document reaches no watcher with nothing: %s', (_name, docs) => {
    if (docs !== null) localStorage.setItem('orvelle.fit.docs', JSON.stringify(docs));
    const server = ref('dawn');
    const { fit, stop } = withPageWatchers(server);
    for (const id of ['serenity', 'tranquility', 'dawn', 'serenity']) {
      expect(() => (server.value = id)).not.toThrow();
      expect(fit.serverId.value).toBe(id);
      expect(fit.doc.value).toMatchObject({ shipId: 587, allSkillsV: expect.any(Boolean) });
      expect(stored()[id]).toEqual(fit.doc.value);
    }
    stop();
  });

  it('keeps one document per server, normalised, and shows each after its switch', () => {
    localStorage.setItem('orvelle.fit.docs', JSON.stringify({
      dawn: { id: 'fit-d', name: '曙光的', shipId: 587, allSkillsV: false, implants: [] },
      serenity: { id: 'fit-s', name: '晨曦的', shipId: 587, allSkillsV: true },
    }));
    const server = ref('dawn');
    const { fit, seen, stop } = withPageWatchers(server);
    expect(fit.doc.value.name).toBe('曙光的');
    expect(fit.doc.value.implants).toHaveLength(10);
    server.value = 'serenity';
    expect(fit.doc.value.name).toBe('晨曦的');
    // The watcher saw the new server's own document, not the old one's under the new id.
    expect(seen).toEqual([['serenity', true]]);
    server.value = 'tranquility';
    expect(fit.doc.value.name).toBe('未命名配置');
    server.value = 'dawn';
    expect(fit.doc.value.name).toBe('曙光的');
    expect(Object.keys(stored()).sort()).toEqual(['dawn', 'serenity', 'tranquility']);
    stop();
  });
});
