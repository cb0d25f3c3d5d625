#!/usr/bin/env python3
"""Records "the wire" of a build: what every emulated run sends, shows and leaves.

Usage: wire_snapshot.py BUILD_DIR OUT_DIR  (through scripts/wire-snapshot.sh)

Runs BUILD_DIR/llformat on every example world, every world under tests/ and a sweep over
controllers x layouts x transports (with a few injected faults), each run on a fresh copy of
its world in a scratch folder, and stores per run under OUT_DIR/runs/<name>/: argv, stdout,
stderr, status, log.jsonl (the command log), images (a digest of every image the world names
and the files the run left) and world.json (the world as run). Only what differs between two
runs of one build is replaced (see normalise()). WIRE_ONLY=REGEX keeps the runs whose name
matches; WIRE_JOBS sets how many run at once (2).

The Linux side, where the build has its platform tests (WIRE_LINUX=0 leaves it out): each
case of the fake-Linux-machine tests that format or list, as runs/linux/<suite>/<case>/ with
sent (the system calls and SG_IO commands in order), stdout, stderr, trace (the run again with
tracing on), log.jsonl (the drive's command log) and status, which the tests write themselves
when LLF_LINUX_SNAPSHOT names a folder.
"""
import collections
import concurrent.futures
import errno
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHUNK = 64 * 1024
RUN_TIME_LIMIT_S = 120

# The controller codes of the program's controller table, and one it does not support: fixed
# here, not read from a build, so the snapshots before and after a change run the same worlds.
CONTROLLERS = [0x1006, 0x1026, 0x2002, 0x2031, 0x2035, 0x2101, 0x2044, 0x2045, 0x2151, 0x2153,
               0x2154, 0x2156, 0x2138, 0x2230, 0x2231, 0x2232, 0x2233, 0x2237, 0x2238, 0x2239,
               0x2250, 0x2155]
# Single, floppy, any other code (two FAT volumes), two volumes, secure, second only, a refused
# mode, no valid layout.
LAYOUTS = [3, 4, 5, 7, 8, 13, 14, 255]
# Pass-through on an NT-family machine, the ASPI layer on ME (the secondary volume on adapter
# 1), the private driver on 98.
TRANSPORTS = {
    "xp": {"os": "xp"},
    "me": {"os": "me", "aspi": True, "aspi_adapters": 2},
    "98": {"os": "98", "driver": "first", "driver_interface": "new"},
}
# Drives that differ from the sweep's drive in what the engine decides on: firmware stamp,
# revision, area mode, size (FAT12 and FAT32), identity.
VARIANTS = {
    "stamp-switches-type": {"firmware": {"stamp": True, "major": 1, "minor": 7, "kind": 9}},
    "no-stamp": {"firmware": {"stamp": False}},
    "c2153-rev2": {"revision": "0x0002"},
    "c2151-untrusted": {"controller": "0x2151", "revision": "0x0201", "rd": {"0": 0},
                        "record": {"172": "0xDC", "396": 0}, "flash": {"info_block": 12}},
    "c2233-area-commands": {"controller": "0x2233", "layout": 8, "record": {"155": 3}},
    "c2231-area-variant": {"controller": "0x2231", "record": {"155": 3, "454": "0xF0"}},
    "fat12": {"capacity": 20000},
    "fat32": {"capacity": 4194304},
    "identity-kdrx": {"identity": "KDRX"},
    "identity-ffap": {"identity": "FFAP1234"},
    "identity-reader": {"identity": "reader"},
    "identity-other": {"identity": "other"},
}
# Injected failures, on the sweep's drive with layout 7 (two volumes and a re-plug).
FAULTS = {
    "read-info-check": {"fail": [{"command": "READ_INFO", "nth": 1, "status": 2,
                                  "sense_key": 5}]},
    "engine-read-info-check": {"fail": [{"command": "READ_INFO", "nth": 7, "status": 2,
                                         "sense_key": 3}]},
    "preformat-no-answer": {"fail": [{"command": "PREFORMAT", "no_answer": True}]},
    "preformat-busy": {"fail": [{"command": "PREFORMAT", "status": 8}]},
    "write-info-not-carried": {"fail": [{"command": "WRITE_INFO", "nth": 2,
                                         "not_carried": True}]},
    "write-sectors-not-carried": {"fail": [{"command": "WRITE_SECTORS", "nth": 3,
                                            "not_carried": True, "error": 31}]},
    "write-sectors-medium-error": {"fail": [{"command": "WRITE_SECTORS", "nth": 2, "status": 2,
                                             "sense_key": 3, "asc": "0x0C"}]},
    "unplug-at-capacity": {"fail": [{"command": "READ_CAPACITY_10", "unplug": True}]},
    "start-stop-not-ready": {"fail": [{"command": "START_STOP_UNIT", "status": 2,
                                       "sense_key": 2}]},
    "late-completion": {"fail": [{"command": "READ_INFO", "nth": 2, "late_ms": 5000}]},
}
# Failures of the volume handles that only the pass-through machine has, and a write to the
# secondary volume (ASPI and the driver write only that one on layout 7: their second write is
# already there).
XP_FAULTS = {
    "secondary-write-fails": {"fail": [{"command": "WRITE_SECTORS", "nth": 13, "status": 2,
                                        "sense_key": 3, "asc": "0x0C"}]},
    "lock-fails-three-times": {"letters": {"E": {"lock_failures": 3}}},
    "lock-always-fails": {"letters": {"E": {"lock_failures": "always"}}},
    "open-fails-twice": {"letters": {"E": {"open_failures": 2}}},
}


