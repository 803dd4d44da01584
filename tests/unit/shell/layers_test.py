"""scripts/check-layers on this tree, and on small trees that each break one
of its rules, so that a check that lets everything through cannot pass.

    python3 layers_test.py PROJECT_DIR
"""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

PROJECT = None
# Nothing of the test lands in the source tree.
sys.dont_write_bytecode = True


def load_checker():
    path = os.path.join(PROJECT, "scripts", "check-layers")
    loader = importlib.machinery.SourceFileLoader("check_layers", path)
    spec = importlib.util.spec_from_loader("check_layers", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# One folder of each level with its one target; the cases add to it.
SOUND_TREE = {
    "base/CMakeLists.txt": "add_library(pelmo_base STATIC env.cpp)\n",
    "base/env.h": "#include <string>\n#include \"weburl/url.h\"\n",
    "command_kit/CMakeLists.txt": "add_library(pelmo_command_kit STATIC own.cpp)\n"
    "target_link_libraries(pelmo_command_kit PUBLIC pelmo_base trellis)\n",
    "page/CMakeLists.txt": "add_library(pelmo_page STATIC page.cpp)\n",
    "commands/CMakeLists.txt": "add_library(pelmo_commands STATIC a.cpp)\n"
    "target_link_libraries(pelmo_commands PUBLIC pelmo_command_kit pelmo_page)\n",
    "commands/a.cpp": "#include \"commands/a.h\"\n#include \"base/env.h\"\n#include \"page/page.h\"\n",
    "signin/CMakeLists.txt": "add_library(pelmo_signin STATIC s.cpp)\n",
    "signin/s.cpp": "#include \"shared_signin/record.h\"\n#include \"command_kit/own.h\"\n",
    "app/CMakeLists.txt": "add_library(pelmo_app STATIC w.cpp)\n"
    "target_link_libraries(pelmo_app PRIVATE pelmo_commands pelmo_signin)\n",
    "app/w.cpp": "#include <webkit2/webkit2.h>\n#include \"signin/s.h\"\n#include \"pelmo/config/x.h\"\n",
    "main/CMakeLists.txt": "add_executable(pelmo-crypto-wallet main.cpp)\n"
    "target_link_libraries(pelmo-crypto-wallet PRIVATE pelmo_base pelmo_app)\n",
    "main/main.cpp": "#include \"app/window_side.h\"\n#include \"shared_signin/modes.h\"\n",
}

# (what the case breaks, files it adds or replaces, a text every breach line holds)
BREAKING_CASES = [
    ("a folder includes one beside it", {"commands/b.cpp": '#include "signin/s.h"\n'},
     "signin/ stands beside commands/"),
    ("a folder includes one above it", {"base/b.cpp": '#include "commands/a.h"\n'},
     "commands/ stands above base/"),
    ("start-up includes the window side's internals", {"main/m.cpp": '#include "app/setup.h"\n'},
     "only through app/window_side.h"),
    ("an include without its folder", {"page/page.cpp": '#include "page.h"\n'},
     'write includes as "folder/file.h"'),
    ("GTK below the window side", {"base/gui.cpp": "#include <gtk/gtk.h>\n"},
     "belong to the window side"),
    ("the framework in the bottom folder", {"base/t.h": '#include "trellis/window.h"\n'},
     "base/ does not use this library"),
    ("start-up including the framework", {"main/t.cpp": '#include "trellis/app.h"\n'},
     "main/ does not use this library"),
    ("a folder without a level", {"extra/x.cpp": "int x;\n"}, "without a level"),
    ("a target linking one above it",
     {"page/CMakeLists.txt": "add_library(pelmo_page STATIC p.cpp)\n"
      "target_link_libraries(pelmo_page PUBLIC pelmo_commands)\n"},
     "pelmo_commands: commands/ stands above page/"),
    ("a folder with two targets",
     {"signin/CMakeLists.txt": "add_library(pelmo_signin STATIC s.cpp)\nadd_library(more STATIC m.cpp)\n"},
     "one target, pelmo_signin, is expected"),
]


def write_tree(root, files):
    for name, text in files.items():
        path = os.path.join(root, "src", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


class CheckLayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.checker = load_checker()

    def test_this_tree_includes_only_downward(self):
        breaches, files = self.checker.check(PROJECT)
        self.assertGreater(files, 0)
        self.assertEqual(breaches, [])

    def test_the_sound_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, SOUND_TREE)
            self.assertEqual(self.checker.check(root)[0], [])

    def test_each_breach_is_found(self):
        for what, files, text in BREAKING_CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**SOUND_TREE, **files})
                breaches = self.checker.check(root)[0]
                self.assertEqual(len(breaches), 1, breaches)
                self.assertIn(text, breaches[0][2])


if __name__ == "__main__":
    PROJECT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
