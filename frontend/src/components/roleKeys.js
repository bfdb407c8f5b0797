// The keys of the tab and radio patterns, for every tablist and radiogroup the page draws: the group is one
// stop of Tab (its chosen member; the first when none is), and the arrow keys, Home and End move to another
// member and choose it, as a press would (a group marked data-activation="manual" leaves the choice to Enter).
const GROUPS = [
  { group: '[role="tablist"]', member: '[role="tab"]', chosen: 'aria-selected' },
  { group: '[role="radiogroup"]', member: '[role="radio"]', chosen: 'aria-checked' },
];

function membersOf(group, kind) {
  return [...group.querySelectorAll(kind.member)].filter((el) => el.closest(kind.group) === group && !el.disabled && el.getAttribute('aria-disabled') !== 'true');
}

// One stop per group: the chosen member keeps its place in the Tab order, the others leave it.
function rove(root) {
  for (const kind of GROUPS) {
    for (const group of root.querySelectorAll(kind.group)) {
      const members = membersOf(group, kind);
      const stop = members.find((el) => el.getAttribute(kind.chosen) === 'true') ?? members[0];
      for (const el of members) {
        const want = el === stop ? '0' : '-1';
        if (el.getAttribute('tabindex') !== want) el.setAttribute('tabindex', want);
      }
    }
  }
}

const STEP = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

function onKeydown(event) {
  if (event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  for (const kind of GROUPS) {
    if (!target.matches(kind.member)) continue;
    const group = target.closest(kind.group);
    if (!group) return;
    const members = membersOf(group, kind);
    const at = members.indexOf(target);
    if (at < 0) return;
    let to;
    if (event.key in STEP) to = (at + STEP[event.key] + members.length) % members.length;
    else if (event.key === 'Home') to = 0;
    else if (event.key === 'End') to = members.length - 1;
    else return;
    event.preventDefault();
    const next = members[to];
    next.focus();
    // A group whose choice is costly (a tab that switches the server) is chosen by Enter or Space only.
    if (group.dataset.activation !== 'manual' && next.getAttribute(kind.chosen) !== 'true') next.click();
    return;
  }
}

const ANY_GROUP = GROUPS.map((kind) => kind.group).join(',');

// Whether a change of the page can move a group's stop: a member's choice, role or state changed, or members
// or groups came or went. Changes elsewhere (a clock, a list of kills) wake nothing.
function touchesGroups(record) {
  if (record.type === 'attributes') return true;
  const target = record.target;
  if (target instanceof Element && target.closest(ANY_GROUP)) return true;
  for (const node of record.addedNodes) if (node instanceof Element && (node.matches(ANY_GROUP) || node.querySelector(ANY_GROUP))) return true;
  return false;
}

export function installRoleKeys(root = document.body) {
  document.addEventListener('keydown', onKeydown);
  let queued = false;
  const observer = new MutationObserver((records) => {
    if (queued || !records.some(touchesGroups)) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      rove(root);
    });
  });
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-selected', 'aria-checked', 'role', 'disabled'] });
  rove(root);
  return {
    disconnect() {
      observer.disconnect();
      document.removeEventListener('keydown', onKeydown);
    },
  };
}
