#!/usr/bin/env python3
"""Checks the macOS bundle's Info.plist and entitlements file.

Both must be well-formed XML property lists (plistlib refuses anything else). Info.plist must
name the application's identity and register its URL scheme; the entitlements must be exactly
the two the web view's script engine needs under the hardened runtime, both true.
"""
import argparse
import plistlib
import sys

ENTITLEMENTS = {
    "com.apple.security.cs.allow-jit": True,
    "com.apple.security.cs.allow-unsigned-executable-memory": True,
}


def load(path):
    with open(path, "rb") as handle:
        head = handle.read(64)
        if not head.startswith(b"<?xml"):
            raise ValueError(f"{path}: not an XML property list")
        handle.seek(0)
        return plistlib.load(handle, fmt=plistlib.FMT_XML)


def problems_of_info(info, expected):
    wanted = {
        "CFBundleIdentifier": expected.app_id,
        "CFBundleName": expected.name,
        "CFBundleDisplayName": expected.name,
        "CFBundleExecutable": expected.executable,
        "CFBundleShortVersionString": expected.version,
        "CFBundleVersion": expected.version,
        "CFBundlePackageType": "APPL",
        "CFBundleInfoDictionaryVersion": "6.0",
    }
    problems = [
        f"{key} is {info.get(key)!r}, not {value!r}"
        for key, value in wanted.items()
        if info.get(key) != value
    ]
    schemes = [
        scheme
        for url_type in info.get("CFBundleURLTypes", [])
        for scheme in url_type.get("CFBundleURLSchemes", [])
    ]
    if schemes != [expected.scheme]:
        problems.append(f"the URL schemes are {schemes!r}, not [{expected.scheme!r}]")
    for key, value in info.items():
        if isinstance(value, str) and "@" in value:
            problems.append(f"{key} was not filled in: {value!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    for option in ("app-id", "name", "version", "scheme", "executable"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("info_plist")
    parser.add_argument("entitlements")
    args = parser.parse_args()

    try:
        info = load(args.info_plist)
        entitlements = load(args.entitlements)
    except Exception as error:  # plistlib raises several kinds for malformed input
        print(f"not a well-formed property list: {error}", file=sys.stderr)
        return 1

    problems = problems_of_info(info, args)
    if entitlements != ENTITLEMENTS:
        problems.append(f"the entitlements are {entitlements!r}, not {ENTITLEMENTS!r}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
