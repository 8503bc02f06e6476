#!/usr/bin/python3
"""Checks what examples/record wrote: one TIFF per frame it said it recorded, each 16-bit, of the
frame's size, its pixels those the callback saw (the fingerprint it printed), and a frame of the
simulator's (not all one value); and the same frames in hdf5/recording.h5, read by h5py through
the bitshuffle/LZ4 filter, or from the 32-bit DLL a clear refusal of HDF5.
Usage: check_recorded_frames.py <work directory> <the program's output> <frames>"""
import os
import re
import sys

import h5py
import hdf5plugin  # noqa: F401  (registers filter 32008 with h5py)
import numpy
import tifffile


def fingerprint(pixels):
    h = 1469598103934665603
    for b in pixels.astype("<u2").tobytes():
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    work, output, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(output, encoding="utf-8", errors="replace") as f:
        said = {int(m.group(2)): int(m.group(3), 16)
                for m in re.finditer(r"recorded frame (-?\d+) as (\d+): fingerprint ([0-9a-f]{16})",
                                     f.read())}
    folder = os.path.join(work, "frames")
    files = sorted(n for n in os.listdir(folder) if n.endswith(".tif"))
    failures = []
    if len(said) != frames:
        failures.append(f"the program recorded {len(said)} frames, not {frames}")
    if files != [f"frame_{i:06d}.tif" for i in range(len(said))]:
        failures.append(f"files {files} are not one per recorded frame")
    for sequence, expected in sorted(said.items()):
        name = os.path.join(folder, f"frame_{sequence:06d}.tif")
        if not os.path.exists(name):
            continue
        pixels = tifffile.imread(name)
        if pixels.dtype != numpy.uint16 or pixels.shape != (128, 256):
            failures.append(f"{name}: {pixels.dtype} {pixels.shape}, not uint16 (128, 256)")
        elif fingerprint(pixels) != expected:
            failures.append(f"{name}: its pixels are not the frame the callback handed over")
        elif pixels.min() == pixels.max():
            failures.append(f"{name}: every pixel {pixels.min()}, no frame of the simulator's")
    with open(output, encoding="utf-8", errors="replace") as f:
        text = f.read()
    h5 = os.path.join(work, "hdf5", "recording.h5")
    if os.path.exists(h5):
        with h5py.File(h5, "r") as f:
            data = f["/entry/data/data"]
            if data.shape != (len(said), 128, 256) or data.dtype != numpy.uint16:
                failures.append(f"{h5}: data {data.shape} {data.dtype}")
            elif "32008" not in {str(k) for k in data._filters}:
                failures.append(f"{h5}: data not compressed with bitshuffle/LZ4: {data._filters}")
            else:
                for sequence, expected in sorted(said.items()):
                    if fingerprint(data[sequence]) != expected:
                        failures.append(f"{h5}: frame {sequence} is not the frame handed over")
    elif not re.search(r"HDF5 not recorded: .*32-bit.* built without HDF5", text):
        failures.append("no HDF5 file, and no refusal that says why")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(files)} frames in {folder}, each the frame the callback saw")
    return 0


if __name__ == "__main__":
    sys.exit(main())
