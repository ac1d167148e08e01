#!/usr/bin/python3
"""The bench profile of the Nemotron English streaming recogniser: real
widths, seeded random weights, made at benchmark time into the build tree
(never by the build, never committed). Called through
make_nemotron_models.py --bench OUTPUT_DIR CHUNK_MS [float].

The encoder: 8x convolutional subsampling of the pre-encode cache and the
chunk, 24 conformer layers of 1024 (8 heads, feed-forward 4096, kernel 9)
that read and write the channel cache (70 frames) and the time cache (8
frames), "encoded" [1, 1024, T] and "encoder_proj" [1, T, 640]. Its linear
weights are int8 with dynamic quantization as exporters write it
(DynamicQuantizeLinear, MatMulInteger, the scales multiplied back), or
half-precision floats with "float". The prediction network is a 2 x 640
LSTM; the joint maps 1024 + 640 to 1,025 classes, its blank biased so that
about one token comes per frame. Fused and bare forms are both written.
"""

import json
import os
import shutil

import numpy as np
from onnx import TensorProto, helper

from make_asr_models import BENCH_CREATOR, BenchGraph, conformer_layer
from tone_script import F32, FLOAT, INT32, N_MELS, SMALL_SPECIAL, vocabulary, write_file, write_folder, write_vocabulary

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
CHANNEL_SHAPE = [1, LAYERS, CACHED, WIDTH]
TIME_SHAPE = [1, LAYERS, WIDTH, KERNEL - 1]
STATE = [PRED_LAYERS, 1, HIDDEN]


class QuantizedGraph(BenchGraph):
    """Linear layers on uint8 weights (per-tensor scale, zero point 128) and
    activations quantized at run time."""

    def linear(self, x, n_in, n_out):
        w = self.rng.standard_normal((n_in, n_out), dtype=np.float32) * np.float32(1.0 / np.sqrt(n_in))
        scale = F32(np.abs(w).max() / 127.0)
        wq = np.clip(np.rint(w / scale) + 128, 0, 255).astype(np.uint8)
        xq, xs, xz = self.fresh("xq"), self.fresh("xs"), self.fresh("xz")
        self.nodes.append(helper.make_node("DynamicQuantizeLinear", [x], [xq, xs, xz]))
        acc = self.op("MatMulInteger", [xq, self.const(wq), xz, self.const(np.uint8(128))])
        y = self.op("Mul", [self.op("Cast", [acc], to=FLOAT), self.op("Mul", [xs, self.const(np.array(scale))])])
        return self.op("Add", [y, self.weight((n_out,), 0.02)])


def conv_out(length):
    return (length + 2 - 3) // 2 + 1


