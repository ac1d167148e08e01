#!/usr/bin/python3
"""The bench profile of the Nemotron English streaming recogniser: real
widths, seeded random weights, made at benchmark time into the build tree
(never by the build, never committed). Called through
make_nemotron_models.py --bench OUTPUT_DIR CHUNK_MS [float] (English) and
make_nemotron_models.py --bench-multilingual OUTPUT_DIR [split-only].

The encoder: 8x convolutional subsampling of the pre-encode cache and the
chunk, 24 conformer layers of 1024 (8 heads, feed-forward 4096, kernel 9)
that read and write the channel cache (70 frames) and the time cache (8
frames), "encoded" [1, 1024, T] and "encoder_proj" [1, T, 640]. Its linear
weights are int8 with dynamic quantization as exporters write it
(DynamicQuantizeLinear, MatMulInteger, the scales multiplied back), or
half-precision floats with "float". The prediction network is a 2 x 640
LSTM; the joint maps 1024 + 640 to 1,025 classes (13,088 for the
multilingual folder), its blank biased so that blank wins about half of the
attempts. Fused and bare forms are both written; the multilingual folder
adds the arg-max, projection and batched forms and the split pieces.
make_nemotron_models.py --bench-multilingual-variant OUTPUT_DIR CHUNK_MS
writes the multilingual variant, whose joint forms are one network fed
either "encoded" or the encoder's "encoder_proj", and whose blank follows
the frame's loudness (variant_joint).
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
from make_asr_models import BENCH_CREATOR, BenchGraph, conformer_layer
from tone_script import (F32, FLOAT, INT32, N_MELS, OPSET, SMALL_SPECIAL, vocabulary, write_file, write_folder,
                         write_vocabulary)

PRODUCER = "tirlow-nemotron-models"
AUTHOR = "Tirlow bench Nemotron recogniser"
WIDTH = 1024
LAYERS = 24
HEADS = 8
FF = 4096
KERNEL = 9
CACHED = 70
PROJ = 640
HIDDEN = 640
PRED_LAYERS = 2
VOCAB = 1024
BLANK = 1024
CLASSES = VOCAB + 1
PRE = 9
SUB_CHANNELS = 256
ML_CACHED = 56
ML_PROMPTS = 128
ML_VOCAB = 13087
ML_CLASSES = ML_VOCAB + 1
BATCH_K = 8
# Written into the variant folder; the benchmarks make the folder again when
# theirs holds another (bench/NemotronMultilingualBenchSupport.h).
VARIANT_REVISION = "2"
CHANNEL_SHAPE = [1, LAYERS, CACHED, WIDTH]
TIME_SHAPE = [1, LAYERS, WIDTH, KERNEL - 1]
STATE = [PRED_LAYERS, 1, HIDDEN]


class QuantizedGraph(BenchGraph):
    """Linear layers on uint8 weights (per-tensor scale, zero point 128) and
    activations quantized at run time."""

    def linear(self, x, n_in, n_out, name=None, bias=True):
        w = self.rng.standard_normal((n_in, n_out), dtype=np.float32) * np.float32(1.0 / np.sqrt(n_in))
        scale = F32(np.abs(w).max() / 127.0)
        wq = np.clip(np.rint(w / scale) + 128, 0, 255).astype(np.uint8)
        xq, xs, xz = self.fresh("xq"), self.fresh("xs"), self.fresh("xz")
        self.nodes.append(helper.make_node("DynamicQuantizeLinear", [x], [xq, xs, xz]))
        acc = self.op("MatMulInteger", [xq, self.const(wq), xz, self.const(np.uint8(128))])
        y = self.op("Mul", [self.op("Cast", [acc], to=FLOAT), self.op("Mul", [xs, self.const(np.array(scale))])])
        return self.op("Add", [y, self.weight((n_out,), 0.02)])


def serialise_lean(g, inputs, outputs):
    """The bytes of g.serialise(inputs, outputs), with the weights held at
    most twice on the way instead of four times: the float encoder's 1.2 GB
    of weights took 4.7 GB. Lets go of g's weights."""
    def value(entry):
        name, kind, shape = entry
        return helper.make_tensor_value_info(name, kind, shape)
    graph = helper.make_graph(g.nodes, g.name, [value(i) for i in inputs], [value(o) for o in outputs],
                              g.initializers)
    g.initializers = []
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                              producer_name=g.producer)
    del graph
    return model.SerializeToString(deterministic=True)


