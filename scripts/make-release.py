#!/usr/bin/env python3
"""Makes the release archive the updater installs, and its signature.

The archive holds the program as "Orvane.AppImage" at its top, the files of an optional user
folder below "userdata/", and "release.json", which names the build inside: its commit id and
commit time, read from the build folder the AppImage was made from. The updater refuses an
archive without that label or one whose build is not newer than its own, so the label must be
the AppImage's own build. The archive is named "Orvane-<first 8 digits of the commit>-Linux.zip"
(a running build finds its own commit in that name and is offered nothing); "<name>.sig" beside
it is the archive's raw 64-byte Ed25519 signature with the release key, whose public half the
program holds in its "update_public_key" setting.

    scripts/make-release.py --app-image Orvane.AppImage --key release-key.pem --out dist \
        [--build build] [--userdata folder]
"""

import argparse
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    print(f"make-release: {message}", file=sys.stderr)
    sys.exit(1)


def build_label(build):
    """The commit id and time the build compiled in, from the file the build writes for them."""
    path = os.path.join(build, "src", "generated", "build_info.cpp")
    try:
        with open(path, encoding="utf-8") as source:
            text = source.read(64 * 1024)
    except OSError as error:
        fail(f"cannot read {path}: {error.strerror}")
    commit = re.search(r'CommitId = "([0-9a-f]*)";', text)
    time = re.search(r"CommitTime = ([0-9]+);", text)
    if commit is None or time is None:
        fail(f"{path} does not name a commit")
    if len(commit.group(1)) != 40 or int(time.group(1)) == 0:
        fail(f"{build} was built outside source control: the updater would take no release of it")
    return {"commit": commit.group(1), "commit_time": int(time.group(1))}


def regular_file(path, what):
    try:
        info = os.lstat(path)
    except OSError as error:
        fail(f"{what} {path}: {error.strerror}")
    if not stat.S_ISREG(info.st_mode):
        fail(f"{what} {path} is not a regular file")


def userdata_files(folder):
    """(path on disk, name in the archive) of every file below the folder; links are refused."""
    files = []
    for top, folders, names in os.walk(folder):
        folders.sort()
        for name in folders:
            if os.path.islink(os.path.join(top, name)):
                fail(f"{os.path.join(top, name)} is a link: the archive holds no links")
        for name in sorted(names):
            path = os.path.join(top, name)
            regular_file(path, "user file")
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            files.append((path, "userdata/" + relative))
    return files


def temporary_beside(final):
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(final) or ".",
                                         prefix=".make-release-")
    os.close(handle)
    return temporary


def flushed(path, write):
    with open(path, "wb") as out:
        write(out)
        out.flush()
        os.fsync(out.fileno())
    # Published files, readable by all as a download is.
    os.chmod(path, 0o644)


def sign(key, archive):
    result = subprocess.run(
        ["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", archive],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        fail(f"openssl could not sign with {key}: {result.stderr.decode(errors='replace').strip()}")
    if len(result.stdout) != 64:
        fail(f"{key} is not an Ed25519 key: its signature is {len(result.stdout)} bytes, not 64")
    return result.stdout


def public_hex(key):
    result = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        fail(f"openssl could not read {key}: {result.stderr.decode(errors='replace').strip()}")
    return result.stdout[-32:].hex()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app-image", required=True, help="the program, made as an AppImage")
    parser.add_argument("--key", required=True, help="the release key, an Ed25519 PEM file")
    parser.add_argument("--out", required=True, help="the folder the archive is written to")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="the build folder the AppImage was made from")
    parser.add_argument("--userdata", help="a folder unpacked into the player's user folder")
    args = parser.parse_args()

    regular_file(args.app_image, "AppImage")
    regular_file(args.key, "key")
    label = build_label(args.build)
    members = [(args.app_image, "Orvane.AppImage")]
    if args.userdata is not None:
        if not os.path.isdir(args.userdata) or os.path.islink(args.userdata):
            fail(f"{args.userdata} is not a folder")
        members += userdata_files(args.userdata)

    os.makedirs(args.out, exist_ok=True)
    archive = os.path.join(args.out, f"Orvane-{label['commit'][:8]}-Linux.zip")

    def write_archive(out):
        with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as zip_file:
            for path, name in members:
                zip_file.write(path, name)
            zip_file.writestr("release.json", json.dumps(label))

    # Both are written whole under temporary names first, so that a failure leaves the folder as
    # it was; a stop between the two renames leaves an archive its old signature does not match,
    # which the updater refuses.
    staged = [temporary_beside(archive), temporary_beside(archive + ".sig")]
    try:
        flushed(staged[0], write_archive)
        signature = sign(args.key, staged[0])
        flushed(staged[1], lambda out: out.write(signature))
        os.replace(staged[0], archive)
        os.replace(staged[1], archive + ".sig")
    finally:
        for path in staged:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
    print(f"{archive}: build {label['commit']}, signed with the release key {public_hex(args.key)}")


if __name__ == "__main__":
    main()
