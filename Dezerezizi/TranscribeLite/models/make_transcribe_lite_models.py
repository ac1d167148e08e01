#!/usr/bin/python3
"""Writes the Nemotron 3.5 Transcribe Lite model folders in the hub's
repository layout, byte for byte the same on every run.

No trained weights exist. The scripted folders hear a tone script
(tone_script.py) through the recogniser's own front end: the folder's window
and filterbank, then every mel band normalised over the whole buffer. That
normalisation takes every band's level away, so a band that only catches a
neighbour's leakage would look like a band holding its own tone. Hence:

  - the window is a Kaiser window (beta 20): beyond 10 FFT bins from a tone
    its leakage lies more than 160 dB down, under the resolution of the
    logarithm's floor, so digital silence stays exactly silent elsewhere;
  - the encoder hears an alphabet of seven symbols of the shared table that
    lie at least 11 bins apart, above the pitch bands and the partials of
    the diarizer fixtures' voices (up to 960 Hz); the filterbank's band of
    each is narrowed to the one FFT bin nearest its tone;
  - a symbol sounds when its band, normalised, stays above THRESHOLD over
    the five middle mel frames of the encoder frame (2 to 6 of 8): so a tone
    must not sound in more than about a fifth of the buffer's frames.

  encoder  "mel" [1, 128, 4800], "enc_len" [1] -> "states" [1, 1280, T]:
           one-hot frames, channel 0 quiet, 1 ... 7 the alphabet, all zero
           from "enc_len" on; T = 600 (616 in the strided folder).
  CTC head "states" [1, 1280, 600], "enc_len" -> Int32 "token_ids" [1, 1200]:
           per frame the two pieces of its symbol's script row (a blank for
           none), blanks for quiet or zero frames and from "enc_len" on.

Layout under OUTPUT_DIR (each folder is the repository's layout:
coreml/lite_encoder_w48.mlmodelc, coreml/lite_ctc_head_w48.mlmodelc,
assets/vocab.json, assets/mel_window.bin, assets/mel_filterbank.bin):
  scripted/f32/       Float32 states
  scripted/f16/       Float16 states
  scripted/strided/   Float32 states with a 616-step time axis
  scripted/package/   both models only as .mlpackage
  broken/<failure>/   one f32 folder per failure the loader and the
                      recogniser report
  transcribe-lite-models.json  the alphabet with its words and pieces

The bench profile (real widths, seeded random weights, float16 in the files)
is made only when a benchmark asks for it:
  make_transcribe_lite_models.py --bench OUTPUT_DIR [LAYERS]
writes an encoder of LAYERS (24) conformer layers of 1280 (8 heads,
feed-forward 5120) over 8x subsampled 4800 mel frames (600 frames) and a
CTC head from 1280 to 23,863 classes at two steps per frame, with the
scripted folder's assets.

Usage: make_transcribe_lite_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models", "Vad/models")]
from make_voice_models import write_package
from tone_script import (F32, FLOAT, INT32, N_FFT, N_MELS, SAMPLE_RATE, SYMBOL_BANDS, Graph, filterbank,
                         symbol_frequencies, write_file, write_folder)

FLOAT16 = TensorProto.FLOAT16

MEL_INPUT = 4800
FRAMES = 600
STRIDED_FRAMES = 616
HIDDEN = 1280
STEPS = 2 * FRAMES
VOCAB = 23862
BLANK = VOCAB
WIN = 400
KAISER_BETA = 20.0
THRESHOLD = 2.0
CENTRE = (2, 7)            # the mel frames of an encoder frame the encoder listens to

ENCODER = "coreml/lite_encoder_w48"
CTC_HEAD = "coreml/lite_ctc_head_w48"
VOCAB_FILE = "assets/vocab.json"
WINDOW_FILE = "assets/mel_window.bin"
FILTERBANK_FILE = "assets/mel_filterbank.bin"
AUTHOR = "Tirlow scripted Transcribe Lite"

# (symbol of the tone table, word it spells alone, first piece, second piece)
# The second piece sounds in the frame's second CTC step.
ALPHABET = [
    (12, "hello", "\u2581hello", None),
    (15, "world", "\u2581wor", "ld"),
    (17, "this", "\u2581this", None),
    (19, "is", "\u2581is", "<noise>"),        # a control piece never reaches text
    (21, "ing", "ing", None),                  # joins the open word
    (23, "a", "\u2581a", None),                # the last vocabulary entry
    (24, "test", "\u2581\u2581", "test"),      # markers only: an empty word the next piece fills
]
PIECE_IDS = {"<unk>": 0, "<pad>": 1, "<|endoftext|>": 2, "<noise>": 3, "\u2581hello": 100, "\u2581wor": 101,
             "ld": 102, "\u2581this": 103, "\u2581is": 104, "ing": 105, "\u2581\u2581": 106, "test": 107,
             "\u2581a": VOCAB - 1}


def vocabulary():
    by_id = {i: p for p, i in PIECE_IDS.items()}
    return [by_id.get(i, "\u2581w%d" % i) for i in range(VOCAB)]


def nearest_bins():
    frequencies = symbol_frequencies()
    return [int(round(frequencies[s - 1] * N_FFT / SAMPLE_RATE)) for s, _, _, _ in ALPHABET]


def mel_tables():
    window = np.kaiser(WIN, KAISER_BETA).astype(F32)
    bank = filterbank().copy()
    for (symbol, _, _, _), bin_ in zip(ALPHABET, nearest_bins()):
        row = SYMBOL_BANDS[symbol - 1]
        bank[row, :] = 0
        bank[row, bin_] = 1
    return window, bank


def scalar(g, value, dtype=F32):
    return g.const(np.array(value, dtype=dtype))


def frame_mask(g, length_input, frames):
    """[frames] float: 1 for frames below the int32 length, else 0."""
    return g.op("Cast", [g.op("Less", [g.const(np.arange(frames, dtype=np.int32)), length_input])], to=FLOAT)


# --- Scripted graphs -----------------------------------------------------------

def encoder_graph(dtype=FLOAT, frames=FRAMES, output="states", channels=HIDDEN):
    g = Graph("lite_encoder")
    bands = [SYMBOL_BANDS[s - 1] for s, _, _, _ in ALPHABET]
    heard = len(bands)
    rows = g.op("Gather", ["mel", g.const(np.array(bands, dtype=np.int64))], axis=1)      # [1, 7, 4800]
    grouped = g.op("Reshape", [rows, g.ints([1, heard, FRAMES, 8])])
    centre = g.slice(grouped, CENTRE[0], CENTRE[1], 3)
    scores = g.op("ReduceMin", [centre], axes=[3], keepdims=0)                           # [1, 7, 600]
    scores = g.op("Concat", [g.const(np.full((1, 1, FRAMES), THRESHOLD, dtype=F32)), scores], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)
    hot = g.op("Cast", [g.op("Equal", [best, g.const(np.arange(heard + 1, dtype=np.int64).reshape(1, -1, 1))])],
               to=FLOAT)
    hot = g.op("Mul", [hot, frame_mask(g, "enc_len", FRAMES)])
    states = g.op("Pad", [hot, g.ints([0, 0, 0, 0, channels - heard - 1, frames - FRAMES])])
    if dtype == FLOAT16:
        states = g.op("Cast", [states], to=FLOAT16)
    g.op("Identity", [states], output)
    return g.serialise([("mel", FLOAT, [1, N_MELS, MEL_INPUT]), ("enc_len", INT32, [1])],
                       [(output, dtype, [1, channels, frames])])


def script_table():
    """[8, 2]: the pieces of each one-hot channel's two steps."""
    table = np.full((len(ALPHABET) + 1, 2), BLANK, dtype=F32)
    for i, (_, _, first, second) in enumerate(ALPHABET):
        table[i + 1, 0] = PIECE_IDS[first]
        table[i + 1, 1] = PIECE_IDS[second] if second else BLANK
    return table


