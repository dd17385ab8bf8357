#!/usr/bin/env python3
"""Writes the seed inputs of the whole-boot DisplayPort, eDP and record targets (fuzz/corpus/dp_boot,
edp_boot, records_boot)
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


def dp_seed(flags, aux, caps, sink_count, edid, faults=0, clean=0, kinds=0, more=0, board=0):
    return bytes([flags, aux]) + caps + bytes([sink_count, faults, clean, kinds, more, board]) + edid


def dtd(clock_khz, h_active, h_blank, h_offset, h_width, v_active, v_blank, v_offset, v_width):
    """An 18-byte detailed timing descriptor."""
    d = bytearray(18)
    struct.pack_into('<H', d, 0, clock_khz // 10)
    d[2], d[3] = h_active & 0xFF, h_blank & 0xFF
    d[4] = (h_active >> 8) << 4 | h_blank >> 8
    d[5], d[6] = v_active & 0xFF, v_blank & 0xFF
    d[7] = (v_active >> 8) << 4 | v_blank >> 8
    d[8], d[9] = h_offset & 0xFF, h_width & 0xFF
    d[10] = (v_offset & 0xF) << 4 | (v_width & 0xF)
    d[11] = (h_offset >> 8) << 6 | (h_width >> 8) << 4 | (v_offset >> 4) << 2 | (v_width >> 4)
    d[17] = 0x18  # digital separate sync
    return bytes(d)


def name_descriptor(text=b'FL TEST'):
    return bytes([0, 0, 0, 0xFC, 0]) + text.ljust(13, b'\n')[:13]


def with_checksum(block):
    block = bytearray(block[:127].ljust(127, b'\0'))
    return bytes(block) + bytes([(0x100 - sum(block)) & 0xFF])


def base_block(descriptors, extensions=0, established=(0x21, 0x08), standard=None):
    """An EDID 1.4 base block of a digital 8-bit-per-colour monitor."""
    b = bytearray(128)
    b[0:8] = bytes([0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00])
    b[8:10] = bytes([0x19, 0x8C])  # manufacturer FLT
    b[18], b[19] = 1, 4
    b[20] = 0xA5  # digital, 8 bits, DisplayPort
    b[21], b[22] = 53, 30
    b[35], b[36] = established
    st = standard or []
    for i in range(8):
        b[38 + 2 * i:40 + 2 * i] = bytes(st[i]) if i < len(st) else bytes([0x01, 0x01])
    descriptors = list(descriptors) + [bytes([0, 0, 0, 0x10]) + bytes(14)] * 4
    for i in range(4):
        b[54 + 18 * i:72 + 18 * i] = descriptors[i]
    b[126] = extensions
    return with_checksum(b)


def cta_block(dtds=(), vics=()):
    """A CTA-861 revision 3 extension: a video data block with the VICs, then the DTDs."""
    data = bytes([0x40 | len(vics)]) + bytes(vics) if vics else b''
    b = bytearray([0x02, 0x03, 4 + len(data), 0x00]) + data
    for d in dtds:
        b += d
    return with_checksum(b)


def other_block(tag=0xF0):
    return with_checksum(bytes([tag, 0x01]))


# Timings: 1080p60 (148.5 MHz), 1080p at 348 MHz (above the HDMI limit, 140 Hz),
# 2160p30 (297 MHz; its frame does not fit 8 MiB), 720p60.
P1080 = dtd(148500, 1920, 280, 88, 44, 1080, 45, 4, 5)
P1080_FAST = dtd(348000, 1920, 280, 88, 44, 1080, 45, 4, 5)
P2160 = dtd(297000, 3840, 560, 176, 88, 2160, 90, 8, 10)
P720 = dtd(74250, 1280, 370, 110, 40, 720, 30, 5, 5)


def native_search_edids():
    """EDIDs whose preferred timing the path cannot run, with the native size
    elsewhere: in the first extension's detailed timings or video formats, in
    a later block read through the segment pointer, or nowhere."""
    fast = base_block([P1080_FAST, name_descriptor()], extensions=1)
    return {
        'native-in-cta-dtd': fast + cta_block([P1080]),
        'native-in-cta-vic': fast + cta_block(vics=[16, 4]),
        'native-nowhere-cta': fast + cta_block([P720], vics=[4]),
        'native-in-block-2': base_block([P1080_FAST, name_descriptor()], extensions=2) + other_block() +
                             cta_block([P1080]),
        'native-in-block-3': base_block([P1080_FAST, name_descriptor()], extensions=3) + other_block() +
                             cta_block([P720]) + cta_block(vics=[16]),
        'native-block-2-bad-sum': base_block([P1080_FAST], extensions=2) + other_block() +
                                  cta_block([P1080])[:127] + b'\0',
        'native-extension-bad-sum': fast + cta_block([P1080])[:127] + b'\1',
        'frame-too-large-cta-1080': base_block([P2160, P720], extensions=1) + cta_block([P1080]),
        'frame-too-large-later-720': base_block([P2160, P720]),
        'fallback-1280x1024-75': base_block([P1080_FAST], established=(0x00, 0x01)),
        'fallback-1024x768-75': base_block([P1080_FAST], established=(0x00, 0x02)),
        'fallback-standard-1600x1200': base_block([P1080_FAST], established=(0x21, 0x08), standard=[(0xA9, 0x40)]),
        'fallback-standard-1920x1440': base_block([P1080_FAST], established=(0x21, 0x08), standard=[(0xD1, 0x40)]),
        'fallback-standard-2048-85': base_block([P1080_FAST], established=(0x21, 0x08), standard=[(0xE1, 0x59)]),
    }


def edid_seeds():
    for name, edid in native_search_edids().items():
        write('edid_boot', name, bytes([0x00]) + edid)
        write('edid_boot', name + '-dvi', bytes([0x01]) + edid)
    # No graphics memory: no timing fits, the fallback's starting point neither.
    monitor = edid_bytes(os.path.join(ROOT, 'boards', 'edid', 'hdmi-monitor-1080p.txt'))
    write('edid_boot', 'no-graphics-memory', bytes([0x20]) + monitor)
    write('edid_boot', 'no-graphics-memory-fallback', bytes([0x20]) + native_search_edids()['fallback-1280x1024-75'])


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
        'vga-converter-no-edid': dp_seed(0x00, 0x00, dpcd(downstream=0x03), 1, b''),
        'vga-converter-no-edid-no-display': dp_seed(0x00, 0x00, dpcd(downstream=0x03), 0, b''),
        'hdmi-converter-no-edid': dp_seed(0x00, 0x00, dpcd(downstream=0x05), 1, b''),
        'no-graphics-memory': dp_seed(0x00, 0x00, dpcd(), 1, monitor, board=0x01),
        'no-graphics-memory-vga-converter': dp_seed(0x00, 0x00, dpcd(downstream=0x03), 1, b'', board=0x01),
        'no-sink': dp_seed(0x00, 0x00, dpcd(), 0, monitor),
        'defers': dp_seed(0x00, 0x07, dpcd(), 1, monitor),
        'short-replies': dp_seed(0x00, 0x08, dpcd(), 1, monitor),
        'long-replies': dp_seed(0x00, 0x20, dpcd(), 1, monitor),
        'empty-transfers': dp_seed(0x00, 0xC0, dpcd(), 1, monitor),
        'dual-mode-cta': dp_seed(0x80, 0x00, dpcd(), 1, cta),
        'two-extensions': dp_seed(0x00, 0x00, dpcd(), 1, two_ext),
        'no-edid': dp_seed(0x00, 0x00, dpcd(), 1, b''),
        'odd-rate-lanes': dp_seed(0x00, 0x00, dpcd(0x14, 0x1E, 0x03), 1, monitor),
        'aux-nack': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x01),
        'aux-no-reply': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x02),
        'aux-busy-stuck': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x04),
        'hot-plug-low': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x08),
        'dual-mode-ddc-nack': dp_seed(0x80, 0x00, dpcd(), 1, cta, faults=0x11),
        'downspread': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x20),
        'downspread-branch': dp_seed(0x00, 0x00, dpcd(downstream=0x01), 1, monitor, faults=0x60),
        'downspread-not-behind-branch': dp_seed(0x00, 0x00, dpcd(downstream=0x01), 1, monitor, faults=0x20),
        'probe-link': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x80),
        'probe-link-rbr-1-lane': dp_seed(0x00, 0x00, dpcd(0x11, 0x06, 0x01, 0x00), 1, monitor, faults=0xA0),
        'probe-link-hbr-2-lanes': dp_seed(0x00, 0x00, dpcd(0x11, 0x0A, 0x82), 1, monitor, faults=0x80),
        'revision-0': dp_seed(0x01, 0x00, dpcd(0x00, 0x00, 0x00, 0x00), 1, monitor[:128]),
        # Clock recovery that never settles: the same request again, or
        # requests that alternate (and with the link trained at detection).
        'cr-unsettled-same': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x01),
        'cr-unsettled-alternating': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x02),
        'cr-unsettled-probe-link': dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x80, more=0x01),
        'cr-unsettled-probe-link-2-lanes': dp_seed(0x00, 0x00, dpcd(0x11, 0x0A, 0x82), 1, monitor, faults=0x80,
                                                   more=0x02),
        # Replies of a faulty sink: reads acknowledged without data (5, and
        # 35: more than a request's attempts), writes NACKed without their
        # count, an I2C write left pending, DEFERs that use up the attempts.
        'empty-read-acks': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x04),
        'empty-read-acks-35': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x1C),
        'bare-write-nacks': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x20),
        'i2c-write-pending': dp_seed(0x00, 0x00, dpcd(), 1, monitor, more=0x40),
        'defers-35': dp_seed(0x00, 0x07, dpcd(), 1, monitor, more=0x80),
        'reply-kinds': dp_seed(0x00, 0x00, dpcd(), 1, monitor, kinds=0x55),
    }
    # The native size searched for over AUX on a link that cannot carry the
    # preferred timing (one lane at 1.62 Gbit/s: some 54 MHz at 24 bits).
    slow = dpcd(0x12, 0x06, 0x81)
    for name, edid in native_search_edids().items():
        seeds['slow-link-' + name] = dp_seed(0x00, 0x00, slow, 1, edid)
    hbr = dpcd(0x12, 0x0A, 0x82)  # two lanes at 2.7 Gbit/s: some 180 MHz
    seeds['hbr-native-in-cta-dtd'] = dp_seed(0x00, 0x00, hbr, 1, native_search_edids()['native-in-cta-dtd'])
    seeds['hbr-native-in-block-2'] = dp_seed(0x00, 0x00, hbr, 1, native_search_edids()['native-in-block-2'])
    for clean in (20, 30, 40, 50):
        seeds['hbr-native-in-cta-clean-%d-then-nack' % clean] = dp_seed(
            0x00, 0x00, hbr, 1, native_search_edids()['native-in-cta-dtd'], faults=0x01, clean=clean)
    # The sink goes bad after some clean requests: in the EDID read (its I2C
    # reads), in training (its lane status and adjust reads), in the stream.
    for clean in (3, 6, 9, 12, 16, 24, 40, 64):
        seeds['clean-%d-then-defers' % clean] = dp_seed(0x00, 0x07, dpcd(), 1, monitor, clean=clean)
        seeds['clean-%d-then-nack' % clean] = dp_seed(0x00, 0x00, dpcd(), 1, monitor, faults=0x01, clean=clean)
        seeds['clean-%d-then-kinds' % clean] = dp_seed(0x00, 0x00, dpcd(), 1, monitor, clean=clean, kinds=0xCC)
        seeds['clean-%d-then-empty-reads' % clean] = dp_seed(0x00, 0x00, dpcd(), 1, monitor, clean=clean,
                                                             more=0x64)
    for name, data in seeds.items():
        write('dp_boot', name, data)


def edp_seed(flags=0, boot=None, aux=0, kinds=0, more=0, caps=None, edid=b'', clean=0, replies=0, fast=0, link=None):
    if boot is not None:
        flags |= 0x20
        payload = struct.pack('<BII', *boot)
    else:
        payload = bytes(9)
    if caps is not None:
        more |= 0x20
    else:
        caps = bytes(16)
    if link is not None:
        fast |= 0x02
    link_bytes = struct.pack('<H', link or 0)
    return (bytes([flags]) + payload + bytes([aux, kinds, more]) + caps + bytes([clean, replies, fast]) + link_bytes +
            edid)


def edp_seeds():
    panel = edid_bytes(os.path.join(ROOT, 'boards', 'edid', 'edp-panel-1080p.txt'))
    seeds = {
        'panel-edid': edp_seed(edid=panel),
        'panel-edid-and-table-edid': edp_seed(0x04, edid=panel),
        'no-edid-table-timing': edp_seed(0x02 | 0x04),
        'no-edid': edp_seed(0x02),
        'broken-edid': edp_seed(edid=panel[:100]),
        'unsound-edid-made-sound': edp_seed(0x01, edid=panel[:127] + bytes([0])),
        'with-hdmi-both': edp_seed(0x08, edid=panel),
        'with-hdmi-panel-first': edp_seed(0x88, edid=panel),
        'with-dp-port-2': edp_seed(0x10, edid=panel),
        'with-dp-port-3': edp_seed(0x18, edid=panel),
        'with-dp-port-3-panel-first': edp_seed(0x98, edid=panel),
        'boot-resolution-720p': edp_seed(boot=(1, 1280, 720), edid=panel),
        'boot-resolution-too-large': edp_seed(boot=(1, 4096, 2160), edid=panel),
        'boot-resolution-off': edp_seed(boot=(0, 1280, 720), edid=panel),
        'boot-resolution-old-table': edp_seed(boot=(1, 1280, 720), more=0x80, edid=panel),
        'boot-resolution-two-displays': edp_seed(0x08, boot=(1, 1024, 768), edid=panel),
        'boot-resolution-table-timing': edp_seed(0x06, boot=(1, 800, 600)),
        'init-again': edp_seed(0x40, edid=panel),
        'init-again-two-displays': edp_seed(0x48, edid=panel),
        'init-again-hdmi-unplugged': edp_seed(0x48, more=0x10, edid=panel),
        'init-again-dp-3-unplugged': edp_seed(0x58, more=0x10, edid=panel),
        'init-again-panel-first': edp_seed(0xC8, edid=panel),
        'i2c-native-nack': edp_seed(kinds=0x01, edid=panel),
        'i2c-native-nacks-3': edp_seed(kinds=0x03, edid=panel),
        'i2c-defers': edp_seed(kinds=0x0C, edid=panel),
        'partial-write-nack': edp_seed(kinds=0x10, edid=panel),
        'partial-write-nacks-3': edp_seed(kinds=0x30, edid=panel),
        'reserved-reply': edp_seed(kinds=0x40, edid=panel),
        'reserved-replies-3': edp_seed(kinds=0xC0, edid=panel),
        'dp-2-reply-kinds': edp_seed(0x10, kinds=0x55, more=0x40, edid=panel),
        'dp-3-reply-kinds': edp_seed(0x18, kinds=0xFF, more=0x40, edid=panel),
        'dp-2-partial-writes': edp_seed(0x10, kinds=0x30, more=0x40, edid=panel),
        'panel-defers': edp_seed(aux=0x07, edid=panel),
        'panel-short-replies': edp_seed(aux=0x08, edid=panel),
        'panel-long-replies': edp_seed(aux=0x20, edid=panel),
        'panel-empty-transfers': edp_seed(aux=0xC0, edid=panel),
        'panel-nack': edp_seed(0x04, more=0x01, edid=panel),
        'panel-no-reply': edp_seed(0x04, more=0x02, edid=panel),
        'panel-busy-stuck': edp_seed(more=0x04, edid=panel),
        'panel-hot-plug-low': edp_seed(0x08, more=0x08, edid=panel),
        'panel-dpcd-hbr2-4-lanes': edp_seed(caps=dpcd(0x14, 0x14, 0x84), edid=panel),
        'panel-dpcd-no-lanes': edp_seed(caps=dpcd(0x12, 0x0A, 0x00), edid=panel),
        'panel-dpcd-revision-0': edp_seed(caps=dpcd(0x00, 0x00, 0x00, 0x00), edid=panel),
        'panel-dpcd-3-lanes': edp_seed(caps=dpcd(0x12, 0x0A, 0x83), edid=panel),
        'panel-dpcd-2-lanes': edp_seed(caps=dpcd(0x12, 0x0A, 0x82), edid=panel),
        'panel-dpcd-31-lanes': edp_seed(caps=dpcd(0x12, 0x0A, 0x9F), edid=panel),
        'panel-cr-unsettled': edp_seed(replies=0x01, edid=panel),
        'panel-cr-unsettled-alternating': edp_seed(replies=0x02, edid=panel),
        'panel-empty-read-acks': edp_seed(replies=0x04, edid=panel),
        'panel-bare-write-nacks': edp_seed(replies=0x20, edid=panel),
        'panel-i2c-write-pending': edp_seed(replies=0x40, edid=panel),
        'panel-defers-35': edp_seed(aux=0x07, replies=0x80, edid=panel),
        'init-again-panel-cr-unsettled': edp_seed(0x48, replies=0x01, edid=panel),
    }
    # Fast link training: the table's own link parameters (2.7 Gbit/s, one
    # lane), other lane and rate codes (reserved ones included), drive levels
    # the table gives beyond what exists, a panel that loses the link.
    link = lambda rate, lanes, pre=0, swing=0: rate | lanes << 4 | pre << 8 | swing << 12
    seeds.update({
        'fast-training': edp_seed(fast=0x01, edid=panel),
        'fast-training-2-lanes': edp_seed(fast=0x01, link=link(1, 1), edid=panel),
        'fast-training-4-lanes': edp_seed(fast=0x01, link=link(1, 3), edid=panel),
        'fast-training-rbr': edp_seed(fast=0x01, link=link(0, 0), edid=panel),
        'fast-training-lane-code-2': edp_seed(fast=0x01, link=link(1, 2), edid=panel),
        'fast-training-rate-code-5': edp_seed(fast=0x01, link=link(5, 0), edid=panel),
        'fast-training-pre-emphasis-3-swing-3': edp_seed(fast=0x01, link=link(1, 0, 3, 3), edid=panel),
        'fast-training-pre-emphasis-9': edp_seed(fast=0x01, link=link(1, 0, 9, 0), edid=panel),
        'fast-training-cr-unsettled': edp_seed(fast=0x01, replies=0x01, edid=panel),
        'fast-training-with-dp-2': edp_seed(0x10, fast=0x01, edid=panel),
        'fast-training-init-again': edp_seed(0x40, fast=0x01, edid=panel),
        'table-link-without-fast-training': edp_seed(link=link(1, 3), edid=panel),
    })
    for clean in (4, 8, 16, 32):
        seeds['panel-clean-%d-then-nack' % clean] = edp_seed(more=0x01, clean=clean, edid=panel)
        seeds['panel-clean-%d-then-kinds' % clean] = edp_seed(kinds=0xCC, clean=clean, edid=panel)
    for name, data in seeds.items():
        write('edp_boot', name, data)


def records_seed(flags=0, *edits):
    """Flags, then (offset, value) pairs into the child-device list's payload."""
    out = bytearray([flags])
    for offset, value in edits:
        out += bytes([offset, value])
    return bytes(out)