def conv_out(length):
    return (length + 2 - 3) // 2 + 1


def subsampled(g, mel, total, frames):
    """mel [1, 128, total] -> [1, frames, 1024]: 8x convolutional
    subsampling, the frames of the pre-encode cache dropped (they were heard
    in the chunk before)."""
    x = g.op("Unsqueeze", [g.op("Transpose", [mel], perm=[0, 2, 1]), g.ints([1])])
    x = g.op("Relu", [g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                             kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
    for _ in range(2):
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                 group=SUB_CHANNELS, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, SUB_CHANNELS, 1, 1), 1 / 16.0), g.weight((SUB_CHANNELS,), 0.02)],
                 kernel_shape=[1, 1])
        x = g.op("Relu", [x])
    n = conv_out(conv_out(conv_out(total)))
    bins = conv_out(conv_out(conv_out(N_MELS)))
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.ints([1, n, SUB_CHANNELS * bins])])
    x = g.linear(x, SUB_CHANNELS * bins, WIDTH)
    return g.slice(x, n - frames, n, 1)


def conformer_stack(g, x, frames, layers, cached):
    """`layers` cache-aware conformer layers on x [1, frames, 1024], reading
    "cache_channel" [1, layers, cached, 1024], "cache_time" [1, layers, 1024,
    8] and "cache_len", writing "cache_channel_out" and "cache_time_out"."""
    valid = g.op("Cast", ["cache_len"], to=FLOAT)
    first_valid = g.op("Sub", [g.const(np.array([cached - 0.5], dtype=F32)), valid])
    keep = g.op("Cast", [g.op("Greater", [g.const(np.arange(cached, dtype=F32)), first_valid])], to=FLOAT)
    cached_mask = g.op("Mul", [g.op("Sub", [keep, g.const(np.array(1, dtype=F32))]), g.const(np.array(10000, dtype=F32))])
    mask = g.op("Concat", [cached_mask, g.const(np.zeros(frames, dtype=F32))], axis=0)
    mask = g.op("Reshape", [mask, g.ints([1, 1, 1, cached + frames])])
    channels, times = [], []
    for layer in range(layers):
        channel = g.op("Reshape", [g.slice("cache_channel", layer, layer + 1, 1), g.ints([1, cached, WIDTH])])
        time = g.op("Reshape", [g.slice("cache_time", layer, layer + 1, 1), g.ints([1, WIDTH, KERNEL - 1])])
        x, new_channel, new_time = conformer_layer(
            g, x, frames, width=WIDTH, heads=HEADS, ff=FF, kernel=KERNEL,
            cache={"channel": channel, "cached": cached, "mask": mask, "time": time, "commit": frames})
        channels.append(g.op("Unsqueeze", [new_channel, g.ints([1])]))
        times.append(g.op("Unsqueeze", [new_time, g.ints([1])]))
    g.op("Concat", channels, "cache_channel_out", axis=1)
    g.op("Concat", times, "cache_time_out", axis=1)
    return x


def cache_shapes(layers, cached):
    return [1, layers, cached, WIDTH], [1, layers, WIDTH, KERNEL - 1]


