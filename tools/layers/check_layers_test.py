#!/usr/bin/env python3
"""The layer check passes on a sound tree and names file and line of each include against the order."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402


def tree(files: dict[str, str]) -> pathlib.Path:
    root = pathlib.Path(tempfile.mkdtemp())
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return root


SOUND = {
    "src/util/log.hpp": "#pragma once\n#include <string>\n",
    "src/core/dispatcher.hpp": '#include "util/log.hpp"\n',
    "src/market/prices.cpp": '#include "market/prices.hpp"\n#include "core/dispatcher.hpp"\n#include "util/log.hpp"\n',
    "src/market/prices.hpp": "#pragma once\n",
    "src/app/command_table.cpp": '#include "market/prices.hpp"\n',
    "src/shell/serve.cpp": '#include "app/command_table.hpp"\n#include "embedded_files_data.hpp"\n',
    "src/main.cpp": '#include "shell/serve.hpp"\n',
}


class LayerCheck(unittest.TestCase):
    def test_sound_tree_passes(self):
        self.assertEqual(check_layers.check(tree(SOUND)), [])

    def test_upward_includes_are_named_with_file_and_line(self):
        cases = [
            ("src/core/dispatcher.hpp", '#include "util/log.hpp"\n#include "app/command_table.hpp"\n', "src/core/dispatcher.hpp:2"),
            ("src/util/log.hpp", '  #  include "core/dispatcher.hpp"\n', "src/util/log.hpp:1"),
            ("src/market/prices.hpp", '#include "shell/serve.hpp"\n', "src/market/prices.hpp:1"),
            ("src/state/app_state.hpp", '#include "market/prices.hpp"\n', "src/state/app_state.hpp:1"),
        ]
        for name, text, where in cases:
            with self.subTest(name=name):
                faults = check_layers.check(tree({**SOUND, name: text}))
                self.assertEqual(len(faults), 1, faults)
                self.assertTrue(faults[0].startswith(where), faults)

    def test_unknown_folder_and_engine_reaching_into_src_fail(self):
        faults = check_layers.check(tree({**SOUND, "src/extras/x.cpp": "", "engine/dogma/calc.cpp": '#include "util/log.hpp"\n'}))
        self.assertEqual(len(faults), 2, faults)
        self.assertIn("src/extras/", faults[0])
        self.assertTrue(faults[1].startswith("engine/dogma/calc.cpp:1"), faults)

    def test_the_repository_itself_passes(self):
        self.assertEqual(check_layers.check(pathlib.Path(__file__).resolve().parents[2]), [])


if __name__ == "__main__":
    unittest.main()