def records_seeds():
    entry = lambda n, field: 5 + 37 * n + field
    panel, dp, hdmi, spare = 0, 1, 2, 3
    le16 = lambda n, field, value: ((entry(n, field), value & 0xFF), (entry(n, field) + 1, value >> 8))
    seeds = {
        'board': records_seed(),
        'init-again': records_seed(0x01),
        'init-again-dp-unplugged': records_seed(0x03),
        'edid-from-table': records_seed(0x04),
        'panel-aux-missing': records_seed(0, (entry(panel, 25), 0x40)),
        'dp-aux-missing': records_seed(0, (entry(dp, 25), 0x40)),
        'dp-aux-of-the-panel': records_seed(0, (entry(dp, 25), 0x10)),
        'hdmi-aux-missing': records_seed(0, (entry(hdmi, 25), 0x00)),
        'dp-port-alias': records_seed(0, (entry(dp, 16), 8)),
        'dp-port-none': records_seed(0, (entry(dp, 16), 4)),
        'panel-port-3': records_seed(0, (entry(panel, 16), 3)),
        'panel-port-none': records_seed(0, (entry(panel, 16), 0)),
        'hdmi-port-1': records_seed(0, (entry(hdmi, 16), 1)),
        'dp-ddc-pin-7': records_seed(0, (entry(dp, 19), 7)),
        'hdmi-ddc-pin-missing': records_seed(0, (entry(hdmi, 19), 9)),
        'dp-as-dp-hdmi-dvi': records_seed(0, *le16(dp, 2, 0x60D6)),
        'dp-as-dp-dvi': records_seed(0, *le16(dp, 2, 0x68D6)),
        'hdmi-as-dvi': records_seed(0, *le16(hdmi, 2, 0x68D2)),
        'panel-as-dsi': records_seed(0, *le16(panel, 2, 0x1400)),
        'panel-as-dsi-port-9': records_seed(0, *le16(panel, 2, 0x1400), (entry(panel, 16), 9)),
        'panel-type-unknown': records_seed(0, *le16(panel, 2, 0x1000)),
        'second-panel': records_seed(0, *le16(spare, 0, 0x0008), *le16(spare, 2, 0x1806), (entry(spare, 16), 2),
                                     (entry(spare, 25), 0x20)),
        'dp-handle-unknown': records_seed(0, *le16(dp, 0, 0x0002)),
        'dp-handle-external-2': records_seed(0, *le16(dp, 0, 0x0020)),
        'two-dp-same-port': records_seed(0, *le16(spare, 0, 0x0020), *le16(spare, 2, 0x68C6), (entry(spare, 16), 2),
                                         (entry(spare, 19), 2), (entry(spare, 25), 0x20)),
        'dp-probe-link-aux-missing': records_seed(0, (entry(dp, 33), 1), (entry(dp, 25), 0x40)),
        'dp-probe-link': records_seed(0, (entry(dp, 33), 1)),
        'dp-drive-override': records_seed(0, (entry(dp, 5), 0x40 | 0x18 | 0x02)),
        'signature-broken': records_seed(0x10),
        'stale-aux-error-flags': records_seed(0x20),
        'stale-aux-error-flags-dp-3': records_seed(0x28),
        'pairs-first': records_seed(0x40),
        'pairs-first-dp-converter': records_seed(0xC0),
        'pairs-first-dp-converter-dvi': records_seed(0xC0, *le16(hdmi, 2, 0x68D2)),
        'dp-converter': records_seed(0x80),
        'pairs-first-edid-from-table': records_seed(0x44),
        'pairs-first-dp-3': records_seed(0x48),
        # Five buses read in one pass (DDC 1, 2, 3; AUX 0x20, 0x30): more than
        # the EDID reads it keeps.
        'edid-reads-beyond-records': records_seed(0x08, *le16(panel, 2, 0x60D6), (entry(panel, 19), 1),
                                                  *le16(dp, 2, 0x60D6), *le16(hdmi, 2, 0x60D6)),
        'edid-reads-beyond-records-pairs': records_seed(0x48, *le16(panel, 2, 0x60D6), (entry(panel, 19), 1),
                                                        *le16(dp, 2, 0x60D6), *le16(hdmi, 2, 0x60D6)),
        # The fifth bus is one with a monitor: HDMI on port 3, or DisplayPort there.
        'edid-read-fifth-bus-hdmi': records_seed(0, *le16(dp, 2, 0x60D6), (entry(hdmi, 16), 7), (entry(hdmi, 19), 6),
                                                 *le16(spare, 0, 0x0020), *le16(spare, 2, 0x60D2), (entry(spare, 16), 3),
                                                 (entry(spare, 19), 3)),
        'edid-read-fifth-bus-dp': records_seed(0x08, *le16(dp, 2, 0x60D6), *le16(hdmi, 2, 0x60D2), (entry(hdmi, 16), 7),
                                               (entry(hdmi, 19), 6), *le16(spare, 0, 0x0020), *le16(spare, 2, 0x68C6),
                                               (entry(spare, 16), 3), (entry(spare, 19), 3), (entry(spare, 25), 0x30)),
        # The same with the sets of two first, the fifth bus's monitor in the
        # lit set (handle 0x40): its extensions are read over AUX with no record.
        'edid-read-fifth-bus-dp-lit': records_seed(0x48, *le16(dp, 2, 0x60D6), *le16(hdmi, 0, 0x0020),
                                                   *le16(hdmi, 2, 0x60D2), (entry(hdmi, 16), 7), (entry(hdmi, 19), 6),
                                                   *le16(spare, 0, 0x0040), *le16(spare, 2, 0x68C6),
                                                   (entry(spare, 16), 3), (entry(spare, 19), 3),
                                                   (entry(spare, 25), 0x30)),
        'dp-3': records_seed(0x08),
        'dp-3-probe-link': records_seed(0x08, (entry(hdmi, 33), 1)),
        'dp-2-and-3-probe-link': records_seed(0x08, (entry(dp, 33), 1), (entry(hdmi, 33), 1)),
        'dp-3-init-again': records_seed(0x09, (entry(hdmi, 33), 1)),
        'dp-3-aux-of-port-2': records_seed(0x08, (entry(hdmi, 25), 0x20)),
    }
    for name, data in seeds.items():
        write('records_boot', name, data)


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
    for name in ('tablet-v3', 'v2'):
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
        # The dual-link panel's block, whose packets go to port A or C.
        subprocess.run([command, 'table', 'build', os.path.join(ROOT, 'boards', 'scenarios', 'dsi-dual-link.json'),
                        '-o', out], check=True, stdout=subprocess.DEVNULL)
        for block, payload in table_blocks(open(out, 'rb').read()):
            if block == 53:
                write('dsi_dual_boot', 'dual-link-board', payload)
        for name in ('tablet-v3', 'v2'):
            write('dsi_dual_boot', name, open(os.path.join(folder, name), 'rb').read()[1:])