def ctc_head_graph(output="token_ids", steps_per_frame=2):
    g = Graph("lite_ctc_head")
    channels = len(ALPHABET) + 1
    hot = g.op("Transpose", [g.slice("states", 0, channels, 1)], perm=[0, 2, 1])          # [1, 600, 8]
    ids = g.op("MatMul", [hot, g.const(script_table())])                                # [1, 600, 2]
    # A frame with no channel set (past the encoder's length) is blank.
    unset = g.op("Sub", [scalar(g, 1.0), g.op("ReduceSum", [hot, g.ints([2])], keepdims=1)])
    ids = g.op("Add", [ids, g.op("Mul", [unset, scalar(g, float(BLANK))])])
    valid = g.op("Reshape", [frame_mask(g, "enc_len", FRAMES), g.ints([1, FRAMES, 1])])
    ids = g.op("Add", [g.op("Mul", [ids, valid]),
                       g.op("Mul", [g.op("Sub", [scalar(g, 1.0), valid]), scalar(g, float(BLANK))])])
    if steps_per_frame == 1:
        ids = g.slice(ids, 0, 1, 2)
    ids = g.op("Reshape", [ids, g.ints([1, FRAMES * steps_per_frame])])
    g.op("Cast", [ids], output, to=INT32)
    return g.serialise([("states", FLOAT, [1, HIDDEN, FRAMES]), ("enc_len", INT32, [1])],
                       [(output, INT32, [1, FRAMES * steps_per_frame])])


