#!/usr/bin/python3
"""Writes the batch recogniser's model packs, byte for byte the same on every
run: no random state in the scripted and broken profiles, deterministic graph
serialisation, sorted metadata.

No trained weights exist. The scripted packs are a tone-script recogniser:
every encoder frame (1280 samples) is quiet or holds one tone of the symbol
table (tone_script.py, shared with the other generators). The preprocessor
is the package's default log-mel front end as a graph; the encoder pools
eight mel frames per encoder frame, picks the
strongest symbol band (or quiet) and writes it as a one-hot frame; the
prediction network's projection carries the last token; the joint looks the
symbol up in the pack's script table: token, confidence, duration bin, an
optional second token at the same frame (taken when the last token is the
first one) and top-K candidates.

Layout under OUTPUT_DIR:
  tones.json                 symbol frequencies and the quiet threshold
  scripted/<pack>/           v3, v2, tdtCtc110m, tdtJa, the recovery
                             variants v3-needs-encoderFull,
                             v3-needs-preprocessorFull, v3-needs-trimmedTail,
                             the edge-blind variants v3-edge-blind and
                             v2-edge-blind (first and last 23 encoder frames
                             of every window heard as quiet), and
                             v3-near-miss (pieces of its own that mishear the
                             CTC tone packs' names)
  hf/<remote path>/resolve/main/   the v3 pack as the hub serves it
  broken/<failure>/          one v3 pack per failure the loaders and the
                             window pass report

The bench profile (real widths, seeded random weights, float16 in the files)
is made only when a benchmark asks for it, never by the build:
  make_asr_models.py --bench OUTPUT_DIR LAYERS
writes one v3-layout pack with the graphs the converter of the published
model builds (conformer_graphs.py), LAYERS conformer layers in its encoder:
the normalised log-mel front end, 8x convolutional subsampling to 188
frames, width 1024, 8 heads of relative positional attention, two
feed-forward modules of 4096 and a depthwise convolution module each (about
25 million weights a layer); a prediction network of an 8193 x 640 embedding,
two LSTM layers of 640 and its projection; a 640-wide joint over 8192
tokens, the blank and 5 duration bins, biased so that a token comes every 1
to 3 frames.

Usage: make_asr_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models",)]
from conformer_graphs import (CONV_KERNEL, FF, HEADS, SUB_CHANNELS, WIDTH, BenchGraph, Shape, bench_encoder_body,
                              conformer_layer, tdt_decoder_graph, tdt_encoder_graph, tdt_joint_graph)  # noqa: E402
from tone_script import (CHANNELS, F32, FLOAT, INT32, MEL_FRAMES, N_MELS, QUIET, SYMBOL_BANDS, SYMBOLS,
                         THRESHOLD, TOP_K, WINDOW_SAMPLES, SMALL_SPECIAL, Graph, int_div, mel_nodes,
                         preprocessor_graph, symbol_frequencies, v3_script, vocabulary, write_file,
                         write_folder, write_vocabulary)

# Repo.parakeetV3's identifier on the model hub; the tests build the path
# from Repo and so fail when the two part.
HUB_REPOSITORY = "Zoviva/parakeet-tdt-0.6b-v3-coreml"

ENCODER_FRAMES = 188       # ceil(1501 / 8)
PROJECTION = 640
POISON = 24                # the symbol that empties the trimmed-tail variant
EDGE_BLIND = 23            # frames at each end of a window the edge-blind variant never hears


def encoder_nodes(g, mel, mel_length, mel_frames, hidden, variant=None):
    """mel [1, 128, T], mel_length [1] -> one-hot frames [1, hidden, ceil(T/8)]
    and encoder_length [1] int32."""
    frames = (mel_frames + 7) // 8
    valid_mel = g.op("Less", [g.const(np.arange(mel_frames, dtype=np.int32)), mel_length])
    quiet = g.const(np.array(QUIET, dtype=F32))
    mel = g.op("Where", [valid_mel, mel, quiet])
    # The preprocessor writes 0 past its valid frames; that padding reads as
    # silence even when every frame is declared valid.
    mel = g.op("Where", [g.op("Equal", [mel, g.const(np.array(0, dtype=F32))]), quiet, mel])
    mel = g.op("Pad", [mel, g.ints([0, 0, 0, 0, 0, frames * 8 - mel_frames]), quiet])
    grouped = g.op("Reshape", [mel, g.ints([1, N_MELS, frames, 8])])
    pooled = g.op("ReduceMean", [grouped], axes=[3], keepdims=0)
    select = np.zeros((SYMBOLS, N_MELS), dtype=F32)
    for i, b in enumerate(SYMBOL_BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), pooled])
    length = int_div(g, mel_length, 7, 8)
    length = g.op("Min", [length, g.const(np.array([frames], dtype=np.int32))])
    mask = g.op("Cast", [g.op("Less", [g.const(np.arange(frames, dtype=np.int32)), length])], to=FLOAT)
    channels = g.const(np.arange(CHANNELS, dtype=np.int64).reshape(1, CHANNELS, 1))
    threshold = g.const(np.full((1, 1, frames), THRESHOLD, dtype=F32))

    def one_hot(symbol_bands):
        scores = g.op("Concat", [threshold, symbol_bands], axis=1)
        best = g.op("ArgMax", [scores], axis=1, keepdims=1)
        return g.op("Mul", [g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT), mask])

    if variant == "encoderFull":
        # Quiet unless every mel frame is declared valid.
        full = g.op("Cast", [g.op("Equal", [mel_length, g.const(np.array([mel_frames], dtype=np.int32))])], to=FLOAT)
        bands = g.op("Add", [bands, g.op("Mul", [g.op("Sub", [full, g.const(np.array(1, dtype=F32))]),
                                                   g.const(np.array(1000, dtype=F32))])])
    hot = one_hot(bands)
    if variant == "trimmedTail":
        # A poison tone anywhere in the valid frames empties the window.
        poison = g.slice(hot, POISON, POISON + 1, 1)
        present = g.op("ReduceMax", [poison], keepdims=0)
        bands = g.op("Sub", [bands, g.op("Mul", [present, g.const(np.array(1000, dtype=F32))])])
        hot = one_hot(bands)
    if variant == "edgeBlind":
        # The first and last EDGE_BLIND frames of every window read as quiet,
        # so that where windows are cut decides which tokens both lose.
        keep = np.ones((1, 1, frames), dtype=F32)
        keep[0, 0, :EDGE_BLIND] = 0
        keep[0, 0, frames - EDGE_BLIND:] = 0
        quiet_edges = np.zeros((1, CHANNELS, frames), dtype=F32)
        quiet_edges[0, 0, :] = 1 - keep[0, 0, :]
        hot = g.op("Add", [g.op("Mul", [hot, g.const(keep)]), g.op("Mul", [g.const(quiet_edges), mask])])
    encoder = g.op("Pad", [hot, g.ints([0, 0, 0, 0, hidden - CHANNELS, 0])])
    return encoder, length, frames


def fused_preprocessor_graph(hidden):
    g = Graph("fused")
    mel, mel_length = mel_nodes(g, "audio_signal", "audio_length")
    encoder, length, frames = encoder_nodes(g, mel, mel_length, MEL_FRAMES, hidden)
    g.op("Identity", [encoder], "encoder")
    g.op("Identity", [length], "encoder_length")
    return g.serialise([("audio_signal", FLOAT, [1, WINDOW_SAMPLES]), ("audio_length", INT32, [1])],
                       [("encoder", FLOAT, [1, hidden, frames]), ("encoder_length", INT32, [1])])


def encoder_graph(mel_frames=MEL_FRAMES, hidden=1024, variant=None, outputs=("encoder", "encoder_length"),
                  extra_input=None):
    g = Graph("encoder")
    encoder, length, frames = encoder_nodes(g, "mel", "mel_length", mel_frames, hidden, variant)
    inputs = [("mel", FLOAT, [1, N_MELS, mel_frames]), ("mel_length", INT32, [1])]
    if extra_input:
        inputs.append((extra_input, FLOAT, [1]))
        encoder = g.op("Add", [encoder, g.op("Mul", [extra_input, g.const(np.array(0, dtype=F32))])])
    described = []
    if "encoder" in outputs:
        g.op("Identity", [encoder], "encoder")
        described.append(("encoder", FLOAT, [1, hidden, frames]))
    if "frames" in outputs:
        g.op("Identity", [encoder], "frames")
        described.append(("frames", FLOAT, [1, hidden, frames]))
    if "encoder_length" in outputs:
        g.op("Identity", [length], "encoder_length")
        described.append(("encoder_length", INT32, [1]))
    return g.serialise(inputs, described)


def decoder_graph(layers, projection_name="decoder"):
    """The projection holds the fed token in every element; the LSTM state
    passes through unchanged."""
    g = Graph("decoder")
    token = g.op("Cast", ["targets"], to=FLOAT)
    token = g.op("Reshape", [token, g.ints([1, 1, 1])])
    g.op("Expand", [token, g.ints([1, PROJECTION, 1])], projection_name)
    g.op("Identity", ["h_in"], "h_out")
    g.op("Identity", ["c_in"], "c_out")
    state = [layers, 1, PROJECTION]
    return g.serialise([("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, state),
                        ("c_in", FLOAT, state)],
                       [(projection_name, FLOAT, [1, PROJECTION, 1]), ("h_out", FLOAT, state),
                        ("c_out", FLOAT, state)])


def joint_graph(table, hidden, top_k=True, broken=None):
    """table: per channel (first (token, prob, bin), second (token, prob, bin),
    top-K ids, top-K logits)."""
    g = Graph("joint")
    first = np.array([row[0] for row in table], dtype=F32)
    second = np.array([row[1] for row in table], dtype=F32)
    e = g.slice("encoder_step", 0, CHANNELS, 1)
    e = g.op("Reshape", [e, g.ints([1, CHANNELS])])
    a = g.op("MatMul", [e, g.const(first)])
    b = g.op("MatMul", [e, g.const(second)])
    last = g.op("Reshape", [g.slice("decoder_step", 0, 1, 1), g.ints([1, 1])])
    same = g.op("Equal", [last, g.slice(a, 0, 1, 1)])
    chosen = g.op("Where", [same, b, a])

    def field(index, name, to_int):
        value = g.op("Reshape", [g.slice(chosen, index, index + 1, 1), g.ints([1, 1, 1])])
        if broken == "two-tokens" and name == "token_id":
            value = g.op("Concat", [value, value], axis=1)
        if to_int:
            return g.op("Cast", [value], name, to=INT32)
        return g.op("Identity", [value], name)

    outputs = []
    field(0, "token_id", True)
    outputs.append(("token_id", INT32, [1, 2 if broken == "two-tokens" else 1, 1]))
    field(1, "token_prob", False)
    outputs.append(("token_prob", FLOAT, [1, 1, 1]))
    if broken != "no-duration":
        field(2, "duration", True)
        outputs.append(("duration", INT32, [1, 1, 1]))
    if top_k:
        ids = np.array([row[2] for row in table], dtype=F32)
        logits = np.array([row[3] for row in table], dtype=F32)
        id_values = g.op("MatMul", [e, g.const(ids)])
        if broken == "float-ids":
            g.op("Identity", [id_values], "top_k_ids")
            outputs.append(("top_k_ids", FLOAT, [1, TOP_K]))
        else:
            g.op("Cast", [id_values], "top_k_ids", to=INT32)
            outputs.append(("top_k_ids", INT32, [1, TOP_K]))
        if broken != "ids-only":
            g.op("MatMul", [e, g.const(logits)], "top_k_logits")
            outputs.append(("top_k_logits", FLOAT, [1, TOP_K]))
    return g.serialise([("encoder_step", FLOAT, [1, hidden, 1]), ("decoder_step", FLOAT, [1, PROJECTION, 1])],
                       outputs)


# --- Vocabularies and scripts --------------------------------------------------

V3_SPECIAL = {
    0: "<unk>", 100: "\u2581hello", 101: "\u2581wor", 102: "ld", 103: "\u2581this", 104: "\u2581is", 105: "\u2581a",
    106: "\u2581test", 107: "\u2581Don", 108: "\u2019", 109: "t", 110: "\u2581go", 111: "\u2581well",
    200: "\u2581\u0434\u0430", 506: "\u2581le", 575: "\u2581la", 120: "\u2581oui",
    7883: ".", 7956: "?", 8020: "!",
}
JA_SPECIAL = {0: "<unk>", 100: "\u3053\u3093", 101: "\u306b\u3061\u306f", 102: "\u4e16\u754c", 103: "\u3067\u3059",
              104: "\u3002", 105: "\u306d"}


# The near-miss variant: pieces of its own on channels 1 to 9, where the CTC
# tone packs hear the names Zoviva, Karelin and Tumora; this pack reads the
# same tones as "zobiva", "care lin" and "tumora". Every other channel as v3.
NEAR_MISS_PIECES = ["\u2581zo", "bi", "va", "\u2581ca", "re", "\u2581lin", "\u2581tu", "mo", "ra"]
NEAR_MISS_FIRST_ID = 300
V3_NEAR_MISS_SPECIAL = {**V3_SPECIAL, **{NEAR_MISS_FIRST_ID + i: p for i, p in enumerate(NEAR_MISS_PIECES)}}


def near_miss_script(blank, period, question, exclaim):
    table = v3_script(blank, period, question, exclaim)
    for channel in range(1, len(NEAR_MISS_PIECES) + 1):
        piece = NEAR_MISS_FIRST_ID + channel - 1
        table[channel] = ((piece, 0.9, 1), (blank, 1.0, 1), [piece, blank, blank, blank], [1.0, 0.0, 0.0, 0.0])
    return table


def ja_script(blank):
    quiet = ((blank, 1.0, 0), (blank, 1.0, 1), [blank] * TOP_K, [0.0] * TOP_K)
    rows = {1: (100, 0.9, 1), 2: (101, 0.9, 1), 3: (102, 0.8, 1), 4: (103, 0.85, 1), 5: (104, 0.95, 1)}
    table = [quiet]
    for channel in range(1, CHANNELS):
        first = rows.get(channel, (105, 0.8, 1))
        table.append((first, (blank, 1.0, 1), [first[0], blank, blank, blank], [1.0, 0.0, 0.0, 0.0]))
    return table


# --- Packs ---------------------------------------------------------------------


def split_pack(folder, joint_name, vocab_name, pieces, table, blank, hidden=1024, layers=2, top_k=True,
               decoder_name="Decoder.mlmodelc", variant=None, ladder=False):
    os.makedirs(folder, exist_ok=True)
    write_folder(os.path.join(folder, "Preprocessor.mlmodelc"),
                 [("main", preprocessor_graph(gate_on_full_length=(variant == "preprocessorFull")))])
    functions = [("main", encoder_graph(hidden=hidden, variant=variant if variant != "preprocessorFull" else None))]
    if ladder:
        functions += [("enc_5000ms", encoder_graph(501, hidden)), ("enc_15000ms", encoder_graph(MEL_FRAMES, hidden)),
                      ("enc_10000ms", encoder_graph(1001, hidden)), ("enc_ms", encoder_graph(501, hidden)),
                      ("enc_12x4ms", encoder_graph(501, hidden)), ("dec_5000ms", encoder_graph(501, hidden)),
                      ("enc_5000", encoder_graph(501, hidden))]
    write_folder(os.path.join(folder, "Encoder.mlmodelc"), functions)
    write_folder(os.path.join(folder, decoder_name), [("main", decoder_graph(layers))])
    write_folder(os.path.join(folder, joint_name), [("main", joint_graph(table, hidden, top_k))])
    write_vocabulary(os.path.join(folder, vocab_name), pieces)


# --- The bench profile -------------------------------------------------------
# The Parakeet TDT graphs of the converter (conformer_graphs.py) on seeded
# random weights, stored in half precision.

F16 = np.float16


def bench_encoder_graph(layers, mel_frames=MEL_FRAMES, extra_inputs=(), input_skip=False):
    """The plain conformer encoder of the unified bench packs: "mel"
    [1, 128, mel_frames] and "mel_length" (and `extra_inputs`, read by no
    node) -> "encoder" [1, 1024, ceil(mel_frames / 8)] and
    "encoder_length"; `input_skip` as for bench_encoder_body."""
    frames = (mel_frames + 7) // 8
    g = BenchGraph("bench_encoder", 1000 + layers)
    x = bench_encoder_body(g, "mel", layers, mel_frames=mel_frames, input_skip=input_skip)
    g.op("Transpose", [x], "encoder", perm=[0, 2, 1])
    length = int_div(g, "mel_length", 7, 8)
    g.op("Min", [length, g.const(np.array([frames], dtype=np.int32))], "encoder_length")
    return g.serialise([("mel", FLOAT, [1, N_MELS, mel_frames]), ("mel_length", INT32, [1])] + list(extra_inputs),
                       [("encoder", FLOAT, [1, WIDTH, frames]), ("encoder_length", INT32, [1])])


def bench_joint_bias():
    """The head's bias: the blank rarely wins, durations of 1 to 3 frames."""
    bias = np.zeros(8193 + 5, dtype=F32)
    bias[8192] = -4.0
    bias[8193:] = [-20, 20, 20, 20, -20]
    return bias


