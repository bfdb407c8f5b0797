import { watch } from 'vue';
import { answer, asking } from '../components/ask.js';

// Answers every question the page asks with `yes`, as a user pressing 确定 (or 取消) would; `asked` holds
// the texts in the order they came. `stop()` ends it.
export function answerAsks(yes) {
  const asked = [];
  const stop = watch(
    asking,
    (q) => {
      if (!q) return;
      asked.push(q.message);
      Promise.resolve().then(() => {
        if (asking.value === q) answer(yes);
      });
    },
    { immediate: true, flush: 'sync' },
  );
  return { asked, stop };
}
