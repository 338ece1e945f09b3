"""Shared parts of the simulators of macOS disk-image and signing tools (hdiutil, codesign,
ditto): the call log that every simulator appends to, failure injection, and the simulated
signature of a bundle.

A simulator refuses to run (exit 2) unless VELNOR_TOOLSIM_LOG names the file that records its
calls, so it never stands in for the real tool by accident. Each call is appended to that file
as one JSON list: the tool's name, then its arguments.

Failure injection: a call fails when its arguments joined by blanks start with one of the
entries of VELNOR_<TOOL>_FAIL (entries separated by ';'), e.g. VELNOR_DITTO_FAIL="/" fails
every ditto call.
"""

import hashlib
import json
import os
import sys

SIGNATURE = os.path.join("Contents", "_CodeSignature", "simulated.json")


def start(tool, args):
    log = os.environ.get("VELNOR_TOOLSIM_LOG")
    if not log:
        print(f"{tool} (simulator): VELNOR_TOOLSIM_LOG is not set; refusing to run", file=sys.stderr)
        sys.exit(2)
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps([tool] + args) + "\n")


def should_fail(tool, args):
    joined = " ".join(args)
    entries = os.environ.get(f"VELNOR_{tool.upper()}_FAIL", "")
    return any(entry and joined.startswith(entry) for entry in entries.split(";"))


def bundle_digest(bundle):
    """SHA-256 over every path, mode and content of the bundle except its signature folder."""
    digest = hashlib.sha256()
    skip = os.path.join(bundle, "Contents", "_CodeSignature")
    for folder, dirs, files in os.walk(bundle):
        dirs.sort()
        if folder == skip:
            continue
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, bundle).encode() + b"\0")
            if os.path.islink(path):
                digest.update(b"link:" + os.readlink(path).encode())
            else:
                digest.update(oct(os.stat(path).st_mode & 0o7777).encode())
                with open(path, "rb") as f:
                    digest.update(f.read())
    return digest.hexdigest()