# One run: its name (its folder under runs/), the world file's name and text, the folder
# that files a repository world names come from, the arguments after the world, and what
# standard input holds.
Run = collections.namedtuple("Run", "name world_name text source_dir args answers")


def sweep_drive(controller, layout):
    drive = {"letter": "E", "controller": "0x%04X" % controller, "revision": "0x0001",
             "layout": layout, "serial": "SW0123456789",
             "firmware": {"stamp": True, "major": 1, "minor": 6, "kind": 9},
             "capacity": 100000, "image": "p.img"}
    if layout == 8:
        drive.update({"secure_capacity": 20000, "secure_image": "secure.img"})
    else:
        drive.update({"secondary_letter": "F", "secondary_capacity": 20000,
                      "secondary_image": "s.img"})
    return drive


def sweep_world(transport, drive, top=None):
    world = {"log": "commands.jsonl", "processes": ["explorer.exe", "Rundll32.exe"]}
    world.update(TRANSPORTS[transport])
    world["drives"] = [drive]
    world.update(top or {})
    return json.dumps(world, indent=1, sort_keys=True) + "\n"


def merged(base, patch):
    out = dict(base)
    for key, value in patch.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merged(out[key], value)
        else:
            out[key] = value
    # A secure drive has no secondary volume, but its secure area.
    if out.get("layout") == 8:
        for key in ("secondary_letter", "secondary_capacity", "secondary_image"):
            out.pop(key, None)
        out.setdefault("secure_capacity", 20000)
        out.setdefault("secure_image", "secure.img")
    return out


def file_forms(world):
    """What a user runs on a world: the listing; the format unattended (on a world of several
    drives also with each drive named), in each language; the dialogue answered Format (and
    OK to a re-plug) or Cancel."""
    forms = [("list", ["--list"]), ("yes", ["--yes"])]
    drives = world.get("drives", []) if isinstance(world, dict) else []
    if len(drives) > 1:
        for d in drives:
            letter = d.get("letter") or d.get("secondary_letter")
            if letter:
                forms.append(("yes-drive-" + letter, ["--yes", "--drive", letter]))
    forms += [(form + "-lang-" + lang, args + ["--lang", lang])
              for form, args in list(forms) if form != "list" for lang in ("ja", "zh")]
    forms = [(form, args, b"") for form, args in forms]
    return forms + [("answer-format", [], b"f\n\n"), ("answer-cancel", [], b"c\n")]


def file_runs():
    paths = sorted(glob.glob(SOURCE + "/examples/worlds/*.json"))
    paths += sorted(glob.glob(SOURCE + "/tests/**/worlds/*.json", recursive=True))
    runs = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            world = json.loads(text)
        except ValueError:
            world = None  # a world made to be refused: its refusal is recorded
        # examples/worlds/demo.json is examples/demo, tests/win32/worlds/nt4.json tests/win32/nt4.
        name = os.path.relpath(path, SOURCE)[:-len(".json")].replace("/worlds/", "/")
        for form, args, answers in file_forms(world):
            runs.append(Run(name + "/" + form, os.path.basename(path), text,
                            os.path.dirname(path), args, answers))
    return runs