def encoder_graph(chunk_mel, quantized, cached=CACHED, prompts=False, joint=None):
    """The whole encoder: "encoded" [1, 1024, T], "encoder_proj" [1, T, 640];
    with `prompts` a prompt embedding ("prompt_id") conditions the output.
    With `joint` (variant_joint's weights) the last channel of "encoded" is
    the frame's loudness and "encoder_proj" is that joint's own encoder
    projection of "encoded", as the projection-fed joints expect."""
    g = (QuantizedGraph if quantized else BenchGraph)("nemotron_bench_encoder", 4100)
    g.producer = PRODUCER
    total = chunk_mel + PRE
    frames = chunk_mel // 8
    x = conformer_stack(g, subsampled(g, "mel", total, frames), frames, LAYERS, cached)
    if prompts:
        x = prompt_conditioning(g, x)
    if joint:
        x = g.op("Concat", [g.slice(x, 0, LOUDNESS_CHANNEL, 2), frame_loudness(g, "mel", chunk_mel)], axis=2)
    g.op("Transpose", [x], "encoded", perm=[0, 2, 1])
    if joint:
        g.op("Add", [g.op("MatMul", [x, g.half(joint["w_enc"])]), g.half(joint["b_enc"])], "encoder_proj")
    else:
        g.op("Identity", [g.linear(x, WIDTH, PROJ)], "encoder_proj")
    length = g.op("Add", ["cache_len", g.const(np.array([frames], dtype=np.int32))])
    g.op("Min", [length, g.const(np.array([cached], dtype=np.int32))], "cache_len_out")
    channel_shape, time_shape = cache_shapes(LAYERS, cached)
    inputs = [("mel", FLOAT, [1, N_MELS, total]), ("mel_length", INT32, [1]), ("cache_channel", FLOAT, channel_shape),
              ("cache_time", FLOAT, time_shape), ("cache_len", INT32, [1])]
    if prompts:
        inputs.append(("prompt_id", INT32, [1]))
    return serialise_lean(
        g, inputs,
        [("encoded", FLOAT, [1, WIDTH, frames]), ("encoder_proj", FLOAT, [1, frames, PROJ]),
         ("cache_channel_out", FLOAT, channel_shape), ("cache_time_out", FLOAT, time_shape),
         ("cache_len_out", INT32, [1])])


def prompt_conditioning(g, x):
    index = g.op("Cast", [g.op("Reshape", ["prompt_id", g.ints([1])])], to=TensorProto.INT64)
    embedding = g.op("Gather", [g.weight((ML_PROMPTS, WIDTH), 0.1), index])      # [1, 1024]
    return g.layer_norm(g.op("Add", [x, g.op("Reshape", [embedding, g.ints([1, 1, WIDTH])])]), WIDTH)


def split_graphs(chunk_mel, cached):
    """The frontend and the bodies of layers 0-11 and 12-23 (the upper with
    the prompt and the output)."""
    total = chunk_mel + PRE
    frames = chunk_mel // 8
    half = LAYERS // 2
    channel_shape, time_shape = cache_shapes(half, cached)
    g = BenchGraph("nemotron_bench_encoder_frontend", 4100)
    g.producer = PRODUCER
    g.op("Identity", [subsampled(g, "mel", total, frames)], "pre_encoded")
    g.op("Identity", [g.const(np.array([frames], dtype=np.int32))], "pre_encoded_length")
    frontend = g.serialise([("mel", FLOAT, [1, N_MELS, total]), ("mel_length", INT32, [1])],
                           [("pre_encoded", FLOAT, [1, frames, WIDTH]), ("pre_encoded_length", INT32, [1])])
    caches = [("cache_channel", FLOAT, channel_shape), ("cache_time", FLOAT, time_shape), ("cache_len", INT32, [1])]
    cache_out = [("cache_channel_out", FLOAT, channel_shape), ("cache_time_out", FLOAT, time_shape)]
    g = BenchGraph("nemotron_bench_encoder_body_0_11", 4101)
    g.producer = PRODUCER
    g.op("Identity", [conformer_stack(g, "pre_encoded", frames, half, cached)], "hidden")
    lower = g.serialise([("pre_encoded", FLOAT, [1, frames, WIDTH]), ("pre_encoded_length", INT32, [1])] + caches,
                        [("hidden", FLOAT, [1, frames, WIDTH])] + cache_out)
    g = BenchGraph("nemotron_bench_encoder_body_12_23", 4102)
    g.producer = PRODUCER
    x = prompt_conditioning(g, conformer_stack(g, "hidden", frames, half, cached))
    g.op("Transpose", [x], "encoded", perm=[0, 2, 1])
    g.op("Identity", ["pre_encoded_length"], "encoded_length")
    length = g.op("Add", ["cache_len", g.const(np.array([frames], dtype=np.int32))])
    g.op("Min", [length, g.const(np.array([cached], dtype=np.int32))], "cache_len_out")
    upper = g.serialise([("hidden", FLOAT, [1, frames, WIDTH]), ("pre_encoded_length", INT32, [1])] + caches +
                        [("prompt_id", INT32, [1])],
                        [("encoded", FLOAT, [1, WIDTH, frames]), ("encoded_length", INT32, [1])] + cache_out +
                        [("cache_len_out", INT32, [1])])
    return frontend, lower, upper


