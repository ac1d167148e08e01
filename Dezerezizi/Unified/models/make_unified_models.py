#!/usr/bin/python3
"""Writes the unified transducer recognisers' model packs (Parakeet and
Nemotron), byte for byte the same on every run: no random state in the
scripted and broken profiles, deterministic graph serialisation, sorted
metadata.

No trained weights exist. The scripted packs hear the tone script of
tone_script.py, symbols 13 to 24 only (bands 56 to 100, far apart, so that
one tone lifts its own band cluster alone). The recogniser computes the
log-mel features itself and normalises every bin over the valid frames of
its window, so a tone stands out as a positive normalised value at its home
band; the test scripts play the tones softly (amplitude 0.001, so that the
spectral leakage into the neighbouring clusters stays below the threshold)
with digital silence between them. The encoder averages the normalised
home-band values of mel frames 8j + 2 to 8j + 5 for encoder frame j (the
middle of the frame, clear of the neighbours' ramps) and writes a one-hot
frame: channel 0 when no symbol reaches ENCODER_THRESHOLD, else the
strongest symbol's channel. "encoder_length" is ceil(mel_length / 8).

The decoder's state carries the last token: "h_out" is "h_in" with element
0 replaced by the fed token, and "decoder" is [token, h_in[0], 0 ...]. The
joint looks the frame's channel up in the script table: a tone emits its
first token; when the last token is the first one it emits the row's
second token (the blank for one-token rows); when it is the row's second
token, the blank. So a tone held over several frames emits its tokens once, and the
same symbol never follows itself in a test script. Nemotron's encoder reads
"prompt_id" and moves the channels to the table of that language.

Layout under OUTPUT_DIR:
  scripted/parakeet/           every Parakeet file of both precisions
  scripted/nemotron/           the same for Nemotron, with metadata.json
  scripted/parakeet-no-prob/   Parakeet whose joint has no "token_prob"
  hf/<remote path>/resolve/main/   both packs as the hub serves them
  broken/<failure>/            one Parakeet pack per failure
  unified-models.json          written last: the script tables

The bench profile (real widths, seeded random weights, float16 in the
files) is made only when a benchmark asks for it, never by the build:
  make_unified_models.py --bench OUTPUT_DIR FAMILY LAYERS [ENCODER ...]
writes one pack of FAMILY ("parakeet" or "nemotron") whose encoders (ENCODER
is "offline" or a chunk key; all five when none is named) are the batch
recogniser's bench encoder with LAYERS conformer layers sized for their
window, its subsampled input added to its output (random layers alone give
every frame the same output, and a transducer then emits on no frame or on
every one); a decoder of two 640-wide LSTM layers; a 640-wide joint over the
family's tokens and the blank with its arg-max and probability.

Usage: make_unified_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models")]
from tone_script import (F32, FLOAT, INT32, MEL_FRAMES, N_MELS, SYMBOL_BANDS, Graph, int_div, vocabulary,
                         write_file, write_folder, write_vocabulary)

FLOAT16 = TensorProto.FLOAT16

FRAME_SAMPLES = 1280
CHUNK_KEYS = {"70_13_13": (70, 13, 13), "70_7_7": (70, 7, 7), "70_7_1": (70, 7, 1), "70_2_2": (70, 2, 2)}
DECODER_LAYERS = 2
DECODER_HIDDEN = 640
ENCODER_THRESHOLD = 0.3    # a symbol's pooled normalised home band at or above this holds a tone
FIRST_SYMBOL = 13          # symbols 13 ... 24 of the tone table
SYMBOLS = 12

FAMILIES = {
    "parakeet": {"prefix": "parakeet_unified", "repository": "Zoviva/parakeet-unified-en-0.6b-coreml",
                 "sub_path": None, "vocabulary": 1024, "blank": 1024},
    "nemotron": {"prefix": "nemotron_unified", "repository": "Zoviva/nemotron-labs-unified-asr-0.6b-coreml",
                 "sub_path": "coreml", "vocabulary": 4095, "blank": 4095},
}


def mel_frames_of(key):
    left, chunk, right = CHUNK_KEYS[key]
    return (left + chunk + right) * FRAME_SAMPLES // 160 + 1


# --- Script tables ------------------------------------------------------------

# Per symbol: (first piece, its probability, second piece or None, its
# probability). Every probability differs, so a confidence tells which
# tokens made it.
ENGLISH = {
    13: ("\u2581hello", 0.95, None, 0), 14: ("\u2581wor", 0.9, "ld", 0.85), 15: ("\u2581this", 0.8, None, 0),
    16: ("\u2581is", 0.75, None, 0), 17: ("\u2581a", 0.7, None, 0), 18: ("\u2581test", 0.65, None, 0),
    # Holgrimu as the tone CTC pack spells it; Nystowel misheard.
    19: ("\u2581hol", 0.6, None, 0), 20: ("gri", 0.55, None, 0), 21: ("mu", 0.5, None, 0),
    22: ("\u2581nis", 0.45, None, 0), 23: ("to", 0.4, None, 0), 24: ("wel", 0.35, None, 0),
}
GERMAN = dict(ENGLISH)
GERMAN.update({13: ("\u2581hallo", 0.94, None, 0), 14: ("\u2581wel", 0.89, "t", 0.84),
               15: ("\u2581das", 0.79, None, 0), 16: ("\u2581ist", 0.74, None, 0)})
FRENCH = dict(ENGLISH)
FRENCH.update({13: ("\u2581bonjour", 0.93, None, 0), 14: ("\u2581mon", 0.88, "de", 0.83),
               15: ("\u2581c", 0.78, None, 0), 16: ("\u2581est", 0.73, None, 0)})

# Nemotron's tables by prompt id: table 0 for every prompt not listed.
NEMOTRON_TABLES = [ENGLISH, GERMAN, FRENCH]
NEMOTRON_PROMPTS = {9: 1, 8: 2}


def piece_ids(tables, first_id):
    """Every piece of the tables, numbered from first_id in order of first use."""
    ids = {}
    for table in tables:
        for symbol in sorted(table):
            first, _, second, _ = table[symbol]
            for piece in (first, second):
                if piece is not None and piece not in ids:
                    ids[piece] = first_id + len(ids)
    return ids


def channel_rows(tables, ids, blank):
    """Per encoder channel: (first id, first probability, second id, second
    probability); channel 0 and the channels of table t start at 1 + 12 t."""
    rows = [(blank, 1.0, blank, 1.0)]
    for table in tables:
        for symbol in range(FIRST_SYMBOL, FIRST_SYMBOL + SYMBOLS):
            first, p1, second, p2 = table[symbol]
            rows.append((ids[first], p1, ids[second] if second else blank, p2 if second else 1.0))
    return rows


def family_script(family):
    info = FAMILIES[family]
    tables = [ENGLISH] if family == "parakeet" else NEMOTRON_TABLES
    ids = piece_ids(tables, 100)
    pieces = vocabulary(info["vocabulary"], {0: "<unk>", **{i: p for p, i in ids.items()}})
    return pieces, channel_rows(tables, ids, info["blank"])


# --- Scripted graphs ----------------------------------------------------------

def encoder_graph(mel_frames, channels, prompted=False, outputs=("encoder", "encoder_length"), half=False,
                  rank=3, float_length=False):
    """"mel" [1, 128, mel_frames], "mel_length" (and "prompt_id") -> one-hot
    "encoder" [1, channels, ceil(mel_frames / 8)] and "encoder_length"."""
    frames = (mel_frames + 7) // 8
    g = Graph("unified_encoder", producer="tirlow-unified-models")
    mel = g.op("Pad", ["mel", g.ints([0, 0, 0, 0, 0, frames * 8 - mel_frames])])
    grouped = g.op("Reshape", [mel, g.ints([1, N_MELS, frames, 8])])
    middle = g.slice(grouped, 2, 6, 3)
    pooled = g.op("ReduceMean", [middle], axes=[3], keepdims=0)                        # [1, 128, frames]
    bands = np.array([SYMBOL_BANDS[s - 1] for s in range(FIRST_SYMBOL, FIRST_SYMBOL + SYMBOLS)], dtype=np.int64)
    scores = g.op("Gather", [pooled, g.const(bands)], axis=1)                          # [1, 12, frames]
    floor = g.op("Add", [g.op("Mul", [g.slice(scores, 0, 1, 1), g.const(np.array(0, dtype=F32))]),
                         g.const(np.array(ENCODER_THRESHOLD, dtype=F32))])
    best = g.op("ArgMax", [g.op("Concat", [floor, scores], axis=1)], axis=1, keepdims=1)  # [1, 1, frames]
    if prompted:
        table = g.const(np.array(0, dtype=np.int64))
        for prompt, index in sorted(NEMOTRON_PROMPTS.items()):
            hit = g.op("Cast", [g.op("Equal", ["prompt_id", g.const(np.array([prompt], dtype=np.int32))])],
                       to=TensorProto.INT64)
            table = g.op("Add", [table, g.op("Mul", [hit, g.const(np.array(index, dtype=np.int64))])])
        tone = g.op("Cast", [g.op("Greater", [best, g.const(np.array(0, dtype=np.int64))])], to=TensorProto.INT64)
        offset = g.op("Reshape", [g.op("Mul", [table, g.const(np.array(SYMBOLS, dtype=np.int64))]), g.ints([1, 1, 1])])
        best = g.op("Add", [best, g.op("Mul", [tone, offset])])
    channel_ids = g.const(np.arange(channels, dtype=np.int64).reshape(1, channels, 1))
    one_hot = g.op("Cast", [g.op("Equal", [best, channel_ids])], to=FLOAT16 if half else FLOAT)
    if rank == 2:
        one_hot = g.op("Reshape", [one_hot, g.ints([channels, frames])])
    g.op("Identity", [one_hot], outputs[0])
    length = int_div(g, "mel_length", 7, 8)
    length = g.op("Min", [length, g.const(np.array([frames], dtype=np.int32))])
    if float_length:
        length = g.op("Cast", [length], to=FLOAT)
    if len(outputs) > 1:
        g.op("Identity", [length], outputs[1])
    inputs = [("mel", FLOAT, [1, N_MELS, mel_frames]), ("mel_length", INT32, [1])]
    if prompted:
        inputs.append(("prompt_id", INT32, [1]))
    shape = [1, channels, frames] if rank == 3 else [channels, frames]
    declared = [(outputs[0], FLOAT16 if half else FLOAT, shape)]
    if len(outputs) > 1:
        declared.append((outputs[1], FLOAT if float_length else INT32, [1]))
    return g.serialise(inputs, declared)


def decoder_graph(outputs=("decoder", "h_out", "c_out")):
    """"targets" [1, 1], "target_length", "h_in", "c_in" -> "decoder"
    [1, 640, 1] = [token, h_in[0], 0 ...], "h_out" = h_in with element 0
    the token, "c_out" = c_in."""
    g = Graph("unified_decoder", producer="tirlow-unified-models")
    size = DECODER_LAYERS * DECODER_HIDDEN
    token = g.op("Reshape", [g.op("Cast", ["targets"], to=FLOAT), g.ints([1])])
    h = g.op("Reshape", ["h_in", g.ints([size])])
    state = g.op("Reshape", [g.op("Concat", [token, g.slice(h, 1, size, 0)], axis=0),
                             g.ints([DECODER_LAYERS, 1, DECODER_HIDDEN])])
    zeros = g.const(np.zeros(DECODER_HIDDEN - 2, dtype=F32))
    step = g.op("Reshape", [g.op("Concat", [token, g.slice(h, 0, 1, 0), zeros], axis=0),
                            g.ints([1, DECODER_HIDDEN, 1])])
    results = {"decoder": step, "h_out": state, "c_out": "c_in"}
    state_shape = [DECODER_LAYERS, 1, DECODER_HIDDEN]
    shapes = {"decoder": [1, DECODER_HIDDEN, 1], "h_out": state_shape, "c_out": state_shape}
    declared = []
    for name in ("decoder", "h_out", "c_out"):
        out = outputs[("decoder", "h_out", "c_out").index(name)]
        if out is None:
            continue
        g.op("Identity", [results[name]], out)
        declared.append((out, FLOAT, shapes[name]))
    return g.serialise([("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, state_shape),
                        ("c_in", FLOAT, state_shape)], declared)


def joint_graph(rows, blank, probability=True, token_name="token_id", float_token=False):
    """"encoder_step" [1, D, 1] (one-hot), "decoder_step" [1, 640, 1] ->
    "token_id" [1, 1, 1] int32 and "token_prob" [1, 1, 1] by the row rule."""
    channels = len(rows)
    g = Graph("unified_joint", producer="tirlow-unified-models")
    channel = g.op("ArgMax", [g.op("Reshape", ["encoder_step", g.ints([1, channels])])], axis=1, keepdims=1)

    def column(index, dtype):
        return g.op("Gather", [g.const(np.array([row[index] for row in rows], dtype=dtype)), channel], axis=0)

    first, p1, second, p2 = column(0, np.int32), column(1, F32), column(2, np.int32), column(3, F32)
    last = g.op("Cast", [g.op("Reshape", [g.slice("decoder_step", 0, 1, 1), g.ints([1, 1])])], to=INT32)
    is_first = g.op("Equal", [last, first])
    blank_id = g.const(np.array([[blank]], dtype=np.int32))
    # A one-token row's second is the blank, which the last token also is
    # after a reset: that is no second token.
    is_second = g.op("And", [g.op("Equal", [last, second]), g.op("Not", [g.op("Equal", [second, blank_id])])])
    token = g.op("Where", [is_first, second, g.op("Where", [is_second, blank_id, first])])
    prob = g.op("Where", [is_first, p2, g.op("Where", [is_second, g.const(np.array([[1.0]], dtype=F32)), p1])])
    token = g.op("Reshape", [token, g.ints([1, 1, 1])])
    if float_token:
        token = g.op("Cast", [token], to=FLOAT)
    g.op("Identity", [token], token_name)
    declared = [(token_name, FLOAT if float_token else INT32, [1, 1, 1])]
    if probability:
        g.op("Identity", [g.op("Reshape", [prob, g.ints([1, 1, 1])])], "token_prob")
        declared.append(("token_prob", FLOAT, [1, 1, 1]))
    return g.serialise([("encoder_step", FLOAT, [1, channels, 1]), ("decoder_step", FLOAT, [1, DECODER_HIDDEN, 1])],
                       declared)


# --- Packs --------------------------------------------------------------------

def encoder_names(prefix):
    """(file name, mel frames, precision) of every encoder of a family."""
    names = [(prefix + "_encoder_int8.mlmodelc", MEL_FRAMES, "int8"), (prefix + "_encoder.mlmodelc", MEL_FRAMES, "fp16")]
    for key in CHUNK_KEYS:
        base = prefix + "_encoder_streaming_" + key
        names.append((base + "_int8.mlmodelc", mel_frames_of(key), "int8"))
        names.append((base + ".mlmodelc", mel_frames_of(key), "fp16"))
    return names


def write_encoders(folder, family, channels, **variant):
    prefix = FAMILIES[family]["prefix"]
    for name, mel_frames, precision in encoder_names(prefix):
        graph = encoder_graph(mel_frames, channels, prompted=family == "nemotron", half=precision == "fp16",
                              **variant)
        write_folder(os.path.join(folder, name), [("main", graph)])


def scripted_pack(folder, family, probability=True):
    info = FAMILIES[family]
    prefix = info["prefix"]
    pieces, rows = family_script(family)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write_encoders(folder, family, len(rows))
    write_folder(os.path.join(folder, prefix + "_decoder.mlmodelc"), [("main", decoder_graph())])
    write_folder(os.path.join(folder, prefix + "_joint_decision_single_step.mlmodelc"),
                 [("main", joint_graph(rows, info["blank"], probability))])
    write_vocabulary(os.path.join(folder, "vocab.json"), pieces)
    write_file(os.path.join(folder, "metadata.json"),
               json.dumps({"family": family, "blank": info["blank"], "scripted": True}, sort_keys=True))
    return pieces, rows


def broken_packs(out, source):
    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    _, rows = family_script("parakeet")
    channels, blank = len(rows), FAMILIES["parakeet"]["blank"]
    prefix = FAMILIES["parakeet"]["prefix"]

    def pack(name):
        folder = os.path.join(broken, name)
        shutil.copytree(source, folder)
        return folder

    write_encoders(pack("encoder-no-length"), "parakeet", channels, outputs=("encoder",))
    write_encoders(pack("encoder-no-output"), "parakeet", channels, outputs=("frames", "encoder_length"))
    write_encoders(pack("encoder-rank-2"), "parakeet", channels, rank=2)
    write_encoders(pack("encoder-float-length"), "parakeet", channels, float_length=True)
    joint = prefix + "_joint_decision_single_step.mlmodelc"
    write_folder(os.path.join(pack("joint-no-token-id"), joint), [("main", joint_graph(rows, blank, token_name="token"))])
    write_folder(os.path.join(pack("joint-float-token-id"), joint), [("main", joint_graph(rows, blank, float_token=True))])
    for missing in ("decoder", "h_out", "c_out"):
        outputs = tuple(None if name == missing else name for name in ("decoder", "h_out", "c_out"))
        folder = pack("decoder-no-" + missing.replace("_", "-"))
        write_folder(os.path.join(folder, prefix + "_decoder.mlmodelc"), [("main", decoder_graph(outputs))])
    # Every int8 encoder's graph is cut short: it fails to load, the fp16
    # ones load.
    folder = pack("int8-encoder-unloadable")
    for name, _, precision in encoder_names(prefix):
        if precision != "int8":
            continue
        path = os.path.join(folder, name, "weights", "main.onnx")
        with open(path, "rb") as f:
            data = f.read()
        write_file(path, data[: len(data) // 3])


def hub_layout(out):
    hub = os.path.join(out, "hf")
    if os.path.exists(hub):
        shutil.rmtree(hub)
    for family, info in FAMILIES.items():
        target = os.path.join(hub, *info["repository"].split("/"), "resolve", "main")
        if info["sub_path"]:
            target = os.path.join(target, info["sub_path"])
        shutil.copytree(os.path.join(out, "scripted", family), target)


# --- Bench --------------------------------------------------------------------

BENCH_JOINT_WIDTH = 640


def bench_decoder_graph(classes):
    from make_asr_models import BenchGraph
    g = BenchGraph("unified_bench_decoder", 17)
    hidden = DECODER_HIDDEN
    index = g.op("Cast", [g.op("Reshape", ["targets", g.ints([1, 1])])], to=TensorProto.INT64)
    x = g.op("Gather", [g.weight((classes, hidden), 0.5), index])
    states_h, states_c = [], []
    for layer in range(DECODER_LAYERS):
        h0 = g.slice("h_in", layer, layer + 1, 0)
        c0 = g.slice("c_in", layer, layer + 1, 0)
        y, yh, yc = g.fresh("y"), g.fresh("yh"), g.fresh("yc")
        scale = 1 / np.sqrt(hidden)
        g.nodes.append(helper.make_node(
            "LSTM", [x, g.weight((1, 4 * hidden, hidden), scale), g.weight((1, 4 * hidden, hidden), scale),
                     g.weight((1, 8 * hidden), 0.02), "", h0, c0], [y, yh, yc], hidden_size=hidden))
        x = g.op("Reshape", [y, g.ints([1, 1, hidden])])
        states_h.append(yh)
        states_c.append(yc)
    g.op("Reshape", [x, g.ints([1, hidden, 1])], "decoder")
    g.op("Concat", states_h, "h_out", axis=0)
    g.op("Concat", states_c, "c_out", axis=0)
    state = [DECODER_LAYERS, 1, hidden]
    return g.serialise([("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, state),
                        ("c_in", FLOAT, state)],
                       [("decoder", FLOAT, [1, hidden, 1]), ("h_out", FLOAT, state), ("c_out", FLOAT, state)])


def bench_joint_graph(classes, width):
    from make_asr_models import BenchGraph
    g = BenchGraph("unified_bench_joint", 19)
    enc = g.linear(g.layer_norm(g.op("Reshape", ["encoder_step", g.ints([1, width])]), width), width,
                   BENCH_JOINT_WIDTH)
    dec = g.linear(g.op("Reshape", ["decoder_step", g.ints([1, DECODER_HIDDEN])]), DECODER_HIDDEN, BENCH_JOINT_WIDTH)
    h = g.op("Relu", [g.op("Add", [enc, dec])])
    logits = g.op("MatMul", [h, g.weight((BENCH_JOINT_WIDTH, classes), 1 / np.sqrt(BENCH_JOINT_WIDTH))])
    # The other logits are about 0.74 wide: the blank beats the largest of
    # them on about seven steps in ten, about a token every two frames, as in
    # speech.
    bias = np.zeros(classes, dtype=F32)
    bias[classes - 1] = 0.74 * (np.sqrt(2 * np.log(classes - 1)) + 0.1)
    logits = g.op("Add", [logits, g.half(bias)])
    best = g.op("ArgMax", [logits], axis=1, keepdims=1)
    g.op("Cast", [g.op("Reshape", [best, g.ints([1, 1, 1])])], "token_id", to=INT32)
    probability = g.op("ReduceMax", [g.op("Softmax", [logits], axis=1)], axes=[1], keepdims=1)
    g.op("Reshape", [probability, g.ints([1, 1, 1])], "token_prob")
    return g.serialise([("encoder_step", FLOAT, [1, width, 1]), ("decoder_step", FLOAT, [1, DECODER_HIDDEN, 1])],
                       [("token_id", INT32, [1, 1, 1]), ("token_prob", FLOAT, [1, 1, 1])])


def bench_pack(folder, family, layers, encoders):
    from make_asr_models import BENCH_CREATOR, WIDTH, bench_encoder_graph
    info = FAMILIES[family]
    prefix = info["prefix"]
    classes = info["blank"] + 1
    os.makedirs(folder, exist_ok=True)
    extra = [("prompt_id", INT32, [1])] if family == "nemotron" else []
    author = "Tirlow bench recogniser"
    for encoder in encoders:
        if encoder == "offline":
            name, mel_frames = prefix + "_encoder_int8.mlmodelc", MEL_FRAMES
        else:
            name, mel_frames = prefix + "_encoder_streaming_" + encoder + "_int8.mlmodelc", mel_frames_of(encoder)
        write_folder(os.path.join(folder, name), [("main", bench_encoder_graph(layers, mel_frames, extra, True))],
                     author=author, creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, prefix + "_decoder.mlmodelc"), [("main", bench_decoder_graph(classes))],
                 author=author, creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, prefix + "_joint_decision_single_step.mlmodelc"),
                 [("main", bench_joint_graph(classes, WIDTH))], author=author, creator=BENCH_CREATOR)
    write_vocabulary(os.path.join(folder, "vocab.json"), vocabulary(info["vocabulary"], {0: "<unk>"}))
    write_file(os.path.join(folder, "metadata.json"), json.dumps({"family": family, "bench": True}, sort_keys=True))


def main():
    if sys.argv[1] == "--bench":
        encoders = sys.argv[5:] or ["offline"] + list(CHUNK_KEYS)
        bench_pack(sys.argv[2], sys.argv[3], int(sys.argv[4]), encoders)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    tables = {}
    for family in FAMILIES:
        pieces, rows = scripted_pack(os.path.join(scripted, family), family)
        tables[family] = {"channels": len(rows), "rows": [list(row) for row in rows]}
    scripted_pack(os.path.join(scripted, "parakeet-no-prob"), "parakeet", probability=False)
    hub_layout(out)
    broken_packs(out, os.path.join(scripted, "parakeet"))
    # Written last: the build takes it as the sign that every pack is there.
    write_file(os.path.join(out, "unified-models.json"),
               json.dumps({"firstSymbol": FIRST_SYMBOL, "symbols": SYMBOLS, "threshold": ENCODER_THRESHOLD,
                           "nemotronPrompts": {str(k): v for k, v in sorted(NEMOTRON_PROMPTS.items())},
                           "tables": tables}, sort_keys=True))


if __name__ == "__main__":
    main()