def pe_image(machine=0x14C, magic=0x10B, subsystem=11, image_base=0, characteristics=0x2102,
             reloc_entries=(0x3001, 0x0000), entry=0x200, text_flags=0x60000020, directories=16, reloc_block=None):
    """A small IA32 PE32 image: headers, a .text section whose first
    instruction loads an absolute address (relocated), and a .reloc section."""
    text = bytes([0xB8, 0x00, 0x02, 0x00, 0x00, 0xC3]).ljust(0x20, b'\xcc')
    relocs = struct.pack('<II', 0x200, reloc_block if reloc_block is not None else 8 + 2 * len(reloc_entries))
    relocs += b''.join(struct.pack('<H', e) for e in reloc_entries)
    relocs = relocs.ljust(0x20, b'\0')
    dos = bytearray(0x40)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 0x3C, 0x40)
    optional = bytearray(96 + 8 * directories)
    struct.pack_into('<HBBIII', optional, 0, magic, 14, 0, 0x20, 0x20, 0)
    struct.pack_into('<IIIIII', optional, 16, entry, 0x200, 0x220, image_base, 0x20, 0x20)
    struct.pack_into('<II', optional, 56, 0x240, 0x1A0)
    struct.pack_into('<HH', optional, 68, subsystem, 0)
    struct.pack_into('<I', optional, 92, directories)
    if directories > 5:
        struct.pack_into('<II', optional, 96 + 8 * 5, 0x220, 8 + 2 * len(reloc_entries))
    header = bytes(dos) + b'PE\0\0' + struct.pack('<HHIIIHH', machine, 2, 0, 0, 0, len(optional), characteristics)
    header += bytes(optional)
    header += struct.pack('<8sIIIIIIHHI', b'.text', 0x20, 0x200, 0x20, 0x200, 0, 0, 0, 0, text_flags)
    header += struct.pack('<8sIIIIIIHHI', b'.reloc', 0x0C, 0x220, 0x20, 0x220, 0, 0, 0, 0, 0x42000040)
    return header.ljust(0x200, b'\0') + text + relocs


