#!/usr/bin/env python3
"""The effect accounting fails on an effect without modifiers that no list names, and only on such."""
import pathlib
import shutil
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import effect_accounting  # noqa: E402

ROOT = effect_accounting.ROOT


def engine_input(effects: list[tuple[int, str, bool]], published: bool = True) -> pathlib.Path:
    """An engine input with one module listing each (id, name, has a modifier) effect."""
    path = pathlib.Path(tempfile.mkdtemp()) / "input.sqlite"
    db = sqlite3.connect(path)
    db.executescript((ROOT / "tools/sde/lib/engine-input-schema.sql").read_text())
    db.execute("INSERT INTO types (type_id, name, group_id, category_id, published) VALUES (1, 'Widget', 1, 7, ?)",
               (int(published),))
    for effect_id, name, modified in effects:
        db.execute("INSERT INTO effects (effect_id, name, effect_category) VALUES (?, ?, 1)", (effect_id, name))
        db.execute("INSERT INTO type_effects VALUES (1, ?, 0)", (effect_id,))
        if modified:
            db.execute("INSERT INTO effect_modifiers VALUES (?, 0, 1, 0, 2, 4, 796, 0, 0)", (effect_id,))
    db.commit()
    db.close()
    return path


def copy_of_root() -> pathlib.Path:
    root = pathlib.Path(tempfile.mkdtemp())
    shutil.copy(ROOT / "README.md", root / "README.md")
    shutil.copytree(ROOT / effect_accounting.TABLES, root / effect_accounting.TABLES)
    (root / effect_accounting.FIXTURE).parent.mkdir(parents=True)
    shutil.copy(ROOT / effect_accounting.FIXTURE, root / effect_accounting.FIXTURE)
    return root


class EffectAccounting(unittest.TestCase):
    def test_lists_effects_without_modifiers_of_published_types(self):
        db = engine_input([(16, "online", False), (4, "shieldBoosting", True), (90, "empWave", False)])
        self.assertEqual(effect_accounting.effects_without_modifiers(db), {"empWave": 1, "online": 1})
        self.assertEqual(effect_accounting.effects_without_modifiers(engine_input([(16, "online", False)], False)), {})

    def test_each_list_accounts_for_its_effects(self):
        # online: the derived tables; hiPower: needs none; empWave: left out in README.
        db = engine_input([(16, "online", False), (12, "hiPower", False), (90, "empWave", False)])
        self.assertEqual(effect_accounting.check(db), [])

    def test_a_new_effect_fails_until_a_list_names_it(self):
        db = engine_input([(99001, "brandNewEffect", False)])
        errors = effect_accounting.check(db)
        self.assertEqual(len(errors), 1)
        self.assertIn("brandNewEffect", errors[0])
        self.assertIn("missing from", errors[0])
        # In the fixture but in no list: still a failure.
        root = copy_of_root()
        with open(root / effect_accounting.FIXTURE, "a") as f:
            f.write("brandNewEffect\t1\n")
        errors = effect_accounting.check(db, root)
        self.assertEqual(len(errors), 1)
        self.assertIn("in none of", errors[0])
        # Named as needing none: accounted.
        with open(root / effect_accounting.TABLES / "no_modifiers_needed.tsv", "a") as f:
            f.write("brandNewEffect\tactivation only\n")
        self.assertEqual(effect_accounting.check(db, root), [])

    def test_an_effect_in_two_lists_fails(self):
        root = copy_of_root()
        with open(root / effect_accounting.TABLES / "no_modifiers_needed.tsv", "a") as f:
            f.write("empWave\tweapon fire\n")
        errors = effect_accounting.check(engine_input([(90, "empWave", False)]), root)
        self.assertTrue(any("more than one list" in e for e in errors), errors)


if __name__ == "__main__":
    unittest.main()
