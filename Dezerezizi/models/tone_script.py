#!/usr/bin/python3
"""The tone script the scripted speech models share.

No trained weights exist. A scripted model hears a tone script: every
encoder frame (1280 samples, 80 ms) is quiet or holds one tone of the symbol
table below, at the centre frequency of one mel band. The front end is the
package's default log-mel as a graph; a band above THRESHOLD holds a tone.
A symbol stands for the tokens of the script table (v3_script), so one
script reads as the same words through every recogniser made from it.

The front end lives in log_mel_front_end.py and the folder writer in
model_folder.py; their names are imported here too, so that a generator
takes all it needs from this module. Imported by make_asr_models.py and the
other generators beside it.
"""

import json

from log_mel_front_end import (HOP, LOG_FLOOR, MEL_FRAMES, N_FFT, N_MELS, NORMALIZE_FLOOR, QUIET,  # noqa: F401
                               SAMPLE_RATE, WIN, WINDOW_SAMPLES, dft_kernels, filterbank, hann_window, hz_to_mel,
                               mel_nodes, mel_points, mel_to_hz, normalize_bands, preprocessor_graph)
from model_folder import (F32, FLOAT, INT32, OPSET, TYPE_NAMES, Described, Graph, describe,  # noqa: F401
                          feature_entry, int_div, write_file, write_folder)

ENCODER_FRAMES = 188       # ceil(1501 / 8)
THRESHOLD = -8.0           # a band above this holds a tone
SYMBOLS = 24               # symbols 1 ... 24; channel 0 is quiet
CHANNELS = SYMBOLS + 1
TOP_K = 4

SYMBOL_BANDS = [8 + 4 * i for i in range(SYMBOLS)]


def symbol_frequencies():
    hz = mel_points()
    return [float(hz[b + 1]) for b in SYMBOL_BANDS]


# --- Vocabulary and script table ---------------------------------------------

SMALL_SPECIAL = {0: "<unk>", 100: "\u2581hello", 101: "\u2581wor", 102: "ld", 103: "\u2581this", 104: "\u2581is",
                 105: "\u2581a", 106: "\u2581test", 107: "\u2581Don", 108: "\u2019", 109: "t", 110: "\u2581go",
                 111: "\u2581well", 1000: ".", 1001: "?", 1002: "!"}


def vocabulary(size, special, marked=True):
    pieces = []
    for i in range(size):
        if i in special:
            pieces.append(special[i])
        else:
            pieces.append(("\u2581w%d" if marked else "\u30ab%d") % i)
    return pieces


def v3_script(blank, period, question, exclaim):
    """Per channel: (first, second, top-K ids, top-K logits)."""
    quiet = ((blank, 1.0, 0), (blank, 1.0, 1), [blank] * TOP_K, [0.0] * TOP_K)
    rows = {
        1: (100, 0.95, 1), 2: (101, 0.9, 1), 3: (102, 0.85, 1), 4: (103, 0.9, 1), 5: (104, 0.8, 1),
        6: (105, 0.75, 1), 7: (106, 0.9, 2), 8: (period, 0.99, 1), 9: (0, 0.5, 1), 10: (107, 0.9, 0),
        11: (109, 0.8, 1), 12: (question, 0.95, 1), 13: (200, 0.6, 1), 14: (111, 0.3, 1), 15: (110, 0.7, 1),
        16: (exclaim, 0.9, 1),
    }
    table = [quiet]
    for channel in range(1, CHANNELS):
        first = rows.get(channel, (120 + channel, 0.8, 1))
        second = (108, 0.85, 1) if channel == 10 else (blank, 1.0, 1)
        if channel == 13:
            ids, logits = [200, 110, 111, blank], [3.0, 2.0, 0.0, 0.0]
        else:
            ids, logits = [first[0], blank, blank, blank], [1.0, 0.0, 0.0, 0.0]
        table.append((first, second, ids, logits))
    return table



def write_vocabulary(path, pieces):
    write_file(path, json.dumps({str(i): p for i, p in enumerate(pieces)}, ensure_ascii=False, sort_keys=True))