def pe_seeds():
    seeds = {
        'relocated': pe_image(),
        'at-load-address': pe_image(image_base=0x200000),
        'relocs-stripped': pe_image(characteristics=0x2103),
        'dir64-relocation': pe_image(reloc_entries=(0xA001, 0x0000)),
        'relocation-past-end': pe_image(reloc_entries=(0x3FFF, 0x0000)),
        'bad-relocation-block': pe_image(reloc_block=6),
        'pe32-plus': pe_image(magic=0x20B),
        'x64': pe_image(machine=0x8664),
        'arm-thumb2': pe_image(machine=0x01C4),
        'arm64': pe_image(machine=0xAA64),
        'riscv32': pe_image(machine=0x5032),
        'ebc': pe_image(machine=0x0EBC),
        'unknown-machine': pe_image(machine=0x1234),
        'magic-unknown': pe_image(magic=0x1234),
        'not-efi': pe_image(subsystem=3),
        'entry-not-code': pe_image(text_flags=0x40000040),
        'no-directories': pe_image(directories=0),
        'truncated': pe_image()[:0x150],
    }
    for name, data in seeds.items():
        write('pe_image', name, data)


def inf_seeds():
    module = open(os.path.join(ROOT, 'firmware', 'FirstlightDisplay.inf'), 'rb').read()
    write('module_inf', 'module.inf', module)
    seeds = {
        'depex-or-not': b'[Defines]\n BASE_NAME = M\n FILE_GUID = 27CAB5AC-4F30-4315-8E3A-2C645184D4A1\n'
                        b'[Depex]\n (gEfiPeiStallPpiGuid OR NOT FALSE) AND TRUE\n',
        'depex-guid-text': b'[defines]\nBASE_NAME=M\nFILE_GUID=27cab5ac-4f30-4315-8e3a-2c645184d4a1\n'
                           b'[depex.IA32]\n1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56\n',
        'depex-unbalanced': b'[Defines]\nBASE_NAME = M\n[Depex]\n ( gEfiPeiStallPpiGuid AND\n',
        'no-guid': b'[Defines]\nBASE_NAME = M\nFILE_GUID = 27CAB5AC\n',
        'refused-characters': b'[Defines]\nBASE_NAME = M od\x01\nVERSION_STRING = 1.0\xe9\x7f\n',
        'no-version': b'[Defines]\nBASE_NAME = Module_1-a.b\n',
        'binary-depex': bytes([0x02]) + bytes(16) + bytes([0x02]) + bytes(16) + bytes([0x03, 0x04, 0x08]),
        'binary-depex-lone-and': bytes([0x02]) + bytes(16) + bytes([0x03, 0x08]),
        'depex-display-ppi': b'[Defines]\nBASE_NAME = M\n[Depex]\n gDisplayInitPpiGuid AND gEfiPeiStallPpiGuid\n',
        'empty-base-name': b'[Defines]\nBASE_NAME =\nVERSION_STRING = 1.0\n',
        'empty-version': b'[Defines]\nBASE_NAME = M\nVERSION_STRING =\n',
        'base-name-nul': b'[Defines]\nBASE_NAME = M\x00N\n',
        'base-name-non-ascii': b'[Defines]\nBASE_NAME = M\xc3\xa9\n',
        'version-character': b'[Defines]\nBASE_NAME = M\nVERSION_STRING = 1\"0\n',
    }
    for name, data in seeds.items():
        write('module_inf', name, data)


if __name__ == '__main__':
    edid_seeds()
    dp_seeds()
    edp_seeds()
    records_seeds()
    dsi_seeds()
    pe_seeds()
    inf_seeds()
