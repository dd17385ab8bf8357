#!/usr/bin/env python3
"""Writes the EDIDs of the scenario boards (VESA EDID 1.4 base blocks, and a
CTA-861 revision 3 extension where a monitor needs one) as hex text, the form
the boards read. Run it from this folder: python3 make-edids.py"""

# A timing: pixel clock kHz, h active, h blank, h sync offset, h sync width,
# v active, v blank, v sync offset, v sync width.
T1080 = (148500, 1920, 280, 88, 44, 1080, 45, 4, 5)
T1200_RB = (154000, 1920, 160, 48, 32, 1200, 35, 3, 6)
T1600x1200 = (162000, 1600, 560, 64, 192, 1200, 50, 1, 3)
T1920x1440 = (234000, 1920, 680, 128, 208, 1440, 60, 1, 3)
T2560x1600 = (348500, 2560, 944, 192, 280, 1600, 58, 3, 6)
T2560x1600_RB = (268500, 2560, 160, 48, 32, 1600, 46, 3, 6)
T2160 = (594000, 3840, 560, 176, 88, 2160, 90, 8, 10)


def dtd(t, width_mm=520, height_mm=320):
    clock, ha, hb, hso, hsw, va, vb, vso, vsw = t
    c = clock // 10
    return bytes([
        c & 0xFF, c >> 8,
        ha & 0xFF, hb & 0xFF, (ha >> 8) << 4 | hb >> 8,
        va & 0xFF, vb & 0xFF, (va >> 8) << 4 | vb >> 8,
        hso & 0xFF, hsw & 0xFF, (vso & 0xF) << 4 | (vsw & 0xF),
        (hso >> 8) << 6 | (hsw >> 8) << 4 | (vso >> 4) << 2 | vsw >> 4,
        width_mm & 0xFF, height_mm & 0xFF, (width_mm >> 8) << 4 | height_mm >> 8,
        0, 0, 0x1E,  # digital separate sync, both positive
    ])


def text_descriptor(tag, text):
    body = text.encode()[:13]
    body += b"\n" + b" " * (12 - len(body)) if len(body) < 13 else b""
    return bytes([0, 0, 0, tag, 0]) + body


def base_block(name, descriptors, extensions=0, product=0x2000, interface=0x80):
    b = bytearray(b"\x00\xff\xff\xff\xff\xff\xff\x00")
    b += bytes([0x19, 0x94])  # "FLT"
    b += product.to_bytes(2, "little") + (1).to_bytes(4, "little")
    b += bytes([10, 2020 - 1990, 1, 4, interface, 52, 32, 120, 0x0A])
    b += bytes([0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54])  # chromaticity
    b += bytes([0, 0, 0])  # no established timings
    b += bytes([1, 1] * 8)  # no standard timings
    ds = list(descriptors) + [text_descriptor(0xFC, name)]
    while len(ds) < 4:
        ds.append(bytes([0, 0, 0, 0x10, 0]) + bytes(13))
    for d in ds[:4]:
        assert len(d) == 18
        b += d
    b += bytes([extensions])
    b += bytes([(-sum(b)) & 0xFF])
    assert len(b) == 128
    return bytes(b)


def cta_block(vics, dtds=()):
    blocks = bytes([0x23, 0x09, 0x07, 0x07])  # audio: 2-channel LPCM
    blocks += bytes([0x40 | len(vics)]) + bytes(vics)  # video
    blocks += bytes([0x65, 0x03, 0x0C, 0x00, 0x10, 0x00])  # HDMI vendor block, address 1.0.0.0
    b = bytearray([0x02, 0x03, 4 + len(blocks), 0x40])
    b += blocks
    for d in dtds:
        b += d
    b += bytes(127 - len(b))
    b += bytes([(-sum(b)) & 0xFF])
    assert len(b) == 128
    return bytes(b)


def write(name, blocks, what):
    data = b"".join(blocks)
    with open(name, "w") as f:
        f.write("edid-decode (hex):\n\n")
        for at in range(0, len(data), 16):
            f.write(" ".join("%02x" % x for x in data[at:at + 16]) + "\n")
        f.write("\n----------------\n\n" + what + "\n")


write("hdmi-1920x1200.txt",
      [base_block("FL 1920x1200", [dtd(T1200_RB), dtd(T1080)], 1, 0x2001), cta_block([16])],
      "An HDMI monitor of 1920 x 1200 (reduced blanking, 154 MHz), also 1920 x 1080 at 148.5 MHz.")
write("dvi-native-search.txt",
      [base_block("FL 2560x1600", [dtd(T2560x1600), dtd(T1200_RB), dtd(T2560x1600_RB)], 0, 0x2002)],
      "A DVI monitor of 2560 x 1600: preferred at 348.5 MHz (above what a TMDS port drives), then 1920 x 1200, "
      "then its native size again with reduced blanking at 268.5 MHz.")
write("hdmi-svd-only.txt",
      [base_block("FL UHD", [dtd(T2160), dtd(T1080)], 1, 0x2003), cta_block([16, 95])],
      "An HDMI monitor of 3840 x 2160: preferred at 594 MHz, then 1920 x 1080; its native size at 30 Hz only "
      "as a short video descriptor (VIC 95, 297 MHz) of its CTA-861 extension.")
write("dvi-divider-gap.txt",
      [base_block("FL 1920x1440", [dtd(T1920x1440), dtd(T1600x1200)], 0, 0x2004)],
      "A DVI monitor whose preferred 1920 x 1440 at 234 MHz lies where the port PLL's dividers reach no clock "
      "(216 to 240 MHz), then 1600 x 1200 at 162 MHz.")
