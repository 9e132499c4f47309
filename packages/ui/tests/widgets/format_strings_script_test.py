"""Tests of scripts/check-format-strings on small sources written for each case.

Usage: format_strings_script_test.py <scripts/check-format-strings>
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None


def check(source):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "view.cpp"), "w", encoding="utf-8") as f:
            f.write(source)
        return subprocess.run([sys.executable, SCRIPT, folder], capture_output=True, text=True)


class FormatStrings(unittest.TestCase):
    def test_literal_formats_pass(self):
        for call in [
            'ImGui::Text("row %d", row);',
            'ImGui::Text("%s", name.c_str());',
            'ImGui::TextColored(colour, "%s", name.c_str());',
            'ImGui::TextUnformatted(name.c_str());',
            'ImGui::TreeNode(name.c_str());',
            'ImGui::SetTooltip("a" "b");',
            '// ImGui::Text(name.c_str()); in a comment',
            'const char* s = "ImGui::Text(name)";',
        ]:
            with self.subTest(call=call):
                result = check("void f() {\n  " + call + "\n}\n")
                self.assertEqual(result.returncode, 0, result.stdout)

    def test_other_formats_are_named_with_their_line(self):
        for call, name in [
            ("ImGui::Text(name.c_str());", "Text"),
            ("ImGui::Text(\n      comic.title.c_str());", "Text"),
            ("ImGui::TextWrapped(error);", "TextWrapped"),
            ("ImGui::SetTooltip(path);", "SetTooltip"),
            ("ImGui::TextColored(colour, label);", "TextColored"),
            ("ImGui::LabelText(\"a\", value);", "LabelText"),
            ("ImGui::TreeNode(\"id\", title);", "TreeNode"),
            ("buffer.appendf(line);", "appendf"),
        ]:
            with self.subTest(call=call):
                result = check("void f() {\n  " + call + "\n}\n")
                self.assertEqual(result.returncode, 1)
                self.assertIn("view.cpp:2: " + name + " takes a format", result.stdout)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
