#!/usr/bin/python3
"""Writes the end-of-utterance recogniser's model folders, byte for byte the
same on every run: no random state in the scripted and broken profiles,
deterministic graph serialisation, sorted metadata.

One folder per chunk size (160ms, 320ms, 1280ms), each with the files of a
Parakeet EOU variant: streaming_encoder.mlmodelc, decoder.mlmodelc,
joint_decision.mlmodelc, decoder_joint_decision_fused.mlmodelc and
vocab.json.

The scripted folders hear the tone script of tone_script.py. The streaming
encoder pools the log-mel frames of each encoder frame (4 mel frames of a
40 ms frame at 160ms, 8 of an 80 ms frame otherwise), picks the strongest
symbol band or quiet, and marks a symbol only at its onset: the previous
encoder frame's symbol comes back through "cache_last_time", so a cache that
is not carried from window to window doubles or drops tokens. A count of
quiet frames and whether speech was heard come back through
"cache_last_channel"; once four quiet frames have followed speech every
further quiet frame is marked as the end of the utterance, except where an
onset follows later in the same window (the decoder stops at the end).
"cache_last_channel_len" counts the frames seen, up to 70, and
"new_pre_cache" holds the mel frames before the next window's shift. The
encoder output (512 channels) is one-hot: channel 0 nothing, 1 to 24 the
onset of a symbol, 25 the end of utterance.

The prediction network's output holds the fed token; its state keeps the
last token in h and counts the emitted tokens in c. The joint gives the
script's token for a symbol's onset: the first token, the second where the
last token is the first, the third where the last token is the second;
blank (1026) for nothing and the end-of-utterance token (1024) for the end.
The tokens are those of the batch recogniser's scripted v2 pack (the blank
of that pack, 1024, becomes 1026 here), so one tone script reads as the same
words through both recognisers; symbol 10 adds a third token (109) that the
decoder's limit of two symbols per frame must cut, and symbol 24 gives 1025,
an id without vocabulary text. vocab.json holds the v2 pack's 1,024 pieces.

Layout under OUTPUT_DIR:
  scripted/<chunk>/      the scripted folders
  broken/<failure>/      one 160ms folder per failure the recogniser reports,
                         and one whose encoder ends in any silence
  eou-models.json        written last: what was made

The bench profile (real widths, seeded random weights, float16 in the files)
is made only when a benchmark asks for it, never by the build:
  make_eou_models.py --bench OUTPUT_DIR CHUNK
writes one folder: 8x convolutional subsampling of the pre-encode cache and
the window, 17 conformer layers of 512 (8 heads, feed-forward 2048, kernel
9) that read and write the attention and convolution caches, an LSTM
prediction network of 640 and a 640-wide joint over 1027 classes with its
arg-max, biased so that a token comes every 1 to 3 frames and the end of
utterance only in silence.

Usage: make_eou_models.py OUTPUT_DIR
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
from tone_script import (CHANNELS, F32, FLOAT, HOP, INT32, N_MELS, QUIET, SMALL_SPECIAL, SYMBOL_BANDS, SYMBOLS,
                         THRESHOLD, Graph, v3_script, vocabulary, write_file, write_folder, write_vocabulary)

PRODUCER = "tirlow-eou-models"
AUTHOR = "Tirlow scripted end-of-utterance recogniser"

# Per chunk size: window samples, mel frames, shift samples, encoder frames
# per step, pre-encode cache frames, mel frames per encoder frame.
CHUNKS = {
    "160ms": dict(window=2560, mel=17, shift=1280, frames=2, pre=16, per_frame=4),
    "320ms": dict(window=10080, mel=64, shift=5120, frames=4, pre=9, per_frame=8),
    "1280ms": dict(window=20480, mel=129, shift=20480, frames=16, pre=16, per_frame=8),
}
LAYERS = 17
CACHED = 70            # frames of the attention cache
WIDTH = 512            # encoder width
TIME_CACHE = 8         # frames of the convolution cache
HIDDEN = 640           # prediction network width
EOU = 1024
NO_TEXT = 1025
BLANK = 1026
CLASSES = 1027
OUTPUT_CHANNELS = CHANNELS + 1
QUIET_FRAMES = 4

CHANNEL_SHAPE = [LAYERS, 1, CACHED, WIDTH]
TIME_SHAPE = [LAYERS, 1, WIDTH, TIME_CACHE]
STATE_SHAPE = [1, 1, HIDDEN]


def new_graph(name):
    return Graph(name, producer=PRODUCER)


def scalar(value, dtype=F32):
    return np.array(value, dtype=dtype)


def slice_axes(g, x, starts, ends, axes):
    return g.op("Slice", [x, g.ints(starts), g.ints(ends), g.ints(axes)])


def encoder_inputs(chunk):
    return [("audio_signal", FLOAT, [1, N_MELS, chunk["mel"]]), ("audio_length", INT32, [1]),
            ("pre_cache", FLOAT, [1, N_MELS, chunk["pre"]]), ("cache_last_channel", FLOAT, CHANNEL_SHAPE),
            ("cache_last_time", FLOAT, TIME_SHAPE), ("cache_last_channel_len", INT32, [1])]


def cache_outputs(g, chunk):
    """The pre-encode cache and the valid length of the attention cache,
    alike in every profile."""
    shift_mel = chunk["shift"] // HOP
    joined = g.op("Concat", ["pre_cache", g.slice("audio_signal", 0, shift_mel, 2)], axis=2)
    g.op("Slice", [joined, g.ints([shift_mel]), g.ints([shift_mel + chunk["pre"]]), g.ints([2])], "new_pre_cache")
    length = g.op("Add", ["cache_last_channel_len", g.const(np.array([chunk["frames"]], dtype=np.int32))])
    g.op("Min", [length, g.const(np.array([CACHED], dtype=np.int32))], "new_cache_last_channel_len")
    return [("new_pre_cache", FLOAT, [1, N_MELS, chunk["pre"]]), ("new_cache_last_channel_len", INT32, [1])]


# --- The scripted profile ------------------------------------------------------

def pooled_mel(g, chunk):
    """[1, 128, frames]: the mean log-mel of each encoder frame's mel frames;
    frames past audio_length read as quiet."""
    frames, per = chunk["frames"], chunk["per_frame"]
    used = frames * per
    mel = g.slice("audio_signal", 0, used, 2)
    valid = g.op("Less", [g.const(np.arange(used, dtype=np.int32)), "audio_length"])
    mel = g.op("Where", [valid, mel, g.const(scalar(QUIET))])
    grouped = g.op("Reshape", [mel, g.ints([1, N_MELS, frames, per])])
    return g.op("ReduceMean", [grouped], axes=[3], keepdims=0)


def scripted_encoder_graph(chunk, output_name="encoded_output", end_without_speech=False):
    g = new_graph("eou_encoder")
    frames = chunk["frames"]
    pooled = pooled_mel(g, chunk)
    select = np.zeros((SYMBOLS, N_MELS), dtype=F32)
    for i, b in enumerate(SYMBOL_BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), pooled])
    scores = g.op("Concat", [g.const(np.full((1, 1, frames), THRESHOLD, dtype=F32)), bands], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)
    channels = g.const(np.arange(CHANNELS, dtype=np.int64).reshape(1, CHANNELS, 1))
    hot = g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT)          # [1, 25, frames]

    # Onsets: a symbol that the frame before did not hold.
    previous = slice_axes(g, "cache_last_time", [0, 0, 0, TIME_CACHE - 1], [1, 1, CHANNELS, TIME_CACHE],
                          [0, 1, 2, 3])
    previous = g.op("Reshape", [previous, g.ints([1, CHANNELS, 1])])
    if frames > 1:
        previous = g.op("Concat", [previous, g.slice(hot, 0, frames - 1, 2)], axis=2)
    fresh = g.op("Sub", [g.const(scalar(1)), previous])
    onset = g.op("Mul", [g.slice(hot, 1, CHANNELS, 1), g.slice(fresh, 1, CHANNELS, 1)])   # [1, 24, frames]

    # The quiet count and whether speech was heard, frame by frame.
    state = slice_axes(g, "cache_last_channel", [0, 0, 0, 0], [1, 1, 1, 2], [0, 1, 2, 3])
    state = g.op("Reshape", [state, g.ints([2])])
    count = g.slice(state, 0, 1, 0)
    speech = g.slice(state, 1, 2, 0)
    if end_without_speech:
        speech = g.const(np.array([1], dtype=F32))
    quiet = g.op("Reshape", [g.slice(hot, 0, 1, 1), g.ints([frames])])
    one = g.const(np.array([1], dtype=F32))
    ends = []
    for j in range(frames):
        q = g.slice(quiet, j, j + 1, 0)
        speech = g.op("Max", [speech, g.op("Sub", [one, q])])
        count = g.op("Mul", [q, g.op("Min", [g.op("Add", [count, one]),
                                              g.const(np.array([QUIET_FRAMES], dtype=F32))])])
        reached = g.op("Cast", [g.op("Greater", [count, g.const(np.array([QUIET_FRAMES - 0.5], dtype=F32))])],
                       to=FLOAT)
        ends.append(g.op("Mul", [g.op("Mul", [q, speech]), reached]))
    marked = g.op("ReduceSum", [onset, g.ints([1])], keepdims=1)                # [1, 1, frames]
    # No end before an onset later in the window: the decoder stops at the
    # end token and would never reach that onset.
    onsets = g.op("Reshape", [marked, g.ints([frames])])
    later = g.const(np.array([0], dtype=F32))
    for j in reversed(range(frames)):
        ends[j] = g.op("Mul", [ends[j], g.op("Sub", [one, later])])
        later = g.op("Max", [later, g.slice(onsets, j, j + 1, 0)])
    end = g.op("Reshape", [g.op("Concat", ends, axis=0), g.ints([1, 1, frames])])
    nothing = g.op("Sub", [g.op("Sub", [g.const(scalar(1)), marked]), end])
    encoded = g.op("Concat", [nothing, onset, end], axis=1)                    # [1, 26, frames]
    g.op("Pad", [encoded, g.ints([0, 0, 0, 0, WIDTH - OUTPUT_CHANNELS, 0])], output_name)

    # The next caches.
    last = g.op("Reshape", [g.slice(hot, frames - 1, frames, 2), g.ints([CHANNELS])])
    time_index = np.array([[0, 0, c, TIME_CACHE - 1] for c in range(CHANNELS)], dtype=np.int64)
    g.op("ScatterND", ["cache_last_time", g.const(time_index), last], "new_cache_last_time")
    channel_index = np.array([[0, 0, 0, 0], [0, 0, 0, 1]], dtype=np.int64)
    g.op("ScatterND", ["cache_last_channel", g.const(channel_index), g.op("Concat", [count, speech], axis=0)],
         "new_cache_last_channel")
    outputs = [(output_name, FLOAT, [1, WIDTH, frames]), ("new_cache_last_channel", FLOAT, CHANNEL_SHAPE),
               ("new_cache_last_time", FLOAT, TIME_SHAPE)]
    outputs += cache_outputs(g, chunk)
    return g.serialise(encoder_inputs(chunk), outputs)


def token_table():
    """Per encoder output channel: (first, second, third) token."""
    v2 = v3_script(1024, 1000, 1001, 1002)

    def mapped(token):
        return BLANK if token == 1024 else token

    table = [(BLANK, BLANK, BLANK)]
    for channel in range(1, CHANNELS):
        first, second = mapped(v2[channel][0][0]), mapped(v2[channel][1][0])
        third = 109 if channel == 10 else BLANK
        if channel == SYMBOLS:
            first = NO_TEXT
        table.append((first, second, third))
    table.append((EOU, EOU, EOU))
    return table


def choose_token(g, encoder_step, last):
    """The script's token for the frame, given the last token ([1, 1])."""
    table = token_table()
    e = g.op("Reshape", [g.slice(encoder_step, 0, OUTPUT_CHANNELS, 1), g.ints([1, OUTPUT_CHANNELS])])

    def column(values):
        return g.op("MatMul", [e, g.const(np.array(values, dtype=F32).reshape(OUTPUT_CHANNELS, 1))])

    first = column([row[0] for row in table])
    second = column([row[1] for row in table])
    # A blank second token never matches a last token.
    second_seen = column([row[1] if row[1] != BLANK else -1 for row in table])
    third = column([row[2] for row in table])
    after_second = g.op("Equal", [last, second_seen])
    after_first = g.op("Equal", [last, first])
    chosen = g.op("Where", [after_second, third, g.op("Where", [after_first, second, first])])
    return g.op("Cast", [g.op("Reshape", [chosen, g.ints([1, 1, 1])])], to=INT32)