def sweep_runs():
    runs = []
    for transport in TRANSPORTS:
        for controller in CONTROLLERS:
            for layout in LAYOUTS:
                text = sweep_world(transport, sweep_drive(controller, layout))
                for form in ("list", "yes"):
                    runs.append(Run("sweep/%s/c%04x-l%d/%s" % (transport, controller, layout, form),
                                    "world.json", text, None, ["--" + form], b""))
        base = sweep_drive(0x2153, 7)
        for name, patch in VARIANTS.items():
            runs.append(Run("variants/%s/%s/yes" % (transport, name), "world.json",
                            sweep_world(transport, merged(base, patch)), None, ["--yes"], b""))
        faults = dict(FAULTS, **(XP_FAULTS if transport == "xp" else {}))
        for name, patch in faults.items():
            drive = merged(base, {"fail": patch["fail"]}) if "fail" in patch else base
            top = {k: v for k, v in patch.items() if k != "fail"}
            runs.append(Run("faults/%s/%s/yes" % (transport, name), "world.json",
                            sweep_world(transport, drive, top), None, ["--yes"], b""))
    return runs


def image_digest(path):
    """A sha256 over the image's size and its non-zero 64 KiB chunks with their offsets, and
    those chunks: equal contents give equal digests however sparse the file is, and only the
    written parts of a large sparse image are read."""
    size = os.path.getsize(path)
    total = hashlib.sha256(b"size %d\n" % size)
    chunks = []
    with open(path, "rb") as f:
        fd = f.fileno()
        pos = 0
        while pos < size:
            try:
                data = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:
                    break  # only a hole is left
                raise
            hole = os.lseek(fd, data, os.SEEK_HOLE)
            at = data - data % CHUNK
            while at < hole:
                f.seek(at)
                block = f.read(CHUNK)
                if block.count(0) != len(block):
                    line = "%d %s\n" % (at, hashlib.sha256(block).hexdigest())
                    total.update(line.encode())
                    chunks.append(line)
                at += CHUNK
            pos = at
    return size, total.hexdigest(), chunks


def normalise(text, scratch):
    # The run's scratch folder is new for every run; nothing else varies between two runs of
    # one build (the clock is virtual, and so the serial numbers and every wait).
    # A format's log is named after the wall clock's UTC time, the one real time in a run.
    for form in {scratch, os.path.realpath(scratch)}:
        text = text.replace(form, "<scratch>")
    return LOG_TIME.sub("-<utc>.log", text)


LOG_TIME = re.compile(r"-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?\.log")


def image_names(world):
    names = []
    for d in world.get("drives", []) if isinstance(world, dict) else []:
        for key in ("image", "secondary_image", "secure_image"):
            if isinstance(d.get(key), str):
                names.append(d[key])
    return names


def images_report(world, folder, scratch):
    lines = []
    for image in image_names(world):
        path = os.path.join(folder, image)
        if not os.path.isfile(path):
            lines.append("%s: none\n" % image)
            continue
        size, digest, chunks = image_digest(path)
        lines.append("%s: %d bytes, sha256 %s\n" % (image, size, digest))
        lines += ["  " + c for c in chunks]
    # Every file the run left (the world, its log, images, lock files), by name: a file that
    # lands somewhere new shows here.
    left = sorted(os.path.relpath(os.path.join(d, f), scratch)
                  for d, _, files in os.walk(scratch) for f in files)
    lines.append("files left: %s\n" % LOG_TIME.sub("-<utc>.log", " ".join(left)))
    return "".join(lines)


