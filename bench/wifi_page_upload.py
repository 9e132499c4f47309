#!/usr/bin/env python3
"""Uploads one file through the Wi-Fi upload page in headless Chromium and writes, on one line,
how many seconds the upload took, from choosing the file to its row marked done (browser start-up
and page load left out), then the CPU seconds that Chromium's network service process and all of
Chromium's processes used meanwhile.
Usage: wifi_page_upload.py <access address> <file> <output file>"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "browser"))
import upload_page  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def descendants(root):
    """The processes below `root`, by their parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def cpu_seconds(pid):
    """User and system CPU seconds of all threads of `pid`; 0 when it has ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def is_network_service(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return b"--utility-sub-type=network.mojom.NetworkService" in cmdline.read()
    except OSError:
        return False


def browser_cpu(driver_pid):
    """CPU seconds so far of the network service and of every Chromium process."""
    network = total = 0.0
    for pid in descendants(driver_pid):
        seconds = cpu_seconds(pid)
        total += seconds
        if is_network_service(pid):
            network += seconds
    return network, total


def main():
    url, path, output = sys.argv[1:4]
    if upload_page.browser_missing():
        sys.exit(f"{upload_page.browser_missing()} is missing")
    work = upload_page.temporary_folder()
    driver = upload_page.start_browser(os.path.join(work, "profile"))
    try:
        driver.get(url)  # load the page first, so that only the upload is timed
        driver_pid = driver.service.process.pid
        network_before, total_before = browser_cpu(driver_pid)
        started = time.monotonic()
        rows = upload_page.upload_through_page(driver, [path], timeout=600)
        elapsed = time.monotonic() - started
        network_after, total_after = browser_cpu(driver_pid)
        if rows[0].get_attribute("class") != "file done":
            sys.exit("the upload failed: " + rows[0].text)
        with open(output, "w") as file:
            file.write(f"{elapsed} {network_after - network_before} {total_after - total_before}\n")
    finally:
        driver.quit()
        upload_page.remove(work)


if __name__ == "__main__":
    main()