# Bench models allow their products in reduced precision (bfloat16 weights
# where the processor computes them); the scripted ones never do.
BENCH_CREATOR = {"tirlow.computePrecision": "reduced"}


def bench_pack(folder, layers):
    shape = Shape(layers)
    author = "Tirlow bench recogniser"
    os.makedirs(folder, exist_ok=True)
    write_folder(os.path.join(folder, "Preprocessor.mlmodelc"), [("main", preprocessor_graph(normalize=True))],
                 author=author)
    write_folder(os.path.join(folder, "Encoder.mlmodelc"),
                 [("main", tdt_encoder_graph(BenchGraph("bench_encoder", 1000 + layers), shape))],
                 author=author, creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, "Decoder.mlmodelc"), [("main", tdt_decoder_graph(BenchGraph("bench_decoder", 7), shape))],
                 author=author, creator=BENCH_CREATOR)
    joint = BenchGraph("bench_joint", 11, fixed={"joint.head.bias": bench_joint_bias()})
    write_folder(os.path.join(folder, "JointDecisionv3.mlmodelc"), [("main", tdt_joint_graph(joint, shape))],
                 author=author, creator=BENCH_CREATOR)
    write_vocabulary(os.path.join(folder, "parakeet_vocab.json"), vocabulary(8192, V3_SPECIAL))


