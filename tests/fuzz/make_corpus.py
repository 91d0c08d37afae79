#!/usr/bin/python3
"""Writes the committed starting corpus of the fuzz target into tests/fuzz/corpus/.

Each input follows the layout described at the top of fuzz_exports.cpp. The
files are small and deterministic; regenerate them with
    /usr/bin/python3 tests/fuzz/make_corpus.py
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

LIMITS = [-2**31, -2**31 + 1, -201, -20, -1, 0, 1, 2, 19, 20, 21, 199, 200, 201, 2**31 - 2, 2**31 - 1]
SSAPCA, FASTSINGULAR = 0, 1
RAW, SMALLINT, SCALED, WALK, SPECIAL = range(5)
BUFFERS = {"separate": 0, "inplace": 5, "noseries": 6, "noout": 7}


def arg(v):
    """The shortest encoding of an int argument."""
    if v in LIMITS:
        return bytes([(LIMITS.index(v) << 2) | 1])
    if -128 <= v <= 127:
        return bytes([2, v & 0xFF])
    return bytes([0]) + struct.pack("<i", v)


def case(export, mode, n, window, a, b=None, values=b"", buffers="separate", host=0):
    head = export | (BUFFERS[buffers] << 1) | (host << 4)
    body = bytes([head, mode]) + arg(n) + arg(window) + arg(a)
    if export == FASTSINGULAR:
        body += arg(b)
    return body + values


def noise(count, state):
    r = random.Random(state)
    return bytes(r.randrange(256) for _ in range(count))


def smallints(vals):
    return bytes(v & 0xFF for v in vals)


def rawdoubles(vals):
    return b"".join(struct.pack("<d", v) for v in vals)


CASES = {
    "ssapca_walk": case(SSAPCA, WALK, 100, 12, 0, values=noise(64, 1)),
    "ssapca_window1": case(SSAPCA, RAW, 30, 1, 0, values=rawdoubles([1.5, -0.0, 2.25, 1e-310])),
    # Window 1 gives the series back, here with the bits of the value the
    # harness fills out with: a computed result, not an untouched one.
    "ssapca_window1_sentinel_bits": case(SSAPCA, RAW, 9, 1, 2, values=struct.pack("<Q", 0xC0DEC0DEC0DEC0DE)),
    "ssapca_component_at_or_above_window": case(SSAPCA, WALK, 37, 5, 7, values=noise(40, 2)),
    "ssapca_component_clamped": case(SSAPCA, WALK, 50, 10, 2**31 - 1, values=noise(40, 3)),
    "ssapca_component_negative": case(SSAPCA, WALK, 50, 10, -2**31, values=noise(8, 4)),
    "ssapca_window_clamped": case(SSAPCA, WALK, 250, 201, 0, values=noise(32, 5)),
    "ssapca_window_is_n": case(SSAPCA, WALK, 33, 33, 1, values=noise(33, 6)),
    "ssapca_window_above_n": case(SSAPCA, WALK, 20, 21, 0, values=noise(8, 7)),
    "ssapca_window_zero": case(SSAPCA, WALK, 20, 0, 0),
    "ssapca_window_negative": case(SSAPCA, WALK, 20, -2**31, 0),
    "ssapca_n_zero": case(SSAPCA, WALK, 0, 1, 0),
    "ssapca_n_negative": case(SSAPCA, WALK, -2**31, 5, 0),
    "ssapca_n_one": case(SSAPCA, SPECIAL, 1, 1, 0, values=bytes([1])),
    "ssapca_ramp_components_coincide": case(SSAPCA, SMALLINT, 12, 4, 5, values=smallints(range(1, 13))),
    "ssapca_smallint_zero_pivots": case(SSAPCA, SMALLINT, 40, 8, 1, values=smallints([0, 1, 0, -1, 2, 0, 0, 1, 3])),
    "ssapca_all_zero": case(SSAPCA, SMALLINT, 24, 6, 0, values=bytes([0])),
    "ssapca_specials": case(SSAPCA, SPECIAL, 60, 7, 0, values=bytes(range(0, 46, 3))),
    "ssapca_scaled_subnormal": case(SSAPCA, SCALED, 45, 9, 0, values=noise(3, 8) + struct.pack("<H", 0)),
    "ssapca_scaled_huge": case(SSAPCA, SCALED, 45, 9, 0, values=noise(2, 9) + struct.pack("<H", 2150)),
    "ssapca_raw_bits": case(SSAPCA, RAW, 64, 16, 3, values=noise(96, 10)),
    "ssapca_inplace": case(SSAPCA, WALK, 80, 20, 0, values=noise(16, 11), buffers="inplace"),
    "ssapca_null_series": case(SSAPCA, WALK, 10, 3, 0, buffers="noseries"),
    "ssapca_null_out": case(SSAPCA, WALK, 10, 3, 0, buffers="noout"),
    "ssapca_host_unmasked_upward": case(SSAPCA, SCALED, 90, 12, 0, values=noise(12, 12), host=13),
    "ssapca_host_ftz_daz": case(SSAPCA, SCALED, 90, 12, 1, values=noise(4, 13) + struct.pack("<H", 60), host=8),
    "fastsingular_walk": case(FASTSINGULAR, WALK, 120, 20, 0, 6, values=noise(64, 14)),
    "fastsingular_all_twenty": case(FASTSINGULAR, WALK, 60, 24, 0, 2**31 - 1, values=noise(30, 15)),
    "fastsingular_empty_range": case(FASTSINGULAR, WALK, 30, 5, 5, 2, values=noise(8, 16)),
    "fastsingular_first_huge": case(FASTSINGULAR, WALK, 30, 5, 2**31 - 1, 3, values=noise(8, 17)),
    "fastsingular_last_negative": case(FASTSINGULAR, WALK, 30, 5, 0, -2**31, values=noise(8, 18)),
    "fastsingular_first_negative": case(FASTSINGULAR, WALK, 30, 5, -1, 3, values=noise(8, 19)),
    "fastsingular_both_negative_empty": case(FASTSINGULAR, WALK, 30, 5, -20, -20, values=noise(8, 20)),
    "fastsingular_first_minimum": case(FASTSINGULAR, WALK, 30, 5, -2**31, 2**31 - 1, values=noise(8, 21)),
    "fastsingular_band_zero_pivots": case(FASTSINGULAR, SMALLINT, 60, 12, 2, 9, values=smallints([1, 2, 3, 2, 1, 0])),
    "fastsingular_specials": case(FASTSINGULAR, SPECIAL, 50, 10, 0, 3, values=bytes([2, 3, 4, 5, 6, 7, 8, 9, 12])),
    "fastsingular_raw_bits": case(FASTSINGULAR, RAW, 48, 6, 1, 4, values=noise(80, 22)),
    "fastsingular_inplace": case(FASTSINGULAR, WALK, 70, 14, 0, 5, values=noise(16, 23), buffers="inplace"),
    "fastsingular_null_series_empty": case(FASTSINGULAR, WALK, 10, 3, 4, 1, buffers="noseries"),
    "fastsingular_host_everything": case(FASTSINGULAR, SCALED, 90, 12, 0, 4, values=noise(12, 24), host=15),
    "fastsingular_host_towardzero": case(FASTSINGULAR, WALK, 90, 12, 0, 4, values=noise(12, 25), host=11),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name in os.listdir(OUT):
        os.remove(os.path.join(OUT, name))
    for name, body in CASES.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(body)
    print(f"wrote {len(CASES)} inputs to {OUT}")


if __name__ == "__main__":
    main()