def encoder_graph(chunk_mel, quantized):
    g = (QuantizedGraph if quantized else BenchGraph)("nemotron_bench_encoder", 4100)
    g.producer = PRODUCER
    total = chunk_mel + PRE
    frames = chunk_mel // 8
    x = g.op("Unsqueeze", [g.op("Transpose", ["mel"], perm=[0, 2, 1]), g.ints([1])])
    x = g.op("Relu", [g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                             kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
    for _ in range(2):
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                 group=SUB_CHANNELS, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, SUB_CHANNELS, 1, 1), 1 / 16.0), g.weight((SUB_CHANNELS,), 0.02)],
                 kernel_shape=[1, 1])
        x = g.op("Relu", [x])
    subsampled = conv_out(conv_out(conv_out(total)))
    bins = conv_out(conv_out(conv_out(N_MELS)))
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.ints([1, subsampled, SUB_CHANNELS * bins])])
    x = g.linear(x, SUB_CHANNELS * bins, WIDTH)
    # The frames of the pre-encode cache were heard in the chunk before.
    x = g.slice(x, subsampled - frames, subsampled, 1)

    # Cached frames count from the end of the cache.
    valid = g.op("Cast", ["cache_len"], to=FLOAT)
    first_valid = g.op("Sub", [g.const(np.array([CACHED - 0.5], dtype=F32)), valid])
    keep = g.op("Cast", [g.op("Greater", [g.const(np.arange(CACHED, dtype=F32)), first_valid])], to=FLOAT)
    cached_mask = g.op("Mul", [g.op("Sub", [keep, g.const(np.array(1, dtype=F32))]), g.const(np.array(10000, dtype=F32))])
    mask = g.op("Concat", [cached_mask, g.const(np.zeros(frames, dtype=F32))], axis=0)
    mask = g.op("Reshape", [mask, g.ints([1, 1, 1, CACHED + frames])])
    channels, times = [], []
    for layer in range(LAYERS):
        channel = g.op("Reshape", [g.slice("cache_channel", layer, layer + 1, 1), g.ints([1, CACHED, WIDTH])])
        time = g.op("Reshape", [g.slice("cache_time", layer, layer + 1, 1), g.ints([1, WIDTH, KERNEL - 1])])
        x, new_channel, new_time = conformer_layer(
            g, x, frames, width=WIDTH, heads=HEADS, ff=FF, kernel=KERNEL,
            cache={"channel": channel, "cached": CACHED, "mask": mask, "time": time, "commit": frames})
        channels.append(g.op("Unsqueeze", [new_channel, g.ints([1])]))
        times.append(g.op("Unsqueeze", [new_time, g.ints([1])]))
    g.op("Concat", channels, "cache_channel_out", axis=1)
    g.op("Concat", times, "cache_time_out", axis=1)
    g.op("Transpose", [x], "encoded", perm=[0, 2, 1])
    g.op("Identity", [g.linear(x, WIDTH, PROJ)], "encoder_proj")
    length = g.op("Add", ["cache_len", g.const(np.array([frames], dtype=np.int32))])
    g.op("Min", [length, g.const(np.array([CACHED], dtype=np.int32))], "cache_len_out")
    return g.serialise(
        [("mel", FLOAT, [1, N_MELS, total]), ("mel_length", INT32, [1]), ("cache_channel", FLOAT, CHANNEL_SHAPE),
         ("cache_time", FLOAT, TIME_SHAPE), ("cache_len", INT32, [1])],
        [("encoded", FLOAT, [1, WIDTH, frames]), ("encoder_proj", FLOAT, [1, frames, PROJ]),
         ("cache_channel_out", FLOAT, CHANNEL_SHAPE), ("cache_time_out", FLOAT, TIME_SHAPE),
         ("cache_len_out", INT32, [1])])


def prediction_nodes(g):
    """The 2 x 640 LSTM on "token": ([1, 640, 1] output, h, c)."""
    g.rng = np.random.default_rng(4200)
    index = g.op("Cast", [g.op("Reshape", ["token", g.ints([1, 1])])], to=TensorProto.INT64)
    x = g.op("Gather", [g.weight((CLASSES, HIDDEN), 0.5), index])     # [1, 1, 640]: sequence, batch, width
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


def blank_bias(w_enc, b_enc, w_dec, b_dec, w_out):
    """The blank bias that makes blank win about half of the attempts."""
    rng = np.random.default_rng(4300)
    e = rng.standard_normal((2000, WIDTH)).astype(F32)
    d = rng.uniform(-0.5, 0.5, (2000, HIDDEN)).astype(F32)
    h = np.maximum(e @ w_enc + b_enc + d @ w_dec + b_dec, 0)
    logits = h @ w_out
    others = np.delete(logits, [BLANK], axis=1).max(axis=1)
    return float(np.median(others - logits[:, BLANK]))


