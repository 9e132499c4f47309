"""Drives the Wi-Fi upload page in headless Chromium, through Debian's chromedriver and Selenium.

Chromium is kept on loopback: every other host name fails to resolve, every other address goes
to a proxy that does not exist, and its background services are off.
"""

import os
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIP = 77  # CTest's skip code


def browser_missing():
    """What is missing to run the browser, or None."""
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            return program
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium"
    return None


def skip_or_fail_without_browser():
    missing = browser_missing()
    if missing is None:
        return
    if os.environ.get("CI") == "true":
        print(f"{missing} is missing, and CI must run the browser tests", file=sys.stderr)
        sys.exit(1)
    print(f"skipped: {missing} is missing", file=sys.stderr)
    sys.exit(SKIP)


def start_browser(profile_dir, language=None):
    """Headless Chromium; `language` ("en", "zh-CN") is what its Accept-Language asks for."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    if language is not None:
        options.add_argument(f"--lang={language}")
        options.add_experimental_option("prefs", {"intl.accept_languages": language})
    for flag in (
        "--headless=new",
        "--no-sandbox",  # the tests run as root
        "--disable-gpu",
        "--disable-dev-shm-usage",
        f"--user-data-dir={profile_dir}",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-features=OptimizationHints,MediaRouter,Translate",
        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost , EXCLUDE 127.0.0.1",
        "--proxy-server=http://127.0.0.1:9",
    ):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


class Host:
    """The service host program, speaking its line protocol."""

    def __init__(self, program, folder):
        self.process = subprocess.Popen(
            [program, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )
        line = self.process.stdout.readline().strip()
        if not line.startswith("URL "):
            raise RuntimeError(f"the host did not start: {line!r}")
        self.url = line[4:]

    def ask(self, command, prefix):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        rows = []
        for line in self.process.stdout:
            line = line.rstrip("\n")
            if line == "END":
                return rows
            if line.startswith(prefix):
                rows.append(line[len(prefix):].split("\t"))
        raise RuntimeError("the host ended")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=30)


def upload_through_page(driver, paths, timeout):
    """Chooses `paths` in the open page's file input and waits until every row is done or
    failed; gives the rows."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    driver.find_element(By.ID, "file-input").send_keys("\n".join(paths))

    def finished(d):
        rows = d.find_elements(By.CSS_SELECTOR, "#file-list li")
        classes = [row.get_attribute("class") for row in rows]
        if len(rows) == len(paths) and all(c in ("file done", "file failed") for c in classes):
            return rows
        return False

    rows = WebDriverWait(driver, timeout, poll_frequency=0.05).until(finished)
    return rows


def temporary_folder():
    return tempfile.mkdtemp(prefix="tolvane-browser-")


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    """upload_page.py URL FILE...: uploads the files through the page at URL; exits 0 when every
    row is done, 1 when one failed, 77 without the browser."""
    if len(argv) < 3:
        print("usage: upload_page.py URL FILE...", file=sys.stderr)
        return 2
    skip_or_fail_without_browser()
    work = temporary_folder()
    driver = None
    try:
        driver = start_browser(os.path.join(work, "profile"))
        driver.get(argv[1])
        rows = upload_through_page(driver, argv[2:], timeout=60)
        failed = [row.text for row in rows if row.get_attribute("class") != "file done"]
        if failed:
            print(f"not uploaded: {failed}", file=sys.stderr)
            return 1
        return 0
    finally:
        if driver is not None:
            driver.quit()
        remove(work)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
