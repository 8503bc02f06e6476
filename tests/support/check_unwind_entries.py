"""Checks the DWARF unwind entries (.eh_frame) of every 32-bit binary in the given folders:
none may cover no code. libgcc's search takes such an entry for the code at its start and misses
the entry of the code that really starts there, and an exception thrown in that code is then not
caught at all.

Usage: check_unwind_entries.py OBJDUMP FOLDER..."""
import glob
import os
import re
import subprocess
import sys

ENTRY = re.compile(r"^[0-9a-f]+ [0-9a-f]+ [0-9a-f]+ FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)",
                   re.M)


def empty_entries(objdump, binary):
    frames = subprocess.run([objdump, "--dwarf=frames", binary], capture_output=True, text=True,
                            check=True).stdout
    ranges = [(int(a, 16), int(b, 16)) for a, b in ENTRY.findall(frames)]
    if not ranges:
        return None
    return [a for a, b in ranges if a == b]


def main():
    objdump, folders = sys.argv[1], sys.argv[2:]
    failures, checked = [], 0
    for folder in folders:
        for binary in sorted(glob.glob(os.path.join(folder, "*.exe")) +
                             glob.glob(os.path.join(folder, "*.dll"))):
            empty = empty_entries(objdump, binary)
            if empty is None:
                failures.append(f"{binary}: no unwind entries read")
                continue
            checked += 1
            for start in empty:
                failures.append(f"{binary}: an unwind entry of no length at {start:#x}")
    if checked == 0:
        failures.append("no binary found in " + ", ".join(folders))
    for failure in failures:
        print(failure)
    print(f"{checked} binaries checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
