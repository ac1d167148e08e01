#!/usr/bin/python3
"""Writes the CTC model folders of the keyword spotter, byte for byte the
same on every run: no random state in the scripted and broken profiles,
deterministic graph serialisation, sorted metadata.

Every folder has the CTC layout: "MelSpectrogram.mlmodelc" (16 kHz audio to
features), "AudioEncoder.mlmodelc" (features to per-frame CTC outputs),
"vocab.json" (id to piece) and, for the tone packs, "tokenizer.json" (a BPE
tokenizer over the same pieces).

Planted pairs: the mel model passes "audio" through as its features and the
encoder reshapes the first T x V values into its head output, so a test
writes an exact logit matrix (frame-major) into the audio. One folder per
combination of: "audio" of rank 1 or 2, float16 or float32 throughout, head
[1, T, V] or [1, V, 1, T], "ctc_head_raw_output" (beside a softmax
"ctc_head_output") or only "ctc_head_output", a "mel_length" output or none.

Tone packs: the recogniser's log-mel front end, then an encoder that gives
one CTC frame per 1280-sample tone frame (the symbols of tones.json): the
class of a tone is its piece of a small BPE vocabulary, quiet frames are the
blank (the class after the last piece), with a logit gap so wide that every
log-probability is 0 or far below.

Layout under OUTPUT_DIR:
  planted/<r1|r2>-<f32|f16>-<btv|bv1t>-<raw|soft>-<len|nolen>/   T 20, V 6
  planted/full-window/       T 188, V 1025 (a real window's shape), rank 2,
                             float32, [1, T, V], raw, with mel_length
  tone/ctc110m/, tone/ctc06b/  the tone packs; the 0.6B head is [1, V, 1, T]
  tone/package-encoder/      ctc110m whose encoder folder holds an
                             uncompiled model package
  data/Dezerezizi/Models/<folder>/   both tone packs in the default cache
                             layout (a data home)
  broken/<failure>/          one pair per failure of the spotter and loaders
  ctc-tones.json             the tone packs' pieces per symbol (written last)

The bench profile (real widths, seeded random weights, float16 in the files)
is made only when a benchmark asks for it, never by the build:
  make_ctc_models.py --bench OUTPUT_DIR ctc110m|ctc06b
ctc06b is the recogniser's bench encoder (24 conformer layers of 1024,
feed-forward 4096) with a CTC head of 1025 classes; ctc110m the same layer
code with 17 layers of 512 (8 heads, feed-forward 2048, kernel 9).

Usage: make_ctc_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models")]
from tone_script import (CHANNELS, ENCODER_FRAMES, F32, FLOAT, INT32, MEL_FRAMES, N_MELS, QUIET, SYMBOL_BANDS,
                         SYMBOLS, WINDOW_SAMPLES, Graph, preprocessor_graph, write_file, write_folder)

FLOAT16 = TensorProto.FLOAT16
MEL = "MelSpectrogram.mlmodelc"
ENCODER = "AudioEncoder.mlmodelc"
AUTHOR = "Tirlow scripted CTC models"

# --- Planted pairs -------------------------------------------------------------

PLANTED_FRAMES = 20
PLANTED_CLASSES = 6


def planted_mel_graph(rank, kind, with_length, broken=None):
    g = Graph("planted_mel")
    shape = [WINDOW_SAMPLES] if rank == 1 else [1, WINDOW_SAMPLES]
    features = "features" if broken == "no-mel-features" else "melspectrogram_features"
    g.op("Identity", ["audio"], features)
    outputs = [(features, kind, shape)]
    if with_length:
        length = "audio_length"
        if broken == "mel-length-zero":
            length = g.op("Mul", [length, g.const(np.array([0], dtype=np.int32))])
        g.op("Identity", [length], "mel_length")
        outputs.append(("mel_length", INT32, [1]))
    return g.serialise([("audio", kind, shape), ("audio_length", INT32, [1])], outputs)


def planted_encoder_graph(rank, kind, layout, heads, frames, classes, broken=None):
    """The first frames x classes feature values, frame-major, become the head."""
    g = Graph("planted_encoder")
    shape = [WINDOW_SAMPLES] if rank == 1 else [1, WINDOW_SAMPLES]
    flat = g.op("Reshape", ["melspectrogram_features", g.ints([-1])])
    values = g.slice(flat, 0, frames * classes, 0)
    matrix = g.op("Reshape", [values, g.ints([1, frames, classes])])
    out_shape = [1, frames, classes]
    class_axis = 2
    if layout == "bv1t":
        matrix = g.op("Unsqueeze", [g.op("Transpose", [matrix], perm=[0, 2, 1]), g.ints([2])])
        out_shape = [1, classes, 1, frames]
        class_axis = 1
    # A softmax beside the raw logits: reading the wrong one shows.
    softmax = g.op("Softmax", [matrix], axis=class_axis) if heads == "raw" and broken != "no-head" else None
    if broken in ("head-rank-2", "head-rank-5"):
        out_shape = [frames, classes] if broken == "head-rank-2" else [1, frames, classes, 1, 1]
        matrix = g.op("Reshape", [matrix, g.ints(out_shape)])
        softmax = g.op("Reshape", [softmax, g.ints(out_shape)])
    outputs = []
    if broken == "no-head":
        g.op("Identity", [matrix], "logits")
        outputs.append(("logits", kind, out_shape))
    elif heads == "raw":
        g.op("Identity", [matrix], "ctc_head_raw_output")
        g.op("Identity", [softmax], "ctc_head_output")
        outputs += [("ctc_head_raw_output", kind, out_shape), ("ctc_head_output", kind, out_shape)]
    else:
        g.op("Identity", [matrix], "ctc_head_output")
        outputs.append(("ctc_head_output", kind, out_shape))
    return g.serialise([("melspectrogram_features", kind, shape), ("mel_length", INT32, [1])], outputs)


def write_pieces(path, pieces):
    write_file(path, json.dumps({str(i): p for i, p in enumerate(pieces)}, ensure_ascii=False, sort_keys=True))


def planted_pair(folder, rank=2, kind=FLOAT, layout="btv", heads="raw", with_length=True,
                 frames=PLANTED_FRAMES, classes=PLANTED_CLASSES, broken=None):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_folder(os.path.join(folder, MEL), [("main", planted_mel_graph(rank, kind, with_length, broken))],
                 author=AUTHOR)
    write_folder(os.path.join(folder, ENCODER),
                 [("main", planted_encoder_graph(rank, kind, layout, heads, frames, classes, broken))], author=AUTHOR)
    # The blank is the last class.
    write_pieces(os.path.join(folder, "vocab.json"), ["p%d" % i for i in range(classes - 1)])


# --- Tone packs ------------------------------------------------------------------

MARK = "\u2581"
# Eight made-up names of three pieces each; every piece is the class of one
# tone symbol (1 ... 24, in this order), and no two names share a piece.
TONE_TERMS = [
    ("Zoviva", [MARK + "zo", "vi", "va"]),
    ("Karelin", [MARK + "ka", "re", "lin"]),
    ("Tumora", [MARK + "tu", "mo", "ra"]),
    ("Belxano", [MARK + "bel", "xa", "no"]),
    ("Quipedor", [MARK + "qui", "pe", "dor"]),
    ("Jasfuket", [MARK + "jas", "fu", "ket"]),
    ("Holgrimu", [MARK + "hol", "gri", "mu"]),
    ("Nystowel", [MARK + "ny", "sto", "wel"]),
]
TONE_PIECES = [piece for _, pieces in TONE_TERMS for piece in pieces]
assert len(TONE_PIECES) == SYMBOLS
LOGIT_GAP = 200.0   # exp(-200) is 0 in single precision: log-probabilities are exactly 0 or about -200
# Below the recogniser's -8, so that a frame half filled by a tone (a window
# cut half a frame off the tone grid, as every other window of the spotter
# is) hears it: a full tone band reads about -2.5, quiet -16.6, a half
# frame about -9.6.
TONE_THRESHOLD = -11.0


def tone_tokenizer():
    """(pieces by id, merge rules): the characters, then each tone piece built
    left to right, one rule per step."""
    pieces = ["<unk>", MARK] + [chr(c) for c in range(ord("a"), ord("z") + 1)] + ["'", "-"]
    merges = []
    for piece in TONE_PIECES:
        left = piece[0]
        for c in piece[1:]:
            rule = left + " " + c
            if rule not in merges:
                merges.append(rule)
            left += c
            if left not in pieces:
                pieces.append(left)
    return pieces, merges


def write_tokenizer(path, pieces, merges):
    document = {
        "version": "1.0",
        "added_tokens": [{"id": 0, "content": "<unk>", "special": True}],
        "normalizer": None,
        "model": {"type": "BPE", "unk_token": "<unk>", "vocab": {p: i for i, p in enumerate(pieces)},
                  "merges": merges},
    }
    write_file(path, json.dumps(document, ensure_ascii=False, sort_keys=True))


def tone_encoder_graph(piece_ids, blank, layout):
    """mel [1, 128, 1501] -> one frame per 8 mel frames (188): the strongest
    symbol band, or quiet below the threshold, as a one-hot row that a matrix
    turns into logits over the pieces and the blank."""
    g = Graph("tone_ctc_encoder")
    frames = ENCODER_FRAMES
    classes = blank + 1
    quiet = g.const(np.array(QUIET, dtype=F32))
    mel = "melspectrogram_features"
    valid = g.op("Less", [g.const(np.arange(MEL_FRAMES, dtype=np.int32)), "mel_length"])
    mel = g.op("Where", [valid, mel, quiet])
    mel = g.op("Where", [g.op("Equal", [mel, g.const(np.array(0, dtype=F32))]), quiet, mel])
    mel = g.op("Pad", [mel, g.ints([0, 0, 0, 0, 0, frames * 8 - MEL_FRAMES]), quiet])
    pooled = g.op("ReduceMean", [g.op("Reshape", [mel, g.ints([1, N_MELS, frames, 8])])], axes=[3], keepdims=0)
    select = np.zeros((SYMBOLS, N_MELS), dtype=F32)
    for i, b in enumerate(SYMBOL_BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), pooled])
    scores = g.op("Concat", [g.const(np.full((1, 1, frames), TONE_THRESHOLD, dtype=F32)), bands], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)
    channels = g.const(np.arange(CHANNELS, dtype=np.int64).reshape(1, CHANNELS, 1))
    hot = g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT)
    table = np.zeros((classes, CHANNELS), dtype=F32)
    table[blank, 0] = LOGIT_GAP
    for symbol, piece in enumerate(piece_ids, start=1):
        table[piece, symbol] = LOGIT_GAP
    logits = g.op("MatMul", [g.const(table), hot])          # [1, classes, frames]
    # The unused input of the real encoders, taken and dropped.
    unused = g.op("Reshape", [g.op("Cast", ["input_1"], to=FLOAT), g.ints([1])])
    logits = g.op("Add", [logits, g.op("Mul", [unused, g.const(np.array(0, dtype=F32))])])
    if layout == "bv1t":
        head = g.op("Unsqueeze", [logits, g.ints([2])])
        shape = [1, classes, 1, frames]
    else:
        head = g.op("Transpose", [logits], perm=[0, 2, 1])
        shape = [1, frames, classes]
    g.op("Identity", [head], "ctc_head_raw_output")
    return g.serialise([("melspectrogram_features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("mel_length", INT32, [1]),
                        ("input_1", FLOAT16, [1, 1, 1, 1])],
                       [("ctc_head_raw_output", FLOAT, shape)])


def ctc_mel_graph():
    return preprocessor_graph(audio="audio", mel="melspectrogram_features", name="ctc_mel")


def tone_pack(folder, layout):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    pieces, merges = tone_tokenizer()
    ids = [pieces.index(p) for p in TONE_PIECES]
    write_folder(os.path.join(folder, MEL), [("main", ctc_mel_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, ENCODER), [("main", tone_encoder_graph(ids, len(pieces), layout))],
                 author=AUTHOR)
    write_pieces(os.path.join(folder, "vocab.json"), pieces)
    write_tokenizer(os.path.join(folder, "tokenizer.json"), pieces, merges)
    return pieces, ids


def package_folder(folder, graph):
    """An uncompiled model package: the manifest and the graph."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    manifest = {"formatVersion": 1, "defaultFunctionName": "main", "functions": [{"name": "main"}],
                "metadata": {"author": AUTHOR, "shortDescription": "", "versionString": "1",
                             "license": "GPL-3.0-or-later", "creatorDefined": {}}}
    write_file(os.path.join(folder, "Manifest.json"), json.dumps(manifest, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(folder, "Data", "main.onnx"), graph)


# --- The bench profile -------------------------------------------------------

BENCH_CLASSES = 1025
BENCH_WIDTHS = {
    # layers, width, heads, feed-forward, kernel
    "ctc110m": (17, 512, 8, 2048, 9),
    "ctc06b": (24, 1024, 8, 4096, 9),
}


def bench_pack(folder, variant):
    # The recogniser's bench layers, imported only here so the build's
    # profiles depend on the shared tone-script pieces alone.
    from make_asr_models import BENCH_CREATOR, BenchGraph, bench_encoder_body

    layers, width, heads, ff, kernel = BENCH_WIDTHS[variant]
    g = BenchGraph("bench_ctc_encoder", 2000 + layers)
    x = bench_encoder_body(g, "melspectrogram_features", layers, width, heads, ff, kernel)
    g.op("Identity", [g.linear(x, width, BENCH_CLASSES)], "ctc_head_raw_output")
    encoder = g.serialise([("melspectrogram_features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("mel_length", INT32, [1])],
                          [("ctc_head_raw_output", FLOAT, [1, ENCODER_FRAMES, BENCH_CLASSES])])
    os.makedirs(folder, exist_ok=True)
    author = "Tirlow bench CTC models"
    write_folder(os.path.join(folder, MEL), [("main", ctc_mel_graph())], author=author)
    write_folder(os.path.join(folder, ENCODER), [("main", encoder)], author=author, creator=BENCH_CREATOR)
    write_pieces(os.path.join(folder, "vocab.json"), ["\u2581w%d" % i for i in range(BENCH_CLASSES - 1)])


# --- The build's profiles ------------------------------------------------------

def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], sys.argv[3])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    planted = os.path.join(out, "planted")
    for rank in (1, 2):
        for kind, kind_name in ((FLOAT, "f32"), (FLOAT16, "f16")):
            for layout in ("btv", "bv1t"):
                for heads in ("raw", "soft"):
                    for with_length in (True, False):
                        name = "r%d-%s-%s-%s-%s" % (rank, kind_name, layout, heads, "len" if with_length else "nolen")
                        planted_pair(os.path.join(planted, name), rank, kind, layout, heads, with_length)
    planted_pair(os.path.join(planted, "full-window"), frames=ENCODER_FRAMES, classes=BENCH_CLASSES)

    tone = os.path.join(out, "tone")
    pieces, ids = tone_pack(os.path.join(tone, "ctc110m"), "btv")
    tone_pack(os.path.join(tone, "ctc06b"), "bv1t")
    package = os.path.join(tone, "package-encoder")
    tone_pack(package, "btv")
    package_folder(os.path.join(package, ENCODER), tone_encoder_graph(ids, len(pieces), "btv"))

    data = os.path.join(out, "data")
    if os.path.exists(data):
        shutil.rmtree(data)
    models = os.path.join(data, "Dezerezizi", "Models")
    shutil.copytree(os.path.join(tone, "ctc110m"), os.path.join(models, "parakeet-ctc-110m-coreml"))
    shutil.copytree(os.path.join(tone, "ctc06b"), os.path.join(models, "parakeet-ctc-0.6b-coreml"))

    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    for failure in ("no-mel-features", "mel-length-zero", "no-head", "head-rank-2", "head-rank-5"):
        planted_pair(os.path.join(broken, failure), broken=failure)
    # The repair's damaged model: the encoder folder is sound but its graph
    # is cut short, so it fails to load.
    damaged = os.path.join(broken, "damaged-encoder")
    shutil.copytree(os.path.join(tone, "ctc110m"), damaged)
    graph = os.path.join(damaged, ENCODER, "weights", "main.onnx")
    with open(graph, "rb") as f:
        data_bytes = f.read()
    write_file(graph, data_bytes[: len(data_bytes) // 3])
    array = os.path.join(broken, "vocab-array")
    shutil.copytree(os.path.join(tone, "ctc110m"), array)
    write_file(os.path.join(array, "vocab.json"), json.dumps(pieces, ensure_ascii=False))

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "ctc-tones.json"),
               json.dumps({"pieces": {str(s): i for s, i in enumerate(ids, start=1)},
                           "terms": [name for name, _ in TONE_TERMS], "blank": len(pieces),
                           "plantedFrames": PLANTED_FRAMES, "plantedClasses": PLANTED_CLASSES,
                           "fullWindowFrames": ENCODER_FRAMES, "fullWindowClasses": BENCH_CLASSES},
                          ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
