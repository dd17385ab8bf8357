#!/usr/bin/env python3
"""Writes the seed inputs of the whole-boot DisplayPort target (fuzz/corpus/dp_boot)
and the hand-made seeds of the others, from the EDIDs of boards/edid and
../shared/edid/real (linuxhw/EDID, CC BY 4.0) and bytes spelled out here. Each
seed is small and aims at one path; `bash scripts/fuzz-coverage.sh` shows what the
seeds reach. Run from the top of the tree: python3 fuzz/make-seeds.py"""
import os
import re
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The real EDIDs: the folder given as the first argument, else ../shared/edid/real.
REAL = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, '..', 'shared', 'edid', 'real')


def edid_bytes(path):
    out = bytearray()
    for line in open(path):
        line = line.strip()
        if line.startswith('---'):
            break
        if re.fullmatch(r'([0-9a-fA-F]{2} ){15}[0-9a-fA-F]{2}', line):
            out += bytes.fromhex(line)
    return bytes(out)


def write(folder, name, data):
    os.makedirs(os.path.join(ROOT, 'fuzz', 'corpus', folder), exist_ok=True)
    with open(os.path.join(ROOT, 'fuzz', 'corpus', folder, name), 'wb') as f:
        f.write(data)


def dpcd(revision=0x12, rate=0x14, lanes=0x84, spread=0x01, downstream=0x00):
    caps = bytearray(16)
    caps[0:6] = bytes([revision, rate, lanes, spread, 0x01, downstream])
    caps[6] = 0x01  # 8b/10b
    caps[8] = 0x02  # local EDID present
    return bytes(caps)


def dp_seed(flags, aux, caps, sink_count, edid):
    return bytes([flags, aux]) + caps + bytes([sink_count]) + edid


def dp_seeds():
    monitor = edid_bytes(os.path.join(ROOT, 'boards', 'edid', 'dp-monitor-1080p.txt'))
    cta = edid_bytes(os.path.join(REAL, 'ACI22A6_6AF49DF95C69.txt'))
    two_ext = edid_bytes(os.path.join(REAL, 'ACR0BD4_2C604E8E4B64.txt'))
    seeds = {
        'hbr2-4-lanes': dp_seed(0x00, 0x00, dpcd(), 1, monitor),
        'hbr-2-lanes-swing': dp_seed(0x02 | 0x08, 0x00, dpcd(0x11, 0x0A, 0x82), 1, monitor),
        'rbr-1-lane-pre-emphasis': dp_seed(0x06 | 0x18, 0x00, dpcd(0x11, 0x06, 0x01, 0x00), 1, monitor),
        'loses-cr-in-eq': dp_seed(0x20, 0x00, dpcd(), 1, monitor),
        'never-equalises': dp_seed(0x40, 0x00, dpcd(), 1, monitor),
        'vga-converter': dp_seed(0x00, 0x00, dpcd(downstream=0x03), 1, monitor),
        'no-sink': dp_seed(0x00, 0x00, dpcd(), 0, monitor),
        'defers': dp_seed(0x00, 0x07, dpcd(), 1, monitor),
        'short-replies': dp_seed(0x00, 0x08, dpcd(), 1, monitor),
        'long-replies': dp_seed(0x00, 0x20, dpcd(), 1, monitor),
        'empty-transfers': dp_seed(0x00, 0xC0, dpcd(), 1, monitor),
        'dual-mode-cta': dp_seed(0x80, 0x00, dpcd(), 1, cta),
        'two-extensions': dp_seed(0x00, 0x00, dpcd(), 1, two_ext),
        'no-edid': dp_seed(0x00, 0x00, dpcd(), 1, b''),
        'odd-rate-lanes': dp_seed(0x00, 0x00, dpcd(0x14, 0x1E, 0x03), 1, monitor),
        'revision-0': dp_seed(0x01, 0x00, dpcd(0x00, 0x00, 0x00, 0x00), 1, monitor[:128]),
    }
    for name, data in seeds.items():
        write('dp_boot', name, data)


def table_blocks(table):
    """(id, payload) of each block of a video table, as the driver walks them."""
    size = table[24] | table[25] << 8
    at = 70
    while at + 3 <= size:
        block, length = table[at], table[at + 1] | table[at + 2] << 8
        if block == 53 and at + 8 <= size and table[at + 3] >= 3:
            length = struct.unpack_from('<I', table, at + 4)[0] + 5
        yield block, table[at + 3:at + 3 + length]
        at += 3 + length


def dsi_seeds():
    # The panel sequence seeds of fuzz_panel_sequences without their control byte.
    folder = os.path.join(ROOT, 'fuzz', 'corpus', 'panel_sequences')
    for name in sorted(os.listdir(folder)):
        write('dsi_boot', name, open(os.path.join(folder, name), 'rb').read()[1:])
    # The tablet board's own block (needs the command of the default build).
    command = os.path.join(ROOT, 'build', 'default', 'firstlight')
    if os.path.exists(command):
        out = os.path.join(ROOT, 'build', 'tablet-dsi-seed.bin')
        subprocess.run([command, 'table', 'build', os.path.join(ROOT, 'boards', 'tablet-dsi.json'), '-o', out],
                       check=True, stdout=subprocess.DEVNULL)
        for block, payload in table_blocks(open(out, 'rb').read()):
            if block == 53:
                write('dsi_boot', 'tablet-board', payload)


if __name__ == '__main__':
    dp_seeds()
    dsi_seeds()