def joint_nodes(g, encoder, decoder):
    g.rng = np.random.default_rng(4400)

    def draw(shape, scale):
        return (g.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)).astype(np.float16)

    w_enc, b_enc = draw((WIDTH, HIDDEN), 1 / np.sqrt(WIDTH)), draw((HIDDEN,), 0.02)
    w_dec, b_dec = draw((HIDDEN, HIDDEN), 1 / np.sqrt(HIDDEN)), draw((HIDDEN,), 0.02)
    w_out = draw((HIDDEN, CLASSES), 1 / np.sqrt(HIDDEN))
    bias = np.zeros(CLASSES, dtype=F32)
    bias[BLANK] = blank_bias(*[a.astype(F32) for a in (w_enc, b_enc, w_dec, b_dec, w_out)])
    enc = g.op("Reshape", [encoder, g.ints([1, WIDTH])])
    dec = g.op("Reshape", [decoder, g.ints([1, HIDDEN])])
    h = g.op("Add", [g.op("Add", [g.op("MatMul", [enc, g.half(w_enc)]), g.half(b_enc)]),
                     g.op("Add", [g.op("MatMul", [dec, g.half(w_dec)]), g.half(b_dec)])])
    logits = g.op("Add", [g.op("MatMul", [g.op("Relu", [h]), g.half(w_out)]), g.half(bias)])
    return g.op("Reshape", [logits, g.ints([1, 1, 1, CLASSES])])


DECODER_INPUTS = [("token", INT32, [1, 1]), ("token_length", INT32, [1]), ("h_in", FLOAT, STATE),
                  ("c_in", FLOAT, STATE)]


def decoder_graphs():
    decoder = BenchGraph("nemotron_bench_decoder", 0)
    decoder.producer = PRODUCER
    out, h, c = prediction_nodes(decoder)
    for name, value in (("decoder_out", out), ("h_out", h), ("c_out", c)):
        decoder.op("Identity", [value], name)
    decoder_bytes = decoder.serialise(DECODER_INPUTS, [("decoder_out", FLOAT, [1, HIDDEN, 1]), ("h_out", FLOAT, STATE),
                                                       ("c_out", FLOAT, STATE)])
    joint = BenchGraph("nemotron_bench_joint", 0)
    joint.producer = PRODUCER
    joint.op("Identity", [joint_nodes(joint, "encoder", "decoder")], "logits")
    joint_bytes = joint.serialise([("encoder", FLOAT, [1, WIDTH, 1]), ("decoder", FLOAT, [1, HIDDEN, 1])],
                                  [("logits", FLOAT, [1, 1, 1, CLASSES])])
    fused = BenchGraph("nemotron_bench_decoder_joint", 0)
    fused.producer = PRODUCER
    out, h, c = prediction_nodes(fused)
    fused.op("Identity", [joint_nodes(fused, "encoder", out)], "logits")
    fused.op("Identity", [h], "h_out")
    fused.op("Identity", [c], "c_out")
    fused_bytes = fused.serialise(DECODER_INPUTS + [("encoder", FLOAT, [1, WIDTH, 1])],
                                  [("logits", FLOAT, [1, 1, 1, CLASSES]), ("h_out", FLOAT, STATE),
                                   ("c_out", FLOAT, STATE)])
    return decoder_bytes, joint_bytes, fused_bytes


def bench_folder(folder, chunk_ms, as_float=False):
    chunk_mel = chunk_ms // 10
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    meta = {"sample_rate": 16000, "mel_features": N_MELS, "chunk_mel_frames": chunk_mel, "chunk_ms": chunk_ms,
            "pre_encode_cache": PRE, "total_mel_frames": chunk_mel + PRE, "vocab_size": VOCAB, "blank_idx": BLANK,
            "encoder_dim": WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": PRED_LAYERS,
            "cache_channel_shape": CHANNEL_SHAPE, "cache_time_shape": TIME_SHAPE}
    creator = BENCH_CREATOR
    decoder, joint, fused = decoder_graphs()
    write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", decoder)], author=AUTHOR, creator=creator)
    write_folder(os.path.join(folder, "joint.mlmodelc"), [("main", joint)], author=AUTHOR, creator=creator)
    write_folder(os.path.join(folder, "decoder_joint.mlmodelc"), [("main", fused)], author=AUTHOR, creator=creator)
    write_vocabulary(os.path.join(folder, "tokenizer.json"), vocabulary(VOCAB, SMALL_SPECIAL))
    write_folder(os.path.join(folder, "encoder", "encoder_int8.mlmodelc"),
                 [("main", encoder_graph(chunk_mel, not as_float))], author=AUTHOR, creator=creator)
    # Written last: the bench takes it as the sign that the folder is whole.
    write_file(os.path.join(folder, "metadata.json"), json.dumps(meta, sort_keys=True))