def next_state(g, token):
    """h keeps the fed token in its first element, c counts the steps."""
    h = g.op("ScatterND", ["h_in", g.const(np.array([[0, 0, 0]], dtype=np.int64)), g.op("Reshape", [token, g.ints([1])])])
    c = g.op("Add", ["c_in", g.const(scalar(1))])
    return h, c


def scripted_decoder_graph(missing=None):
    g = new_graph("eou_decoder")
    token = g.op("Reshape", [g.op("Cast", ["targets"], to=FLOAT), g.ints([1, 1, 1])])
    projection = g.op("Expand", [token, g.ints([1, HIDDEN, 1])])
    h, c = next_state(g, token)
    outputs = []
    for name, value, shape in (("decoder", projection, [1, HIDDEN, 1]), ("h_out", h, STATE_SHAPE),
                               ("c_out", c, STATE_SHAPE)):
        if name != missing:
            g.op("Identity", [value], name)
            outputs.append((name, FLOAT, shape))
    return g.serialise([("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, STATE_SHAPE),
                        ("c_in", FLOAT, STATE_SHAPE)], outputs)


def scripted_joint_graph(missing=None):
    g = new_graph("eou_joint")
    last = g.op("Reshape", [g.slice("decoder_step", 0, 1, 1), g.ints([1, 1])])
    token = choose_token(g, "encoder_step", last)
    # Without "token_id" the decision is named otherwise (a model needs an output).
    name = "token_id" if missing != "token_id" else "token"
    g.op("Identity", [token], name)
    return g.serialise([("encoder_step", FLOAT, [1, WIDTH, 1]), ("decoder_step", FLOAT, [1, HIDDEN, 1])],
                       [(name, INT32, [1, 1, 1])])


def scripted_fused_graph(missing=None):
    g = new_graph("eou_fused")
    fed = g.op("Cast", ["targets"], to=FLOAT)
    token = choose_token(g, "encoder_step", g.op("Reshape", [fed, g.ints([1, 1])]))
    h, c = next_state(g, g.op("Reshape", [fed, g.ints([1, 1, 1])]))
    outputs = []
    for name, value, kind, shape in (("token_id", token, INT32, [1, 1, 1]), ("h_out", h, FLOAT, STATE_SHAPE),
                                     ("c_out", c, FLOAT, STATE_SHAPE)):
        if name != missing:
            g.op("Identity", [value], name)
            outputs.append((name, kind, shape))
    return g.serialise([("targets", INT32, [1, 1]), ("h_in", FLOAT, STATE_SHAPE), ("c_in", FLOAT, STATE_SHAPE),
                        ("encoder_step", FLOAT, [1, WIDTH, 1])], outputs)


def scripted_folder(folder, chunk):
    os.makedirs(folder, exist_ok=True)
    write_folder(os.path.join(folder, "streaming_encoder.mlmodelc"), [("main", scripted_encoder_graph(chunk))],
                 author=AUTHOR)
    write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", scripted_decoder_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, "joint_decision.mlmodelc"), [("main", scripted_joint_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"), [("main", scripted_fused_graph())],
                 author=AUTHOR)
    write_vocabulary(os.path.join(folder, "vocab.json"), vocabulary(1024, SMALL_SPECIAL))