def prediction_nodes(g, classes=CLASSES):
    """The 2 x 640 LSTM on "token": ([1, 640, 1] output, h, c)."""
    g.rng = np.random.default_rng(4200)
    index = g.op("Cast", [g.op("Reshape", ["token", g.ints([1, 1])])], to=TensorProto.INT64)
    x = g.op("Gather", [g.weight((classes, HIDDEN), 0.5), index])     # [1, 1, 640]: sequence, batch, width
    hs, cs = [], []
    scale = 1 / np.sqrt(HIDDEN)
    for layer in range(PRED_LAYERS):
        h0 = g.slice("h_in", layer, layer + 1, 0)
        c0 = g.slice("c_in", layer, layer + 1, 0)
        y, h, c = g.fresh("y"), g.fresh("yh"), g.fresh("yc")
        g.nodes.append(helper.make_node(
            "LSTM", [x, g.weight((1, 4 * HIDDEN, HIDDEN), scale), g.weight((1, 4 * HIDDEN, HIDDEN), scale),
                     g.weight((1, 8 * HIDDEN), 0.02), "", h0, c0], [y, h, c], hidden_size=HIDDEN))
        x = g.op("Reshape", [y, g.ints([1, 1, HIDDEN])])
        hs.append(h)
        cs.append(c)
    out = g.op("Reshape", [x, g.ints([1, HIDDEN, 1])])
    return out, g.op("Concat", hs, axis=0), g.op("Concat", cs, axis=0)


def blank_bias(w_enc, b_enc, w_dec, b_dec, w_out, enc_width):
    """The blank bias that makes blank win about half of the attempts."""
    rng = np.random.default_rng(4300)
    e = rng.standard_normal((2000, enc_width)).astype(F32)
    d = rng.uniform(-0.5, 0.5, (2000, HIDDEN)).astype(F32)
    h = np.maximum(e @ w_enc + b_enc + d @ w_dec + b_dec, 0)
    logits = h @ w_out
    blank = w_out.shape[1] - 1
    others = np.delete(logits, [blank], axis=1).max(axis=1)
    return float(np.median(others - logits[:, blank]))


def joint_nodes(g, encoder, decoder, classes=CLASSES, enc_width=WIDTH, rows=1):
    """[1, rows, 1, classes] logits of `rows` encoder frames (each enc_width
    wide: the encoder's 1024 or the projection's 640) and one decoder
    column; the last class is the blank."""
    g.rng = np.random.default_rng(4400)

    def draw(shape, scale):
        return (g.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)).astype(np.float16)

    w_enc, b_enc = draw((enc_width, HIDDEN), 1 / np.sqrt(enc_width)), draw((HIDDEN,), 0.02)
    w_dec, b_dec = draw((HIDDEN, HIDDEN), 1 / np.sqrt(HIDDEN)), draw((HIDDEN,), 0.02)
    w_out = draw((HIDDEN, classes), 1 / np.sqrt(HIDDEN))
    bias = np.zeros(classes, dtype=F32)
    bias[classes - 1] = blank_bias(*[a.astype(F32) for a in (w_enc, b_enc, w_dec, b_dec, w_out)], enc_width)
    enc = g.op("Reshape", [encoder, g.ints([rows, enc_width])])
    dec = g.op("Reshape", [decoder, g.ints([1, HIDDEN])])
    h = g.op("Add", [g.op("Add", [g.op("MatMul", [enc, g.half(w_enc)]), g.half(b_enc)]),
                     g.op("Add", [g.op("MatMul", [dec, g.half(w_dec)]), g.half(b_dec)])])
    logits = g.op("Add", [g.op("MatMul", [g.op("Relu", [h]), g.half(w_out)]), g.half(bias)])
    return g.op("Reshape", [logits, g.ints([1, rows, 1, classes])])


# The variant's joint is one network in every form: B1, B2 and the bare
# joint apply its encoder projection to an "encoded" frame, the encoder
# computes that projection once per chunk into "encoder_proj", and B3 and
# the batched joint start from it. So the per-frame and the speculative
# routes choose the same tokens on the same audio, as the real model's do.
# Random weights alone make the joint emit on nearly every frame, loud or
# silent. To give a recording a known share of blank frames, the last
# channel of "encoded" carries the frame's loudness (its loudest mel band,
# averaged over the frame's 8 mel frames: about -16.6 in silence, -3 to 0
# at the peaks of the bench's voiced bursts) and one hidden unit of the
# joint, relu(QUIET_BELOW - loudness), lifts the blank logit by QUIET_GAIN
# per unit. Frames below about -3 are blank; louder ones decide as the
# random weights have it, nearly always a token. On the bench's recording
# (40 % of each second voiced) that leaves about 70 % of the frames blank.
LOUDNESS_CHANNEL = WIDTH - 1
QUIET_UNIT = 0
QUIET_BELOW = -2.75
QUIET_GAIN = 4.0


