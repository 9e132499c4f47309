#!/usr/bin/env python3
"""The upload page in a real browser: two files chosen in its file input are uploaded, each row
is marked done, the saved files match by SHA-256, the service records and announces both, names
are shown as text, and the address without its token shows no page.
Usage: wifi_upload_page_test.py <wifi_transfer_host program>"""

import hashlib
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import upload_page  # noqa: E402


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def main():
    upload_page.skip_or_fail_without_browser()
    from selenium.webdriver.common.by import By

    work = upload_page.temporary_folder()
    host = None
    driver = None
    try:
        sources = os.path.join(work, "sources")
        inbox = os.path.join(work, "inbox")
        os.makedirs(sources)
        files = {"第一卷.cbz": os.urandom(1536 * 1024), "<b>bold<i>.zip": os.urandom(200 * 1024)}
        paths = []
        for name, content in files.items():
            path = os.path.join(sources, name)
            with open(path, "wb") as file:
                file.write(content)
            paths.append(path)

        host = upload_page.Host(sys.argv[1], inbox)
        driver = upload_page.start_browser(os.path.join(work, "profile"))
        driver.get(host.url)
        rows = upload_page.upload_through_page(driver, paths, timeout=60)

        assert driver.title == "Tolvane WiFi 传输", driver.title
        assert [row.get_attribute("class") for row in rows] == ["file done"] * 2, \
            [row.text for row in rows]
        status = driver.find_element(By.ID, "status").text
        assert status == "全部上传完成", status
        # Names are text: the markup in a file name made no element.
        assert not driver.find_elements(By.CSS_SELECTOR, "#file-list b, #file-list i")
        shown = sorted(row.find_element(By.CLASS_NAME, "name").text for row in rows)
        assert shown == sorted(["第一卷.cbz", "_b_bold_i_.zip"]), shown

        saved = {"第一卷.cbz": "第一卷.cbz", "<b>bold<i>.zip": "_b_bold_i_.zip"}
        assert sorted(os.listdir(inbox)) == sorted(saved.values()), os.listdir(inbox)
        for source_name, saved_name in saved.items():
            assert sha256(os.path.join(inbox, saved_name)) == \
                sha256(os.path.join(sources, source_name)), saved_name

        records = host.ask("records", "RECORD ")
        assert sorted((r[0], int(r[1])) for r in records) == sorted(
            (saved[n], len(c)) for n, c in files.items()), records
        events = host.ask("events", "EVENT ")
        assert sorted(e[0] for e in events) == sorted(saved.values()), events

        # Without its token the address shows nothing but the refusal.
        parts = urllib.parse.urlsplit(host.url)
        driver.get(f"{parts.scheme}://{parts.netloc}/")
        assert not driver.find_elements(By.ID, "file-input")
        assert driver.find_element(By.TAG_NAME, "body").text == "Forbidden"
        print("upload page: 2 files uploaded, marked done and recorded")
    finally:
        if driver is not None:
            driver.quit()
        if host is not None:
            host.close()
        upload_page.remove(work)


if __name__ == "__main__":
    main()