def broken_folders(out, scripted):
    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    chunk = CHUNKS["160ms"]

    def copy(name):
        folder = os.path.join(broken, name)
        shutil.copytree(os.path.join(scripted, "160ms"), folder)
        return folder

    folder = copy("encoder-no-output")
    write_folder(os.path.join(folder, "streaming_encoder.mlmodelc"),
                 [("main", scripted_encoder_graph(chunk, output_name="encoder_frames"))], author=AUTHOR)
    # Ends in any silence, speech before it or not: a replayed quiet tail
    # holds an end of its own.
    folder = copy("end-without-speech")
    write_folder(os.path.join(folder, "streaming_encoder.mlmodelc"),
                 [("main", scripted_encoder_graph(chunk, end_without_speech=True))], author=AUTHOR)
    for name in ("decoder", "h_out", "c_out"):
        folder = copy("decoder-no-" + name)
        write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", scripted_decoder_graph(name))], author=AUTHOR)
    folder = copy("joint-no-token_id")
    write_folder(os.path.join(folder, "joint_decision.mlmodelc"), [("main", scripted_joint_graph("token_id"))],
                 author=AUTHOR)
    for name in ("token_id", "h_out", "c_out"):
        folder = copy("fused-no-" + name)
        write_folder(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"),
                     [("main", scripted_fused_graph(name))], author=AUTHOR)
    # The fused graph cut short: the folder passes the file checks, the load fails.
    folder = copy("fused-unloadable")
    path = os.path.join(folder, "decoder_joint_decision_fused.mlmodelc", "weights", "main.onnx")
    with open(path, "rb") as f:
        data = f.read()
    write_file(path, data[: len(data) // 3])
    for name in ("streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"):
        folder = copy("missing-" + name)
        target = os.path.join(folder, name)
        if os.path.isdir(target):
            shutil.rmtree(target)
        else:
            os.remove(target)
    write_file(os.path.join(copy("vocab-array"), "vocab.json"), '["\\u2581hello", "\\u2581world"]')
    write_file(os.path.join(copy("vocab-number-value"), "vocab.json"), '{"0": "\\u2581hello", "1": 7}')
    write_file(os.path.join(copy("vocab-truncated"), "vocab.json"), '{"0": "\\u2581hello", "1": "\\u2581wor')


# --- The bench profile -------------------------------------------------------

BENCH_AUTHOR = "Tirlow bench end-of-utterance recogniser"
SILENCE_ENERGY = -14.0     # a mean log-mel below this is silence
SUB_CHANNELS = 256


def conv_out(length):
    return (length + 2 - 3) // 2 + 1


def bench_encoder_graph(chunk):
    from make_asr_models import BenchGraph, conformer_layer
    g = BenchGraph("eou_bench_encoder", 3000)
    g.producer = PRODUCER
    frames, pre = chunk["frames"], chunk["pre"]
    length = pre + chunk["mel"]
    x = g.op("Concat", ["pre_cache", "audio_signal"], axis=2)
    x = g.op("Unsqueeze", [g.op("Transpose", [x], perm=[0, 2, 1]), g.ints([1])])
    x = g.op("Relu", [g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                             kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
    for _ in range(2):
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, 1, 3, 3), 1 / 3.0), g.weight((SUB_CHANNELS,), 0.02)],
                 group=SUB_CHANNELS, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Conv", [x, g.weight((SUB_CHANNELS, SUB_CHANNELS, 1, 1), 1 / 16.0), g.weight((SUB_CHANNELS,), 0.02)],
                 kernel_shape=[1, 1])
        x = g.op("Relu", [x])
    subsampled = conv_out(conv_out(conv_out(length)))
    bins = conv_out(conv_out(conv_out(N_MELS)))
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.ints([1, subsampled, SUB_CHANNELS * bins])])
    x = g.linear(x, SUB_CHANNELS * bins, WIDTH)
    # The frames of the pre-encode cache were heard in the window before.
    drop = pre // 8
    x = g.slice(x, drop, subsampled, 1)
    n = subsampled - drop

    # Cached frames count from the end of the cache.
    valid = g.op("Cast", ["cache_last_channel_len"], to=FLOAT)
    first_valid = g.op("Sub", [g.const(np.array([CACHED - 0.5], dtype=F32)), valid])
    positions = g.const(np.arange(CACHED, dtype=F32))
    keep = g.op("Cast", [g.op("Greater", [positions, first_valid])], to=FLOAT)
    cached_mask = g.op("Mul", [g.op("Sub", [keep, g.const(scalar(1))]), g.const(scalar(10000))])
    mask = g.op("Concat", [cached_mask, g.const(np.zeros(n, dtype=F32))], axis=0)
    mask = g.op("Reshape", [mask, g.ints([1, 1, 1, CACHED + n])])
    channel_caches, time_caches = [], []
    for layer in range(LAYERS):
        channel = g.op("Reshape", [g.slice("cache_last_channel", layer, layer + 1, 0), g.ints([1, CACHED, WIDTH])])
        time = g.op("Reshape", [g.slice("cache_last_time", layer, layer + 1, 0), g.ints([1, WIDTH, TIME_CACHE])])
        x, new_channel, new_time = conformer_layer(
            g, x, n, width=WIDTH, heads=8, ff=2048, kernel=TIME_CACHE + 1,
            cache={"channel": channel, "cached": CACHED, "mask": mask, "time": time, "commit": frames})
        channel_caches.append(g.op("Unsqueeze", [new_channel, g.ints([0])]))
        time_caches.append(g.op("Unsqueeze", [new_time, g.ints([0])]))
    g.op("Concat", channel_caches, "new_cache_last_channel", axis=0)
    g.op("Concat", time_caches, "new_cache_last_time", axis=0)
    out = g.op("Transpose", [g.slice(x, 0, frames, 1)], perm=[0, 2, 1])          # [1, 512, frames]
    # Channel 0 tells silence: the frame's mean log-mel.
    energy = g.op("ReduceMean", [pooled_mel(g, chunk)], axes=[1], keepdims=1)    # [1, 1, frames]
    silence = g.op("Cast", [g.op("Less", [energy, g.const(scalar(SILENCE_ENERGY))])], to=FLOAT)
    g.op("Concat", [silence, g.slice(out, 1, WIDTH, 1)], "encoded_output", axis=1)
    outputs = [("encoded_output", FLOAT, [1, WIDTH, frames]), ("new_cache_last_channel", FLOAT, CHANNEL_SHAPE),
               ("new_cache_last_time", FLOAT, TIME_SHAPE)]
    outputs += cache_outputs(g, chunk)
    return g.serialise(encoder_inputs(chunk), outputs)


