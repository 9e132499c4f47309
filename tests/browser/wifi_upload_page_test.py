#!/usr/bin/env python3
"""The upload page in a real browser, in English and in Chinese as the browser's Accept-Language
asks: of three files chosen in its file input two are uploaded and one refused, each row says how
it went and the status line how many were uploaded, the saved files match by SHA-256, the service
records and announces both, names are shown as text, and the address without its token shows no
page.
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


# What the page says in each language the phone may ask for.
LANGUAGES = {
    "en": {
        "title": "Tolvane WiFi Transfer",
        "status": "2 of 3 uploaded",
        "refused": "Unsupported file format: rar",
        "uploaded": "Uploaded",
    },
    "zh-CN": {
        "title": "Tolvane WiFi 传输",
        "status": "已上传 2 个，共 3 个",
        "refused": "不支持的文件格式: rar",
        "uploaded": "上传完成",
    },
}


def check_language(work, program, language, expected):
    from selenium.webdriver.common.by import By

    host = None
    driver = None
    try:
        sources = os.path.join(work, "sources")
        inbox = os.path.join(work, "inbox")
        os.makedirs(sources)
        files = {"第一卷.cbz": os.urandom(1536 * 1024), "<b>bold<i>.zip": os.urandom(200 * 1024)}
        refused = {"notes.rar": os.urandom(1024)}
        paths = []
        for name, content in {**files, **refused}.items():
            path = os.path.join(sources, name)
            with open(path, "wb") as file:
                file.write(content)
            paths.append(path)

        host = upload_page.Host(program, inbox)
        driver = upload_page.start_browser(os.path.join(work, "profile"), language)
        driver.get(host.url)
        assert driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == language
        rows = upload_page.upload_through_page(driver, paths, timeout=60)

        assert driver.title == expected["title"], driver.title
        by_name = {row.find_element(By.CLASS_NAME, "name").text: row for row in rows}
        assert sorted(by_name) == sorted(["第一卷.cbz", "_b_bold_i_.zip", "notes.rar"]), by_name
        # Each file says how it went; the status line counts what was uploaded.
        for name in ("第一卷.cbz", "_b_bold_i_.zip"):
            assert by_name[name].get_attribute("class") == "file done", by_name[name].text
            detail = by_name[name].find_element(By.CLASS_NAME, "detail").text
            assert detail == expected["uploaded"], detail
        failed = by_name["notes.rar"]
        assert failed.get_attribute("class") == "file failed", failed.text
        detail = failed.find_element(By.CLASS_NAME, "detail").text
        assert detail == expected["refused"], detail
        status = driver.find_element(By.ID, "status").text
        assert status == expected["status"], status
        # Names are text: the markup in a file name made no element.
        assert not driver.find_elements(By.CSS_SELECTOR, "#file-list b, #file-list i")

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
    finally:
        if driver is not None:
            driver.quit()
        if host is not None:
            host.close()


def main():
    upload_page.skip_or_fail_without_browser()
    for language, expected in LANGUAGES.items():
        work = upload_page.temporary_folder()
        try:
            check_language(work, sys.argv[1], language, expected)
        finally:
            upload_page.remove(work)
        print(f"upload page ({language}): 2 files uploaded and recorded, 1 refused, all told")


if __name__ == "__main__":
    main()
