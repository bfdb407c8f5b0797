#!/usr/bin/env python3
"""Every effect of a published module, rig, subsystem, implant or charge whose export carries no modifiers
is accounted for: the derived tables give it modifiers, or its work is done elsewhere (no_modifiers_needed.tsv),
or README names it among what the fitting statistics leave out.

  effect_accounting.py write <engine-input.sqlite> [fixture]   list them with their type counts (full data)
  effect_accounting.py check <engine-input.sqlite> [root]      fail on one that no list names

The check runs on any engine input: the test subset in CI, the full data by hand. Its effects must also be
in the committed fixture, written from the full data, so a new export shows up as a fixture to refresh.
"""
import pathlib
import re
import sqlite3
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = pathlib.Path("tests/fixtures/effects-without-modifiers.tsv")
TABLES = pathlib.Path("tools/zav_write/tables")
# Modules (rigs among them), charges, implants and boosters, subsystems.
CATEGORIES = (7, 8, 20, 32)
LEAVE_OUT_BULLET = "- The fitting statistics leave"


def effects_without_modifiers(db_path) -> dict[str, int]:
    """Effect name -> number of published types of those categories that list it."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    try:
        rows = db.execute(
            f"""SELECT e.name, COUNT(DISTINCT t.type_id) FROM type_effects te
                JOIN types t ON t.type_id = te.type_id JOIN effects e ON e.effect_id = te.effect_id
                WHERE t.published = 1 AND t.category_id IN ({",".join(map(str, CATEGORIES))})
                  AND NOT EXISTS (SELECT 1 FROM effect_modifiers m WHERE m.effect_id = e.effect_id)
                GROUP BY e.name ORDER BY e.name"""
        ).fetchall()
    finally:
        db.close()
    return dict(rows)


def table_rows(path: pathlib.Path):
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            yield line.split("\t")


def given_modifiers(root: pathlib.Path) -> set[str]:
    """Ordinary effects the derived tables give modifiers, directly or through the derived effects they carry."""
    names = {row[0] for row in table_rows(root / TABLES / "derived_modifiers.tsv") if not re.fullmatch(r"-?\d+", row[0])}
    for row in table_rows(root / TABLES / "derived_rules.tsv"):
        names.update(c.split("=", 1)[1] for c in row[1].split("&") if c.startswith("effect="))
    return names


def needing_none(root: pathlib.Path) -> set[str]:
    return {row[0] for row in table_rows(root / TABLES / "no_modifiers_needed.tsv")}


def left_out(root: pathlib.Path) -> set[str]:
    """The effect names in backticks in README's bullet on what the fitting statistics leave out."""
    lines = (root / "README.md").read_text(encoding="utf-8").splitlines()
    text, inside = [], False
    for line in lines:
        if line.startswith(LEAVE_OUT_BULLET):
            inside = True
        elif inside and (line.startswith("- ") or not line.strip() or line.startswith("#")):
            break
        if inside:
            text.append(line)
    return set(re.findall(r"`([A-Za-z0-9_]+)`", " ".join(text)))


def read_fixture(path: pathlib.Path) -> dict[str, int]:
    return {row[0]: int(row[1]) for row in table_rows(path)}


def check(db_path, root: pathlib.Path = ROOT) -> list[str]:
    lists = {"the derived tables": given_modifiers(root), "no_modifiers_needed.tsv": needing_none(root),
             "README's leave-out list": left_out(root)}
    fixture = read_fixture(root / FIXTURE)
    errors = []
    for name, count in effects_without_modifiers(db_path).items():
        if name not in fixture:
            errors.append(f"{name} ({count} types) is missing from {FIXTURE}: write it again from the full data")
    for name in sorted(fixture):
        where = [label for label, names in lists.items() if name in names]
        if not where:
            errors.append(f"{name} ({fixture[name]} types) has no modifiers and is in none of "
                          "the derived tables, no_modifiers_needed.tsv or README's leave-out list")
        elif len(where) > 1:
            errors.append(f"{name} is in more than one list: {', '.join(where)}")
    for name in sorted((lists["no_modifiers_needed.tsv"] | lists["README's leave-out list"]) - set(fixture)):
        errors.append(f"{name} is listed but is no effect of {FIXTURE}")
    return errors


def write(db_path, out: pathlib.Path) -> None:
    lines = ["# Effects of published modules, rigs, subsystems, implants and charges whose export carries no",
             "# modifiers, with the number of published types that list each. Written from the full engine input:",
             "#   python3 tools/zav_write/effect_accounting.py write <datas>-engine.sqlite",
             "# Columns: effect name, types."]
    lines += [f"{name}\t{count}" for name, count in effects_without_modifiers(db_path).items()]
    out.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main(argv: list[str]) -> int:
    if len(argv) < 3 or argv[1] not in ("write", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "write":
        write(argv[2], pathlib.Path(argv[3]) if len(argv) > 3 else ROOT / FIXTURE)
        return 0
    errors = check(argv[2], pathlib.Path(argv[3]) if len(argv) > 3 else ROOT)
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