def bench_prediction_nodes(g, targets):
    """The LSTM prediction network: ([1, 640, 1] output, h, c)."""
    g.rng = np.random.default_rng(3100)
    index = g.op("Cast", [g.op("Reshape", [targets, g.ints([1, 1])])], to=TensorProto.INT64)
    x = g.op("Gather", [g.weight((CLASSES, HIDDEN), 0.5), index])     # [1, 1, 640]: sequence, batch, width
    y, h, c = g.fresh("y"), g.fresh("yh"), g.fresh("yc")
    scale = 1 / np.sqrt(HIDDEN)
    g.nodes.append(helper.make_node(
        "LSTM", [x, g.weight((1, 4 * HIDDEN, HIDDEN), scale), g.weight((1, 4 * HIDDEN, HIDDEN), scale),
                 g.weight((1, 8 * HIDDEN), 0.02), "", "h_in", "c_in"], [y, h, c], hidden_size=HIDDEN))
    return g.op("Reshape", [y, g.ints([1, HIDDEN, 1])]), h, c


def blank_bias(w_enc, b_enc, w_dec, b_dec, w_out):
    """The blank bias that makes blank win about half of the first symbol
    attempts: the median gap between the best other class and blank."""
    rng = np.random.default_rng(3300)
    e = rng.standard_normal((2000, WIDTH)).astype(F32)
    d = rng.uniform(-0.5, 0.5, (2000, HIDDEN)).astype(F32)
    h = np.maximum(e @ w_enc + b_enc + d @ w_dec + b_dec, 0)
    logits = h @ w_out
    others = np.delete(logits, [EOU, BLANK], axis=1).max(axis=1)
    return float(np.median(others - logits[:, BLANK]))