def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], int(sys.argv[3]))
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    v3_pieces = vocabulary(8192, V3_SPECIAL)
    v3_table = v3_script(8192, 7883, 7956, 8020)
    split_pack(os.path.join(scripted, "v3"), "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3_pieces, v3_table,
               8192, ladder=True)
    for variant in ("encoderFull", "preprocessorFull", "trimmedTail"):
        split_pack(os.path.join(scripted, "v3-needs-" + variant), "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
                   v3_pieces, v3_table, 8192, variant=variant)
    split_pack(os.path.join(scripted, "v3-near-miss"), "JointDecisionv3.mlmodelc", "parakeet_vocab.json",
               vocabulary(8192, V3_NEAR_MISS_SPECIAL), near_miss_script(8192, 7883, 7956, 8020), 8192)
    small = vocabulary(1024, SMALL_SPECIAL)
    small_table = v3_script(1024, 1000, 1001, 1002)
    split_pack(os.path.join(scripted, "v2"), "JointDecision.mlmodelc", "parakeet_vocab.json", small, small_table, 1024,
               top_k=False)
    # Edge-blind variants: deaf at the ends of every window (no ladder, so
    # every window has the same 188 frames).
    split_pack(os.path.join(scripted, "v3-edge-blind"), "JointDecisionv3.mlmodelc", "parakeet_vocab.json", v3_pieces,
               v3_table, 8192, variant="edgeBlind")
    split_pack(os.path.join(scripted, "v2-edge-blind"), "JointDecision.mlmodelc", "parakeet_vocab.json", small,
               small_table, 1024, top_k=False, variant="edgeBlind")
    ja = vocabulary(3072, JA_SPECIAL, marked=False)
    split_pack(os.path.join(scripted, "tdtJa"), "Jointerv2.mlmodelc", "vocab.json", ja, ja_script(3072), 3072,
               top_k=False, decoder_name="Decoderv2.mlmodelc")
    # The fused version: the preprocessor runs the encoder; 512-wide frames,
    # one decoder layer.
    fused = os.path.join(scripted, "tdtCtc110m")
    write_folder(os.path.join(fused, "Preprocessor.mlmodelc"), [("main", fused_preprocessor_graph(512))])
    write_folder(os.path.join(fused, "Decoder.mlmodelc"), [("main", decoder_graph(1))])
    write_folder(os.path.join(fused, "JointDecision.mlmodelc"), [("main", joint_graph(small_table, 512, False))])
    write_vocabulary(os.path.join(fused, "parakeet_vocab.json"), small)

    # The recogniser pack as the hub serves it.
    # The whole hub tree is made afresh, so no older layout stays beside it.
    if os.path.exists(os.path.join(out, "hf")):
        shutil.rmtree(os.path.join(out, "hf"))
    hub = os.path.join(out, "hf", *HUB_REPOSITORY.split("/"), "resolve", "main")
    shutil.copytree(os.path.join(scripted, "v3"), hub)

    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)

    def broken_pack(name):
        folder = os.path.join(broken, name)
        shutil.copytree(os.path.join(scripted, "v3"), folder)
        return folder

    folder = broken_pack("vocabulary-missing-id")
    write_vocabulary(os.path.join(folder, "parakeet_vocab.json"), v3_pieces[:8191])
    folder = broken_pack("vocabulary-number-value")
    write_file(os.path.join(folder, "parakeet_vocab.json"), '{"0": "a", "1": 7}')
    folder = broken_pack("vocabulary-truncated")
    write_file(os.path.join(folder, "parakeet_vocab.json"), '{"0": "a", "1": "b"')
    folder = broken_pack("vocabulary-bare-number")
    write_file(os.path.join(folder, "parakeet_vocab.json"), "5")
    folder = broken_pack("vocabulary-missing")
    os.remove(os.path.join(folder, "parakeet_vocab.json"))
    folder = broken_pack("joint-missing")
    shutil.rmtree(os.path.join(folder, "JointDecisionv3.mlmodelc"))
    folder = broken_pack("ctchead-broken")
    write_folder(os.path.join(folder, "CtcHead.mlmodelc"), [("main", decoder_graph(2))])
    write_file(os.path.join(folder, "CtcHead.mlmodelc", "coremldata.bin"), '{"formatVersion": 1, "functions": [')
    folder = broken_pack("ctchead-present")
    write_folder(os.path.join(folder, "CtcHead.mlmodelc"), [("main", decoder_graph(2))])
    folder = broken_pack("encoder-no-length")
    write_folder(os.path.join(folder, "Encoder.mlmodelc"), [("main", encoder_graph(outputs=("encoder",)))])
    folder = broken_pack("encoder-no-output")
    write_folder(os.path.join(folder, "Encoder.mlmodelc"), [("main", encoder_graph(outputs=("frames", "encoder_length")))])
    folder = broken_pack("encoder-extra-input")
    write_folder(os.path.join(folder, "Encoder.mlmodelc"), [("main", encoder_graph(extra_input="speaker"))])
    folder = broken_pack("encoder-wrong-width")
    write_folder(os.path.join(folder, "Encoder.mlmodelc"), [("main", encoder_graph(hidden=512))])
    folder = broken_pack("decoder-no-projection")
    write_folder(os.path.join(folder, "Decoder.mlmodelc"), [("main", decoder_graph(2, "projection"))])
    for name in ("two-tokens", "no-duration", "ids-only", "float-ids"):
        folder = broken_pack("joint-" + name)
        write_folder(os.path.join(folder, "JointDecisionv3.mlmodelc"), [("main", joint_graph(v3_table, 1024, True, name))])
    folder = broken_pack("joint-bin-out-of-range")
    bad = [list(row) for row in v3_table]
    bad[1] = ((100, 0.95, 5), bad[1][1], bad[1][2], bad[1][3])
    write_folder(os.path.join(folder, "JointDecisionv3.mlmodelc"), [("main", joint_graph(bad, 1024, True))])
    folder = broken_pack("ladder-function-fails")
    write_folder(os.path.join(folder, "Encoder.mlmodelc"),
                 [("main", encoder_graph()), ("enc_5000ms", encoder_graph(501)), ("enc_10000ms", encoder_graph(1001))])
    # The 10 s function's graph is cut short: it fails to load, the others load.
    path = os.path.join(folder, "Encoder.mlmodelc", "weights", "enc_10000ms.onnx")
    with open(path, "rb") as f:
        data = f.read()
    write_file(path, data[: len(data) // 3])

    # Written last: the build takes it as the sign that every pack is there.
    write_file(os.path.join(out, "tones.json"),
               json.dumps({"symbolFrequencies": symbol_frequencies(), "symbolBands": SYMBOL_BANDS,
                           "threshold": THRESHOLD, "poison": POISON, "edgeBlindFrames": EDGE_BLIND}, sort_keys=True))


if __name__ == "__main__":
    main()