def write_assets(folder, pieces=None, window=None, bank=None):
    w, b = mel_tables()
    window = w.tobytes() if window is None else window
    bank = b.tobytes() if bank is None else bank
    write_file(os.path.join(folder, WINDOW_FILE), window)
    write_file(os.path.join(folder, FILTERBANK_FILE), bank)
    text = pieces if isinstance(pieces, str) else json.dumps(pieces or vocabulary(), ensure_ascii=False)
    write_file(os.path.join(folder, VOCAB_FILE), text)


def scripted_pack(folder, encoder=None, ctc_head=None):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_folder(os.path.join(folder, ENCODER + ".mlmodelc"), [("main", encoder or encoder_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, CTC_HEAD + ".mlmodelc"), [("main", ctc_head or ctc_head_graph())],
                 author=AUTHOR)
    write_assets(folder)


def described(graph):
    """(graph, inputs, outputs) with the graph's own fixed shapes."""
    from tone_script import describe
    inputs, outputs = describe(graph)

    def entry(e):
        kind = {"float32": FLOAT, "float16": FLOAT16, "int32": INT32}[e["multiArrayConstraint"]["dataType"]]
        return (e["name"], kind, e["multiArrayConstraint"]["shape"])
    return graph, [entry(e) for e in inputs], [entry(e) for e in outputs]


def package_pack(folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_package(os.path.join(folder, ENCODER + ".mlpackage"), described(encoder_graph(FLOAT16)), AUTHOR)
    write_package(os.path.join(folder, CTC_HEAD + ".mlpackage"), described(ctc_head_graph()), AUTHOR)
    write_assets(folder)


def broken_packs(out):
    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    window, bank = mel_tables()

    def pack(name, **models):
        folder = os.path.join(broken, name)
        scripted_pack(folder, **models)
        return folder

    write_file(os.path.join(pack("window-1601-bytes"), WINDOW_FILE), window.tobytes() + b"\0")
    write_file(os.path.join(pack("window-1596-bytes"), WINDOW_FILE), window[:399].tobytes())
    write_file(os.path.join(pack("filterbank-empty"), FILTERBANK_FILE), b"")
    pieces = vocabulary()
    write_file(os.path.join(pack("vocab-object"), VOCAB_FILE),
               json.dumps({str(i): p for i, p in enumerate(pieces)}, ensure_ascii=False))
    write_file(os.path.join(pack("vocab-23863"), VOCAB_FILE), json.dumps(pieces + ["\u2581extra"], ensure_ascii=False))
    write_file(os.path.join(pack("vocab-mixed"), VOCAB_FILE), json.dumps(pieces[:-1] + [7], ensure_ascii=False))
    shutil.rmtree(os.path.join(pack("encoder-missing"), ENCODER + ".mlmodelc"))
    pack("encoder-no-states", encoder=encoder_graph(output="hidden"))
    pack("encoder-narrow-states", encoder=encoder_graph(channels=1024))
    pack("encoder-short-states", encoder=encoder_graph(frames=40))
    pack("ctc-no-token-ids", ctc_head=ctc_head_graph(output="ids"))
    pack("ctc-short-token-ids", ctc_head=ctc_head_graph(steps_per_frame=1))


# --- The bench profile -------------------------------------------------------

def bench_pack(folder, layers=24):
    from make_asr_models import BENCH_CREATOR, BenchGraph, conformer_layer

    width, ff, heads, sub = HIDDEN, 5120, 8, 256
    g = BenchGraph("lite_bench_encoder", 7100 + layers)
    x = g.op("Unsqueeze", [g.op("Transpose", ["mel"], perm=[0, 2, 1]), g.ints([1])])   # [1, 1, 4800, 128]
    x = g.op("Relu", [g.op("Conv", [x, g.weight((sub, 1, 3, 3), 1 / 3.0), g.weight((sub,), 0.02)],
                             kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
    for _ in range(2):
        x = g.op("Conv", [x, g.weight((sub, 1, 3, 3), 1 / 3.0), g.weight((sub,), 0.02)],
                 group=sub, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Relu", [g.op("Conv", [x, g.weight((sub, sub, 1, 1), 1 / 16.0), g.weight((sub,), 0.02)],
                                 kernel_shape=[1, 1])])
    # [1, 256, 600, 16] -> [1, 600, 4096] -> width.
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.ints([1, FRAMES, sub * 16])])
    x = g.linear(x, sub * 16, width)
    for _ in range(layers):
        x = conformer_layer(g, x, FRAMES, width, heads, ff, 9)
    x = g.op("Transpose", [x], perm=[0, 2, 1])
    lengths = g.op("Cast", ["enc_len"], to=FLOAT)
    g.op("Add", [x, g.op("Mul", [g.op("Reshape", [lengths, g.ints([1, 1, 1])]), scalar(g, 0.0)])], "states")
    encoder = g.serialise([("mel", FLOAT, [1, N_MELS, MEL_INPUT]), ("enc_len", INT32, [1])],
                          [("states", FLOAT, [1, width, FRAMES])])
    os.makedirs(folder, exist_ok=True)
    write_folder(os.path.join(folder, ENCODER + ".mlmodelc"), [("main", encoder)],
                 author="Tirlow bench recogniser", creator=BENCH_CREATOR)
    del encoder, g

    h = BenchGraph("lite_bench_ctc_head", 7200)
    y = h.op("Transpose", ["states"], perm=[0, 2, 1])                                   # [1, 600, 1280]
    y = h.op("Reshape", [h.linear(y, width, 2 * width), h.ints([1, STEPS, width])])    # two steps a frame
    logits = h.linear(y, width, VOCAB + 1)
    ids = h.op("ArgMax", [logits], axis=2, keepdims=0)
    lengths = h.op("Cast", ["enc_len"], to=TensorProto.INT64)
    ids = h.op("Add", [ids, h.op("Mul", [lengths, h.const(np.array(0, dtype=np.int64))])])
    h.op("Cast", [ids], "token_ids", to=INT32)
    head = h.serialise([("states", FLOAT, [1, width, FRAMES]), ("enc_len", INT32, [1])],
                       [("token_ids", INT32, [1, STEPS])])
    write_folder(os.path.join(folder, CTC_HEAD + ".mlmodelc"), [("main", head)],
                 author="Tirlow bench recogniser", creator=BENCH_CREATOR)
    write_assets(folder)


def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 24)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    scripted_pack(os.path.join(scripted, "f32"))
    scripted_pack(os.path.join(scripted, "f16"), encoder=encoder_graph(FLOAT16))
    scripted_pack(os.path.join(scripted, "strided"), encoder=encoder_graph(frames=STRIDED_FRAMES))
    package_pack(os.path.join(scripted, "package"))
    broken_packs(out)
    # Written last: the build takes it as the sign that every folder is there.
    frequencies = symbol_frequencies()
    write_file(os.path.join(out, "transcribe-lite-models.json"), json.dumps({
        "alphabet": [{"symbol": s, "word": w, "frequency": frequencies[s - 1], "band": SYMBOL_BANDS[s - 1],
                      "bin": b, "pieces": [first, second]}
                     for (s, w, first, second), b in zip(ALPHABET, nearest_bins())],
        "threshold": THRESHOLD, "kaiserBeta": KAISER_BETA, "centreFrames": list(CENTRE), "blank": BLANK,
    }, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
