"""Tests of scripts/ui-texts on the real texts file, each breach made in a copy of it.

Usage: ui_texts_script_test.py <scripts/ui-texts> <ui_texts.tsv>
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None
TEXTS = None


def run(*arguments):
    return subprocess.run([sys.executable, SCRIPT, *arguments], capture_output=True, text=True)


class Scratch:
    """A temporary folder holding an edited copy of the texts file."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(TEXTS, encoding="utf-8") as f:
            self.lines = f.read().split("\n")

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def set_text(self, locale, key, text):
        prefix = f"{locale}\t{key}\t"
        index = next(i for i, line in enumerate(self.lines) if line.startswith(prefix))
        self.lines[index] = prefix + text

    def remove_rows(self, key):
        self.lines = [line for line in self.lines if line.split("\t")[1:2] != [key]]

    def write(self, data=None):
        with open(self.path("ui_texts.tsv"), "wb") as f:
            f.write(data if data is not None else "\n".join(self.lines).encode("utf-8"))
        return self.path("ui_texts.tsv")

    def generate(self, data=None):
        return run("generate", self.write(data), self.path("out.cpp"))


class Generate(unittest.TestCase):
    def scratch(self):
        scratch = Scratch()
        self.addCleanup(scratch.folder.cleanup)
        return scratch

    def test_the_real_file_generates_every_row(self):
        scratch = self.scratch()
        result = scratch.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(scratch.path("out.cpp"), encoding="utf-8") as f:
            source = f.read()
        self.assertIn('{"en", "window.maximize", "Maximize"},', source)
        self.assertIn('{"zh-CN", "window.maximize", "最大化"},', source)
        self.assertIn('{"en", "password_prompt.message", "\\"%{name}\\" is encrypted.', source)
        self.assertIn("0xFF0C,", source)  # the full-width comma among the code points

    def assert_refused(self, scratch, *expected, data=None):
        result = scratch.generate(data)
        self.assertEqual(result.returncode, 1, result.stderr)
        for text in expected:
            self.assertIn(text, result.stderr)
        self.assertFalse(os.path.exists(scratch.path("out.cpp")))

    def test_refuses_each_breach_of_a_text_naming_its_key(self):
        cases = [
            ("en", "window.close", "", "empty text in en"),
            ("zh-CN", "window.close", "window.close", "the zh-CN text is the key itself"),
            ("en", "window.close", "Clo\tse", "the en text holds a tab"),
            ("en", "window.close", "Clo\rse", "the en text holds a line break"),
            ("zh-CN", "window.close", "关\u2028闭", "the zh-CN text holds a line break"),
            ("en", "window.close", "100% Close", 'holds a "%" that does not begin a placeholder'),
            ("en", "window.close", "Close %{", 'holds a "%" that does not begin a placeholder'),
            ("en", "window.close", "%{Name}", 'holds a "%" that does not begin a placeholder'),
            ("en", "import.notice_added", "Imported %{count} of %{count}", 'holds "%{count}" 2 times'),
            ("zh-CN", "import.notice_added", "已导入", "the locales hold different placeholders"),
            ("zh-CN", "import.notice_added", "已导入 %{number} 本", "the locales hold different placeholders"),
        ]
        for locale, key, text, message in cases:
            with self.subTest(text=text):
                scratch = self.scratch()
                scratch.set_text(locale, key, text)
                self.assert_refused(scratch, f'key "{key}"', message)

    def test_refuses_a_key_in_one_locale_only(self):
        scratch = self.scratch()
        scratch.lines = [line for line in scratch.lines if not line.startswith("zh-CN\twindow.close\t")]
        self.assert_refused(scratch, 'key "window.close": has no zh-CN text')

    def test_refuses_keys_outside_the_pattern_or_too_long(self):
        cases = [
            ("window.Close", "keys are lower-case letters"),
            ("window-close", "keys are lower-case letters"),
            ("window..close", "keys are lower-case letters"),
            ("window.close.", "keys are lower-case letters"),
            ("window.schließen", "keys are lower-case letters"),
            ("a." + "b" * 39, "longer than 40 characters"),
        ]
        for key, message in cases:
            with self.subTest(key=key):
                scratch = self.scratch()
                scratch.lines += [f"en\t{key}\tClose", f"zh-CN\t{key}\t关闭"]
                self.assert_refused(scratch, f'key "{key}"', message)
        # 40 characters is the longest allowed.
        scratch = self.scratch()
        key = "a." + "b" * 38
        scratch.lines += [f"en\t{key}\tClose", f"zh-CN\t{key}\t关闭"]
        self.assertEqual(scratch.generate().returncode, 0)

    def test_refuses_an_incomplete_run_time_family(self):
        scratch = self.scratch()
        scratch.lines += ["en\tweekday.mon\tMon", "zh-CN\tweekday.mon\t周一"]
        self.assert_refused(scratch, 'the run-time family "weekday." is incomplete', "weekday.sun")

    def test_refuses_malformed_rows(self):
        cases = [
            (["en\twindow.close"], "a row needs three fields"),
            (["fr\twindow.close\tFermer"], 'unknown locale "fr"'),
            (["en\twindow.close\tClose again"], 'key "window.close": second row in en'),
        ]
        for extra, message in cases:
            with self.subTest(message=message):
                scratch = self.scratch()
                scratch.lines += extra
                self.assert_refused(scratch, message)
        scratch = self.scratch()
        data = "\n".join(scratch.lines).encode("utf-8") + b"\nen\tbad.bytes\t\xff\xfe\n"
        self.assert_refused(scratch, "not UTF-8", data=data)


if __name__ == "__main__":
    SCRIPT, TEXTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
