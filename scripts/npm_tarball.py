"""npm packages at pinned versions, fetched once by `npm pack` into a cache folder outside the
build tree and checked against their registry integrity each time they are used."""

import base64
import hashlib
import os
import subprocess
import tempfile


class FetchError(Exception):
    """The package could not be had: npm failed, or what it fetched is not the pinned package."""


class IntegrityError(FetchError):
    """The tarball does not match its registry integrity."""


def fetch_package(cache, package):
    """The package's tarball in the cache, fetched by npm when missing; checked each time."""
    name, version, integrity = package
    os.makedirs(cache, exist_ok=True)
    tarball = os.path.join(cache, f"{name}-{version}.tgz")
    if not os.path.exists(tarball):
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            try:
                subprocess.run(["npm", "pack", "--silent", f"{name}@{version}",
                                "--pack-destination", scratch],
                               check=True, stdout=subprocess.DEVNULL, timeout=900)
            except (OSError, subprocess.SubprocessError) as error:
                raise FetchError(f"npm pack {name}@{version} failed: {error}") from error
            fetched = os.path.join(scratch, f"{name}-{version}.tgz")
            if not os.path.exists(fetched):
                raise FetchError(f"npm pack {name}@{version} wrote no {os.path.basename(fetched)}")
            check_integrity(fetched, integrity)
            os.replace(fetched, tarball)
    check_integrity(tarball, integrity)
    return tarball


def check_integrity(path, integrity):
    algorithm, _, expected = integrity.partition("-")
    digest = hashlib.new(algorithm)
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    if base64.b64encode(digest.digest()).decode() != expected:
        raise IntegrityError(f"{os.path.basename(path)} does not match its registry integrity")