def bench_joint_nodes(g, encoder_step, decoder_step):
    g.rng = np.random.default_rng(3200)

    def draw(shape, scale):
        return (g.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale)).astype(np.float16)

    w_enc, b_enc = draw((WIDTH, HIDDEN), 1 / np.sqrt(WIDTH)), draw((HIDDEN,), 0.02)
    w_dec, b_dec = draw((HIDDEN, HIDDEN), 1 / np.sqrt(HIDDEN)), draw((HIDDEN,), 0.02)
    w_out = draw((HIDDEN, CLASSES), 1 / np.sqrt(HIDDEN))
    as32 = [a.astype(F32) for a in (w_enc, b_enc, w_dec, b_dec, w_out)]
    bias = np.zeros(CLASSES, dtype=F32)
    bias[BLANK] = blank_bias(*as32)
    bias[EOU] = -30.0
    enc = g.op("Reshape", [encoder_step, g.ints([1, WIDTH])])
    dec = g.op("Reshape", [decoder_step, g.ints([1, HIDDEN])])
    h = g.op("Add", [g.op("Add", [g.op("MatMul", [enc, g.half(w_enc)]), g.half(b_enc)]),
                     g.op("Add", [g.op("MatMul", [dec, g.half(w_dec)]), g.half(b_dec)])])
    logits = g.op("Add", [g.op("MatMul", [g.op("Relu", [h]), g.half(w_out)]), g.half(bias)])
    # In silence (channel 0 of the encoder frame) the end of utterance wins.
    silence = g.slice(enc, 0, 1, 1)
    eou = np.zeros((1, CLASSES), dtype=F32)
    eou[0, EOU] = 60.0
    logits = g.op("Add", [logits, g.op("Mul", [silence, g.const(eou)])])
    best = g.op("ArgMax", [logits], axis=1, keepdims=1)
    return g.op("Cast", [g.op("Reshape", [best, g.ints([1, 1, 1])])], to=INT32)


