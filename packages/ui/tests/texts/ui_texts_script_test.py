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

    def rename(self, key, new_key):
        self.lines = [
            line.replace(f"\t{key}\t", f"\t{new_key}\t", 1) if line.split("\t")[1:2] == [key] else line
            for line in self.lines
        ]

    def remove_rows(self, key):
        self.lines = [line for line in self.lines if line.split("\t")[1:2] != [key]]

    def remove_area(self, area):
        self.lines = [line for line in self.lines
                      if not line.split("\t")[1:2] or line.split("\t")[1].split(".")[0] != area]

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
        scratch.rename("window.close", "window." + "c" * 33)
        result = scratch.generate()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_refuses_an_incomplete_run_time_family(self):
        for key in ("weekday.sun", "theme_options.dark", "wifi_transfer.instruction_5"):
            with self.subTest(key=key):
                scratch = self.scratch()
                scratch.remove_rows(key)
                self.assert_refused(scratch, "is incomplete: " + key + " missing")

    def test_counted_texts_have_each_form_of_their_locale_and_the_count(self):
        forms = ["en\tx.apples_one\t%{count} apple", "en\tx.apples_other\t%{count} apples",
                 "zh-CN\tx.apples_other\t%{count} 个苹果"]
        scratch = self.scratch()
        scratch.lines.extend(forms)
        result = scratch.generate()
        self.assertEqual(result.returncode, 0, result.stderr)
        cases = [
            (forms[1:], 'key "x.apples_one": has no en text'),
            (forms[:2], 'key "x.apples_other": has no zh-CN text'),
            (forms + ["zh-CN\tx.apples_one\t%{count} 个苹果"], 'zh-CN has no plural form "one"'),
            ([forms[0].replace("%{count}", "one"), *forms[1:]],
             'the en plural form holds no "%{count}"'),
        ]
        for lines, message in cases:
            with self.subTest(message=message):
                scratch = self.scratch()
                scratch.lines.extend(lines)
                self.assert_refused(scratch, message)

    def test_accepts_a_table_grown_by_new_keys(self):
        scratch = self.scratch()
        scratch.lines.extend(["en\twindow.restore\tRestore", "zh-CN\twindow.restore\t还原",
                              "en\tstartup.title\tCannot start", "zh-CN\tstartup.title\t无法启动"])
        result = scratch.generate()
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_refuses_a_table_that_lost_part_of_its_shape(self):
        cases = [
            (lambda s: s.remove_rows("window.close"), ['keys of the area "window": 2, fewer than 3']),
            # The table has grown since: a whole area takes it below its first size.
            (lambda s: s.remove_area("reader"),
             ["keys in en: ", ", fewer than 256", "keys in zh-CN: ", ", fewer than 103",
              'keys of the area "reader": 0, fewer than 52']),
            (lambda s: s.remove_rows("language_names"),
             ["keys of 1 component: 0, fewer than 1",
              'keys of the area "language_names": 0, fewer than 1']),
            (lambda s: s.rename("reader.settings.page", "reader.title_bar.page"),
             ['keys of the group "reader.settings": 39, fewer than 40']),
            (lambda s: s.rename("sidebar.item.settings", "sidebar.settings"),
             ['keys of the group "sidebar.item": 8, fewer than 9']),
            (lambda s: s.set_text("zh-CN", "window.close", "Close"),
             ['key "window.close": has the same text in every locale, which only '
              "settings.update.status_idle may have"]),
            (lambda s: s.set_text("zh-CN", "settings.update.status_idle", "-"),
             ['key "settings.update.status_idle": must have the same text in every locale']),
        ]
        for edit, messages in cases:
            with self.subTest(message=messages[0]):
                scratch = self.scratch()
                edit(scratch)
                self.assert_refused(scratch, *messages)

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


class CheckKeys(unittest.TestCase):
    def sources(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for name, content in files.items():
            path = os.path.join(folder.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
        return folder

    def test_passes_when_every_asked_key_exists_and_lists_the_others(self):
        folder = self.sources({
            "ui/window.cpp": 'auto a = ui_text("window.close");\n'
                             'auto b = ui_text_with ( "import.notice_added", {"count"}, {n});\n'
                             'auto c = translate(locale_of(x, y), "window.maximize");\n'
                             '// ui_text("commented.out") is not a call\n'
                             'auto d = ui_text(composed_key);\n',
            "ui/tests/window_test.cpp": 'ui_text("no_such.key_in_a_test");\n',
        })
        result = run("check-keys", TEXTS, folder.name)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("keys are not asked for by any code yet", result.stdout)
        self.assertIn("  window.minimize\n", result.stdout)
        self.assertNotIn("  window.close\n", result.stdout)
        self.assertNotIn("  import.notice_added\n", result.stdout)

    def test_a_counted_text_asks_for_every_form_of_its_stem(self):
        folder = self.sources({"ui/a.cpp": 'auto t = ui_text_count("sources.comic_count", n);\n'
                                           'auto u = ui_text_count("x.no_such_count", n);\n'})
        result = run("check-keys", TEXTS, folder.name)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn("sources.comic_count", result.stderr)
        self.assertIn('ui/a.cpp:2: key "x.no_such_count_one" has no text in en\n', result.stderr)
        self.assertIn('ui/a.cpp:2: key "x.no_such_count_other" has no text in en, zh-CN',
                      result.stderr)

    def test_fails_naming_a_missing_key_and_its_file(self):
        folder = self.sources({
            "ui/a.cpp": "\n\nauto t = ui_text(\"window.clsoe\");\n",
            "ui/b.hpp": 'auto t = translate(locale, "settings.no_such_row");\n',
            "ui/c.cpp": 'auto t = ui_text_with("split.no_such_row", {"count"}, {"3"});\n',
        })
        result = run("check-keys", TEXTS, folder.name)
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join(folder.name, "ui/a.cpp") + ':3: key "window.clsoe" has no text in en, zh-CN',
                      result.stderr)
        self.assertIn('ui/b.hpp:1: key "settings.no_such_row"', result.stderr)
        self.assertIn('ui/c.cpp:1: key "split.no_such_row"', result.stderr)


if __name__ == "__main__":
    SCRIPT, TEXTS = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