def run_one(exe, out_root, tmp_root, run):
    scratch = tempfile.mkdtemp(prefix="run-", dir=tmp_root)
    try:
        # The world in a folder of its own and the program started beside it, so paths the
        # world names resolve from its folder, not from the working directory.
        folder = os.path.join(scratch, "world")
        os.mkdir(folder)
        world_path = os.path.join(folder, run.world_name)
        with open(world_path, "w", encoding="utf-8") as f:
            f.write(run.text)
        try:
            world = json.loads(run.text)
        except ValueError:
            world = None
        # Files a repository world brings along (none do so far) come with it.
        for image in image_names(world):
            if run.source_dir and os.path.isfile(os.path.join(run.source_dir, image)):
                shutil.copyfile(os.path.join(run.source_dir, image), os.path.join(folder, image))

        argv = [exe, "--emulate", world_path] + run.args
        try:
            p = subprocess.run(argv, cwd=scratch, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"},
                               input=run.answers, capture_output=True, timeout=RUN_TIME_LIMIT_S)
            out, err, status = p.stdout, p.stderr, str(p.returncode)
        except subprocess.TimeoutExpired as e:
            out, err = e.stdout or b"", e.stderr or b""
            status = "no end within %d s" % RUN_TIME_LIMIT_S

        def text_of(data):
            return normalise(data.decode("utf-8", "backslashreplace"), scratch)

        log_name = world.get("log") if isinstance(world, dict) else None
        log_path = os.path.join(folder, log_name) if isinstance(log_name, str) else ""
        log = "(no log file)\n"
        if os.path.isfile(log_path):
            with open(log_path, "rb") as f:
                log = text_of(f.read())
        stored = {
            "argv": "".join(text_of(a.replace(exe, "<build>/llformat").encode()) + "\n"
                            for a in argv),
            "stdout": text_of(out),
            "stderr": text_of(err),
            "status": status + "\n",
            "log.jsonl": log,
            "images": images_report(world, folder, scratch),
            "world.json": run.text,
        }
        dest = os.path.join(out_root, "runs", run.name)
        os.makedirs(dest)
        for file_name, content in stored.items():
            with open(os.path.join(dest, file_name), "w", encoding="utf-8") as f:
                f.write(content)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# The fake-Linux-machine cases that format or list.
LINUX_CASES = "*LinuxFormat*"


def linux_runs(build, out_root, tmp_root, only):
    """Records the Linux side from the build's platform tests; returns how many runs it kept,
    or None when the build has no such tests."""
    tests = os.path.join(build, "tests", "test_platform")
    if os.environ.get("WIRE_LINUX", "1") == "0" or not os.access(tests, os.X_OK):
        return None
    record = os.path.join(tmp_root, "linux")
    env = {"LC_ALL": "C", "PATH": "/usr/bin:/bin", "TMPDIR": tmp_root,
           "LLF_LINUX_SNAPSHOT": record}
    p = subprocess.run([tests, "--gtest_filter=" + LINUX_CASES], env=env, capture_output=True,
                       timeout=RUN_TIME_LIMIT_S)
    if p.returncode != 0:
        sys.exit("wire-snapshot: %s failed:\n%s" % (tests, p.stdout.decode()[-4000:]))
    kept = 0
    for d, _, files in sorted(os.walk(record)):
        if "status" not in files:
            continue
        name = "linux/" + os.path.relpath(d, record)
        if only and not re.search(only, name):
            continue
        shutil.copytree(d, os.path.join(out_root, "runs", name))
        kept += 1
    return kept


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: wire_snapshot.py BUILD_DIR OUT_DIR")
    exe = os.path.join(os.path.abspath(sys.argv[1]), "llformat")
    out_root = os.path.abspath(sys.argv[2])
    if not os.access(exe, os.X_OK):
        sys.exit("wire-snapshot: %s is not a program" % exe)
    if os.path.exists(os.path.join(out_root, "runs")):
        sys.exit("wire-snapshot: %s already holds a snapshot" % out_root)
    runs = file_runs() + sweep_runs()
    only = os.environ.get("WIRE_ONLY")
    if only:
        runs = [r for r in runs if re.search(only, r.name)]
    os.makedirs(out_root, exist_ok=True)
    started = time.monotonic()
    tmp_root = tempfile.mkdtemp(prefix="wire-snapshot-")
    try:
        jobs = int(os.environ.get("WIRE_JOBS", "2"))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for _ in pool.map(lambda r: run_one(exe, out_root, tmp_root, r), runs):
                pass
        linux = linux_runs(os.path.dirname(exe), out_root, tmp_root, only)
    finally:
        shutil.rmtree(tmp_root, ignore_errors=True)
    took = time.monotonic() - started
    total = len(runs) + (linux or 0)
    if total == 0:
        sys.exit("wire-snapshot: no run selected")
    side = "no Linux record" if linux is None else "%d of them Linux" % linux
    # Outside runs/: what was recorded from where, which the comparison does not look at.
    with open(os.path.join(out_root, "snapshot.txt"), "w", encoding="utf-8") as f:
        f.write("build: %s\nruns: %d (%s)\nseconds: %.0f\n" % (exe, total, side, took))
    print("wire-snapshot: %d runs (%s) of %s in %.0f s, in %s" % (total, side, exe, took,
                                                                   out_root))


if __name__ == "__main__":
    main()