def frame_loudness(g, mel, chunk_mel):
    """[1, T, 1]: per encoder frame of the chunk (past the pre-encode cache)
    the loudest band's log-mel, averaged over its 8 mel frames."""
    chunk = g.slice(mel, PRE, PRE + chunk_mel, 2)
    loudest = g.op("ReduceMax", [chunk], axes=[1], keepdims=0)
    grouped = g.op("Reshape", [loudest, g.ints([1, chunk_mel // 8, 8])])
    return g.op("ReduceMean", [grouped], axes=[2], keepdims=1)


def variant_joint(classes):
    """The variant joint's weights, drawn as joint_nodes draws those of the
    1024-wide joint, with the quiet unit wired in."""
    rng = np.random.default_rng(4400)

    def draw(shape, scale):
        return (rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)).astype(np.float16)

    w_enc, b_enc = draw((WIDTH, HIDDEN), 1 / np.sqrt(WIDTH)), draw((HIDDEN,), 0.02)
    w_dec, b_dec = draw((HIDDEN, HIDDEN), 1 / np.sqrt(HIDDEN)), draw((HIDDEN,), 0.02)
    w_out = draw((HIDDEN, classes), 1 / np.sqrt(HIDDEN))
    blank = classes - 1
    w_enc[LOUDNESS_CHANNEL, :] = 0
    w_enc[:, QUIET_UNIT] = 0
    w_enc[LOUDNESS_CHANNEL, QUIET_UNIT] = -1
    b_enc[QUIET_UNIT] = QUIET_BELOW
    w_dec[:, QUIET_UNIT] = 0
    b_dec[QUIET_UNIT] = 0
    w_out[QUIET_UNIT, :] = 0
    w_out[QUIET_UNIT, blank] = QUIET_GAIN
    bias = np.zeros(classes, dtype=F32)
    bias[blank] = blank_bias(*[a.astype(F32) for a in (w_enc, b_enc, w_dec, b_dec, w_out)], WIDTH)
    return {"w_enc": w_enc, "b_enc": b_enc, "w_dec": w_dec, "b_dec": b_dec, "w_out": w_out, "bias": bias}


def variant_joint_nodes(g, joint, frames, decoder, projected, rows=1):
    """[1, rows, 1, classes] logits of the variant joint: `frames` are
    "encoded" frames [1, 1024, 1] or, `projected`, rows of "encoder_proj"
    [1, rows, 640]."""
    classes = joint["w_out"].shape[1]
    if projected:
        enc = g.op("Reshape", [frames, g.ints([rows, PROJ])])
    else:
        enc = g.op("Add", [g.op("MatMul", [g.op("Reshape", [frames, g.ints([rows, WIDTH])]), g.half(joint["w_enc"])]),
                           g.half(joint["b_enc"])])
    dec = g.op("Reshape", [decoder, g.ints([1, HIDDEN])])
    h = g.op("Add", [enc, g.op("Add", [g.op("MatMul", [dec, g.half(joint["w_dec"])]), g.half(joint["b_dec"])])])
    logits = g.op("Add", [g.op("MatMul", [g.op("Relu", [h]), g.half(joint["w_out"])]), g.half(joint["bias"])])
    return g.op("Reshape", [logits, g.ints([1, rows, 1, classes])])


DECODER_INPUTS = [("token", INT32, [1, 1]), ("token_length", INT32, [1]), ("h_in", FLOAT, STATE),
                  ("c_in", FLOAT, STATE)]
STATE_OUTPUTS = [("h_out", FLOAT, STATE), ("c_out", FLOAT, STATE)]


def new_graph(name):
    g = BenchGraph(name, 0)
    g.producer = PRODUCER
    return g


def decoder_graph(classes):
    g = new_graph("nemotron_bench_decoder")
    out, h, c = prediction_nodes(g, classes)
    for name, value in (("decoder_out", out), ("h_out", h), ("c_out", c)):
        g.op("Identity", [value], name)
    return g.serialise(DECODER_INPUTS, [("decoder_out", FLOAT, [1, HIDDEN, 1])] + STATE_OUTPUTS)


def joint_graph(classes, joint=None):
    g = new_graph("nemotron_bench_joint")
    logits = (variant_joint_nodes(g, joint, "encoder", "decoder", False) if joint else
              joint_nodes(g, "encoder", "decoder", classes))
    g.op("Identity", [logits], "logits")
    return g.serialise([("encoder", FLOAT, [1, WIDTH, 1]), ("decoder", FLOAT, [1, HIDDEN, 1])],
                       [("logits", FLOAT, [1, 1, 1, classes])])


def fused_graph(classes, kind="b1", joint=None):
    """b1: logits on the encoder step; b2: the arg-max token on it; b3:
    logits on the projection step [1, 1, 640]. With `joint`, the variant
    joint's logits."""
    g = new_graph("nemotron_bench_decoder_joint_" + kind)
    out, h, c = prediction_nodes(g, classes)
    step = ("encoder_proj", FLOAT, [1, 1, PROJ]) if kind == "b3" else ("encoder", FLOAT, [1, WIDTH, 1])
    if joint:
        logits = variant_joint_nodes(g, joint, step[0], out, kind == "b3")
    else:
        logits = joint_nodes(g, step[0], out, classes, PROJ if kind == "b3" else WIDTH)
    if kind == "b2":
        best = g.op("ArgMax", [g.op("Reshape", [logits, g.ints([1, classes])])], axis=1, keepdims=1)
        g.op("Cast", [best], "token_id", to=INT32)
        head = [("token_id", INT32, [1, 1])]
    else:
        g.op("Identity", [logits], "logits")
        head = [("logits", FLOAT, [1, 1, 1, classes])]
    g.op("Identity", [h], "h_out")
    g.op("Identity", [c], "c_out")
    return g.serialise(DECODER_INPUTS + [step], head + STATE_OUTPUTS)


def batched_joint_graph(classes, k=BATCH_K, joint=None):
    g = new_graph("nemotron_bench_joint_noencproj_batched")
    logits = (variant_joint_nodes(g, joint, "encoder_proj", "decoder", True, k) if joint else
              joint_nodes(g, "encoder_proj", "decoder", classes, PROJ, k))
    g.op("Identity", [logits], "logits")
    return g.serialise([("encoder_proj", FLOAT, [1, k, PROJ]), ("decoder", FLOAT, [1, HIDDEN, 1])],
                       [("logits", FLOAT, [1, k, 1, classes])])


def metadata(chunk_ms, vocab, channel_shape, time_shape):
    chunk_mel = chunk_ms // 10
    return {"sample_rate": 16000, "mel_features": N_MELS, "chunk_mel_frames": chunk_mel, "chunk_ms": chunk_ms,
            "pre_encode_cache": PRE, "total_mel_frames": chunk_mel + PRE, "vocab_size": vocab, "blank_idx": vocab,
            "encoder_dim": WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": PRED_LAYERS,
            "cache_channel_shape": channel_shape, "cache_time_shape": time_shape}


def write(folder, name, graph):
    write_folder(os.path.join(folder, name + ".mlmodelc"), [("main", graph)], author=AUTHOR, creator=BENCH_CREATOR)


def bench_folder(folder, chunk_ms, as_float=False):
    """The English folder of one chunk size, int8 or float."""
    chunk_mel = chunk_ms // 10
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write(folder, "decoder", decoder_graph(CLASSES))
    write(folder, "joint", joint_graph(CLASSES))
    write(folder, "decoder_joint", fused_graph(CLASSES))
    write_vocabulary(os.path.join(folder, "tokenizer.json"), vocabulary(VOCAB, SMALL_SPECIAL))
    write(folder, os.path.join("encoder", "encoder_int8"), encoder_graph(chunk_mel, not as_float))
    # Written last: the bench takes it as the sign that the folder is whole.
    write_file(os.path.join(folder, "metadata.json"),
               json.dumps(metadata(chunk_ms, VOCAB, CHANNEL_SHAPE, TIME_SHAPE), sort_keys=True))


def multilingual_bench_folder(folder, single=True):
    """The multilingual folder at 2240 ms (the chunk of the split pieces):
    every step network over 13,088 classes (bare pair, B1, B2, B3, the
    batched joint with K 8), the split pieces of 12 + 12 layers in
    encoder-split/2240ms/ and, with `single`, the whole encoder with its
    projection."""
    chunk_ms = 2240
    chunk_mel = chunk_ms // 10
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write(folder, "decoder", decoder_graph(ML_CLASSES))
    write(folder, "joint", joint_graph(ML_CLASSES))
    write(folder, "decoder_joint", fused_graph(ML_CLASSES, "b1"))
    write(folder, "decoder_joint_argmax", fused_graph(ML_CLASSES, "b2"))
    write(folder, "decoder_joint_noencproj", fused_graph(ML_CLASSES, "b3"))
    write(folder, "joint_noencproj_batched", batched_joint_graph(ML_CLASSES))
    special = dict(SMALL_SPECIAL)
    special.update({13000 + i: "<%s>" % code for i, code in enumerate(["en", "de", "fr", "es"])})
    write_vocabulary(os.path.join(folder, "tokenizer.json"), vocabulary(ML_VOCAB, special))
    split = os.path.join(folder, "encoder-split", "2240ms")
    for name, graph in zip(("encoder_frontend", "encoder_body_0_11", "encoder_body_12_23"),
                           split_graphs(chunk_mel, ML_CACHED)):
        write(split, name, graph)
    if single:
        write(folder, "encoder", encoder_graph(chunk_mel, False, ML_CACHED, prompts=True))
    channel_shape, time_shape = cache_shapes(LAYERS, ML_CACHED)
    meta = metadata(chunk_ms, ML_VOCAB, channel_shape, time_shape)
    meta.update({"num_prompts": ML_PROMPTS, "default_prompt_id": 101,
                 "prompt_dictionary": {"auto": 101, "en": 0, "de": 1, "fr": 2, "es": 3},
                 "lang_tag_token_ids": [13000, 13001, 13002, 13003]})
    write_file(os.path.join(folder, "metadata.json"), json.dumps(meta, sort_keys=True))


def multilingual_variant_bench_folder(folder, chunk_ms):
    """A multilingual variant folder as the repository ships one (the single
    encoder with its projection, the bare pair, B1, B2, B3 and the batched
    joint over 13,088 classes) at any chunk size, for the shared preload and
    the decoding benchmarks: every joint form is variant_joint."""
    chunk_mel = chunk_ms // 10
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    joint = variant_joint(ML_CLASSES)
    write(folder, "decoder", decoder_graph(ML_CLASSES))
    write(folder, "joint", joint_graph(ML_CLASSES, joint))
    write(folder, "decoder_joint", fused_graph(ML_CLASSES, "b1", joint))
    write(folder, "decoder_joint_argmax", fused_graph(ML_CLASSES, "b2", joint))
    write(folder, "decoder_joint_noencproj", fused_graph(ML_CLASSES, "b3", joint))
    write(folder, "joint_noencproj_batched", batched_joint_graph(ML_CLASSES, joint=joint))
    special = dict(SMALL_SPECIAL)
    special.update({13000 + i: "<%s>" % code for i, code in enumerate(["en", "de", "fr", "es"])})
    write_vocabulary(os.path.join(folder, "tokenizer.json"), vocabulary(ML_VOCAB, special))
    write(folder, "encoder", encoder_graph(chunk_mel, False, ML_CACHED, prompts=True, joint=joint))
    # The bench makes the folder again when this differs from what it asks.
    write_file(os.path.join(folder, "revision"), VARIANT_REVISION)
    channel_shape, time_shape = cache_shapes(LAYERS, ML_CACHED)
    meta = metadata(chunk_ms, ML_VOCAB, channel_shape, time_shape)
    meta.update({"num_prompts": ML_PROMPTS, "default_prompt_id": 101,
                 "prompt_dictionary": {"auto": 101, "en": 0, "de": 1, "fr": 2, "es": 3},
                 "lang_tag_token_ids": [13000, 13001, 13002, 13003]})
    # Written last: the bench takes it as the sign that the folder is whole.
    write_file(os.path.join(folder, "metadata.json"), json.dumps(meta, sort_keys=True))
