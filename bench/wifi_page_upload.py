#!/usr/bin/env python3
"""Uploads one file through the Wi-Fi upload page in headless Chromium and writes how many
seconds the upload took, from choosing the file to its row marked done (browser start-up and
page load left out).
Usage: wifi_page_upload.py <access address> <file> <seconds output file>"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import upload_page  # noqa: E402


def main():
    url, path, output = sys.argv[1:4]
    if upload_page.browser_missing():
        sys.exit(f"{upload_page.browser_missing()} is missing")
    work = upload_page.temporary_folder()
    driver = upload_page.start_browser(os.path.join(work, "profile"))
    try:
        driver.get(url)  # load the page first, so that only the upload is timed
        started = time.monotonic()
        rows = upload_page.upload_through_page(driver, [path], timeout=600)
        elapsed = time.monotonic() - started
        if rows[0].get_attribute("class") != "file done":
            sys.exit("the upload failed: " + rows[0].text)
        with open(output, "w") as file:
            file.write(f"{elapsed}\n")
    finally:
        driver.quit()
        upload_page.remove(work)


if __name__ == "__main__":
    main()