def bench_graphs():
    from make_asr_models import BenchGraph
    decoder = BenchGraph("eou_bench_decoder", 0)
    decoder.producer = PRODUCER
    projection, h, c = bench_prediction_nodes(decoder, "targets")
    decoder.op("Identity", [projection], "decoder")
    decoder.op("Identity", [h], "h_out")
    decoder.op("Identity", [c], "c_out")
    decoder_bytes = decoder.serialise(
        [("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, STATE_SHAPE),
         ("c_in", FLOAT, STATE_SHAPE)],
        [("decoder", FLOAT, [1, HIDDEN, 1]), ("h_out", FLOAT, STATE_SHAPE), ("c_out", FLOAT, STATE_SHAPE)])

    joint = BenchGraph("eou_bench_joint", 0)
    joint.producer = PRODUCER
    joint.op("Identity", [bench_joint_nodes(joint, "encoder_step", "decoder_step")], "token_id")
    joint_bytes = joint.serialise([("encoder_step", FLOAT, [1, WIDTH, 1]), ("decoder_step", FLOAT, [1, HIDDEN, 1])],
                                  [("token_id", INT32, [1, 1, 1])])

    fused = BenchGraph("eou_bench_fused", 0)
    fused.producer = PRODUCER
    projection, h, c = bench_prediction_nodes(fused, "targets")
    fused.op("Identity", [bench_joint_nodes(fused, "encoder_step", projection)], "token_id")
    fused.op("Identity", [h], "h_out")
    fused.op("Identity", [c], "c_out")
    fused_bytes = fused.serialise(
        [("targets", INT32, [1, 1]), ("h_in", FLOAT, STATE_SHAPE), ("c_in", FLOAT, STATE_SHAPE),
         ("encoder_step", FLOAT, [1, WIDTH, 1])],
        [("token_id", INT32, [1, 1, 1]), ("h_out", FLOAT, STATE_SHAPE), ("c_out", FLOAT, STATE_SHAPE)])
    return decoder_bytes, joint_bytes, fused_bytes


def bench_folder(folder, name):
    from make_asr_models import BENCH_CREATOR
    chunk = CHUNKS[name]
    os.makedirs(folder, exist_ok=True)
    decoder, joint, fused = bench_graphs()
    write_folder(os.path.join(folder, "streaming_encoder.mlmodelc"), [("main", bench_encoder_graph(chunk))],
                 author=BENCH_AUTHOR, creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", decoder)], author=BENCH_AUTHOR,
                 creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, "joint_decision.mlmodelc"), [("main", joint)], author=BENCH_AUTHOR,
                 creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"), [("main", fused)],
                 author=BENCH_AUTHOR, creator=BENCH_CREATOR)
    write_vocabulary(os.path.join(folder, "vocab.json"), vocabulary(1024, SMALL_SPECIAL))


def main():
    if sys.argv[1] == "--bench":
        bench_folder(sys.argv[2], sys.argv[3])
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    for name, chunk in CHUNKS.items():
        scripted_folder(os.path.join(scripted, name), chunk)
    broken_folders(out, scripted)
    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "eou-models.json"),
               json.dumps({"chunks": sorted(CHUNKS), "eouToken": EOU, "blank": BLANK, "quietFrames": QUIET_FRAMES},
                          sort_keys=True))


if __name__ == "__main__":
    main()
