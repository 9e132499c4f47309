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


class RegistryUnreachable(FetchError):
    """npm could not reach the registry: no network, no name service, a refused connection."""


class NpmMissing(FetchError):
    """There is no npm to run."""


class BadPin(FetchError):
    """The registry has no such package or version: the pin itself is wrong."""


# What npm's error output says when the registry was never reached, and when it was reached but
# has no such package or version.
UNREACHABLE_CODES = ("ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT",
                     "ENETUNREACH", "EHOSTUNREACH", "network", "proxy")
BAD_PIN_CODES = ("E404", "ETARGET", "No matching version", "404 Not Found")


def npm_failure(name, version, error):
    """The failure of `npm pack` as what it means."""
    what = f"npm pack {name}@{version}"
    if isinstance(error, FileNotFoundError):
        return NpmMissing(f"{what}: npm is not installed (no npm on PATH)")
    if isinstance(error, subprocess.TimeoutExpired):
        return RegistryUnreachable(f"{what}: no answer from the npm registry in {error.timeout:.0f} s")
    output = ""
    if isinstance(error, subprocess.CalledProcessError):
        output = (error.stderr or b"").decode("utf-8", "replace")
    last = " ".join(line.strip() for line in output.strip().splitlines()[-3:])
    detail = f"{error}" + (f": {last}" if last else "")
    if any(code in output for code in BAD_PIN_CODES):
        return BadPin(f"{what}: the registry has no such package or version: {detail}")
    if any(code in output for code in UNREACHABLE_CODES):
        return RegistryUnreachable(f"{what}: the npm registry cannot be reached: {detail}")
    return FetchError(f"{what} failed: {detail}")


def fetch_package(cache, package):
    """The package's tarball in the cache, fetched by npm when missing; checked each time."""
    name, version, integrity = package
    os.makedirs(cache, exist_ok=True)
    tarball = os.path.join(cache, f"{name}-{version}.tgz")
    if not os.path.exists(tarball):
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            try:
                subprocess.run(["npm", "pack", "--loglevel=error", f"{name}@{version}",
                                "--pack-destination", scratch],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=900)
            except (OSError, subprocess.SubprocessError) as error:
                raise npm_failure(name, version, error) from error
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
