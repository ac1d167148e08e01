#!/usr/bin/python3
"""Writes the SenseVoice recogniser's model folders, byte for byte the same
on every run, and holds the feature front end it shares with Paraformer.

No trained weights exist. The scripted models hear a tone script
(tone_script.py) on a 60 ms grid: every feature frame (960 samples) is quiet
or holds one symbol's tone.

The preprocessor: "waveform" [1, N] (samples times 32768) -> "features"
[1, T, 560] with T = N // 960: 80 log-mel bands of 25 ms frames every 10 ms
(frame j starts at sample 160 j), seven stacked every 60 ms (feature frame t
holds mel frames 6t ... 6t + 6, the signal padded with zeros at its end).
Mel frame 6t + 3, the fourth of the seven, lies inside grid frame t.

The encoder: "speech" [1, B, 560] (B one of 128, 256, 512, 1024, 1800),
"speech_lengths", "language", "textnorm" [1] int32 -> "ctc_logits"
[1, B + 4, V]. Rows 0 to 3 are the tag rows of the prompt table for the
"language" and "textnorm" ids: every candidate tag of its kind at ln(p) + 8
with the designed probability p, all else 0. Then one row per frame: 8 at
the token of the frame's symbol (the loudest of the 24 symbol bands of mel
frame 6t + 3 above THRESHOLD), at the blank 0 for a quiet frame or one past
"speech_lengths".

Layout under OUTPUT_DIR:
  scripted/all/        preprocessor, SenseVoiceSmall (Float16 logits),
                       SenseVoiceSmall_int8 (Float16), SenseVoiceSmall_fp32
                       (Float32), vocab.json
  scripted/fixed/      the encoder with the fixed input [1, 600, 560]
  scripted/range/      the encoder with a range of frames
  scripted/repeats/    enumerated shapes 256, 128, 256
  scripted/array-vocab/ vocab.json as a JSON array
  scripted/package/    the preprocessor only as a package; the encoder as a
                       folder beside a package that does not compile
  broken/<failure>/    one pack per failure the recogniser reports
  sensevoice-models.json  the symbol pieces and designed probabilities

The bench profile (real widths, seeded random weights, float16 in the
files) is made only when a benchmark asks for it:
  make_sensevoice_models.py --bench OUTPUT_DIR [BLOCKS]
writes the scripted preprocessor and an encoder of BLOCKS (70) blocks of 512
(self-attention of 4 heads beside a memory convolution of kernel 11, then a
feed-forward of 2048; about 230 million parameters) with a CTC head over
25,055 classes, for the buckets 512 and 1800.

Usage: make_sensevoice_models.py OUTPUT_DIR
"""

import json
import math
import os
import shutil
import sys

import numpy as np

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models", "Vad/models")]
from make_voice_models import serialise, write_described, write_package
from tone_script import (F32, FLOAT, HOP, INT32, LOG_FLOOR, N_FFT, SAMPLE_RATE, SYMBOLS, THRESHOLD, WIN, Graph,
                         dft_kernels, filterbank, symbol_frequencies, write_file)
from onnx import TensorProto

FLOAT16 = TensorProto.FLOAT16
AUTHOR = "Tirlow scripted SenseVoice"

N_BANDS = 80
STACK = 7
STRIDE = 6
GRID = HOP * STRIDE          # 960 samples, 60 ms
FEATURES = N_BANDS * STACK   # 560
MIDDLE = 3                   # the stacked mel frame that lies inside its grid frame
BUCKETS = [128, 256, 512, 1024, 1800]
LOGIT = 8.0
OFFSET = 8.0


def symbol_bands():
    """The 80-band band that hears each symbol's tone loudest."""
    bank = filterbank(N_BANDS).astype(np.float64)
    kernels = dft_kernels()[:, 0, :].astype(np.float64)
    bins = N_FFT // 2 + 1
    bands = []
    n = np.arange(WIN, dtype=np.float64)
    for f in symbol_frequencies():
        tone = 0.2 * np.sin(2 * np.pi * f * n / SAMPLE_RATE)
        spectrum = kernels @ tone
        power = spectrum[:bins] ** 2 + spectrum[bins:] ** 2
        bands.append(int(np.argmax(bank @ power)))
    assert len(set(bands)) == SYMBOLS, bands
    return bands


# --- Front end -------------------------------------------------------------------

def preprocessor_graph(output="features", width=FEATURES, name="preprocessor"):
    """waveform [1, n] -> features [1, n // 960, width] as described above."""
    g = Graph(name, producer="tirlow-sensevoice-models")
    scaled = g.op("Mul", ["waveform", g.const(np.array(1.0 / 32768.0, dtype=F32))])
    shape = g.op("Shape", ["waveform"])
    n = g.op("Slice", [shape, g.ints([1]), g.ints([2]), g.ints([0])])
    t = g.op("Div", [n, g.ints([GRID])])
    cut = g.op("Slice", [scaled, g.ints([0]), g.op("Mul", [t, g.ints([GRID])]), g.ints([1])])
    # 6T + 7 mel frames: T + 1 stacks, so that no input is too short for the
    # stacking; the last is dropped.
    padded = g.op("Pad", [cut, g.ints([0, 0, 0, WIN + STRIDE * HOP])])
    signal = g.op("Unsqueeze", [padded, g.ints([1])])                          # [1, 1, L]
    spectra = g.op("Conv", [signal, g.const(dft_kernels())], kernel_shape=[WIN], strides=[HOP])
    bins = N_FFT // 2 + 1
    real = g.slice(spectra, 0, bins, 1)
    imag = g.slice(spectra, bins, 2 * bins, 1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    energies = g.op("MatMul", [g.const(filterbank(N_BANDS)), power])           # [1, 80, M]
    logmel = g.op("Log", [g.op("Add", [energies, g.const(np.array(LOG_FLOOR, dtype=F32))])])
    # Stacking as a convolution: output channel k * 80 + b of frame t is band
    # b of mel frame 6t + k.
    stack = np.zeros((FEATURES, N_BANDS, STACK), dtype=F32)
    for k in range(STACK):
        for b in range(N_BANDS):
            stack[k * N_BANDS + b, b, k] = 1
    stacked = g.op("Conv", [logmel, g.const(stack)], kernel_shape=[STACK], strides=[STRIDE])   # [1, 560, T]
    stacked = g.op("Transpose", [stacked], perm=[0, 2, 1])
    stacked = g.op("Slice", [stacked, g.ints([0]), t, g.ints([1])])
    if width != FEATURES:
        stacked = g.slice(stacked, 0, width, 2)
    g.op("Identity", [stacked], output)
    inputs = [("waveform", FLOAT, [1, "n"])]
    outputs = [(output, FLOAT, [1, "t", width])]
    return serialise(g, inputs, outputs), inputs, outputs


def heard_symbols(g, speech, lengths):
    """speech [1, B, 560], lengths [1] int32 -> [1, B] int64 channels: 0
    quiet, 1 ... 24 the symbol heard."""
    columns = np.array([MIDDLE * N_BANDS + b for b in symbol_bands()], dtype=np.int64)
    bands = g.op("Gather", [speech, g.const(columns)], axis=2)                 # [1, B, 24]
    loud = g.op("Greater", [g.op("ReduceMax", [bands], axes=[2], keepdims=0), g.const(np.array(THRESHOLD, dtype=F32))])
    symbol = g.op("Add", [g.op("ArgMax", [bands], axis=2, keepdims=0), g.const(np.array(1, dtype=np.int64))])
    shape = g.op("Shape", [speech])
    b = g.op("Slice", [shape, g.ints([1]), g.ints([2]), g.ints([0])])
    index = g.op("Range", [g.const(np.array(0, dtype=np.int64)), g.op("Reshape", [b, g.ints([])]),
                           g.const(np.array(1, dtype=np.int64))])
    valid = g.op("Less", [index, g.op("Cast", [lengths], to=TensorProto.INT64)])
    heard = g.op("And", [loud, g.op("Unsqueeze", [valid, g.ints([0])])])
    return g.op("Where", [heard, symbol, g.const(np.array(0, dtype=np.int64))])


def one_hot_rows(g, tokens, vocabulary, value=LOGIT):
    """tokens [1, B] int64 -> [1, B, V] with `value` at each token."""
    ids = g.const(np.arange(vocabulary, dtype=np.int64).reshape(1, 1, vocabulary))
    hot = g.op("Equal", [g.op("Unsqueeze", [tokens, g.ints([2])]), ids])
    return g.op("Mul", [g.op("Cast", [hot], to=FLOAT), g.const(np.array(value, dtype=F32))])


# --- Vocabulary and prompt table -------------------------------------------------

LANGUAGES = ["zh", "en", "yue", "ja", "ko", "nospeech"]
EMOTIONS = ["HAPPY", "SAD", "ANGRY", "NEUTRAL", "FEARFUL", "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"]
EVENTS = ["Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise",
          "Event_UNK"]
WORDS = ["\u2581hello", "\u2581world", "\u2581this", "\u2581is", "\u2581a", "\u2581test", "\u2581sense", "\u2581voice",
         "\u2581good", "\u2581morning", "ing", ".", "\u2581how", "\u2581are", "\u2581you", "?", "\u2581\u4f60\u597d",
         "\u4e16\u754c", "\u2581\u3053\u3093", "\u306b\u3061\u306f", "\u2581one", "\u2581two", "\u2581three", "!"]
VOCAB = 64
LANGUAGE_IDS = {0: "auto", 3: "zh", 4: "en", 7: "yue", 11: "ja", 12: "ko", 13: "nospeech"}
TEXTNORM_WITH, TEXTNORM_WITHOUT = 14, 15


def pieces():
    table = ["<unk>", "<s>", "</s>"]
    table += ["<|%s|>" % t for t in LANGUAGES + EMOTIONS + EVENTS + ["withitn", "woitn"]]
    table += WORDS
    while len(table) < VOCAB:
        table.append("\u2581w%d" % len(table))
    return table


def token_of(piece):
    return pieces().index(piece)


def symbol_tokens():
    """Channel -> token: 0 the blank, symbol s its word."""
    return [0] + [token_of(w) for w in WORDS]


def language_probabilities(language_id):
    first = LANGUAGE_IDS.get(language_id, "other")
    if first in ("auto", "en"):
        return {"en": 0.6, "zh": 0.2, "ja": 0.1, "yue": 0.05, "ko": 0.03, "nospeech": 0.02}
    if first == "zh":
        return {"zh": 0.7, "en": 0.1, "yue": 0.1, "ja": 0.05, "ko": 0.03, "nospeech": 0.02}
    if first == "ja":
        return {"ja": 0.8, "zh": 0.1, "en": 0.05, "yue": 0.02, "ko": 0.02, "nospeech": 0.01}
    return {"nospeech": 0.9, "zh": 0.02, "en": 0.02, "yue": 0.02, "ja": 0.02, "ko": 0.02}


EMOTION_PROBABILITIES = dict({"NEUTRAL": 0.5, "HAPPY": 0.2, "SAD": 0.1},
                             **{e: 0.2 / 6 for e in EMOTIONS if e not in ("NEUTRAL", "HAPPY", "SAD")})
EVENT_PROBABILITIES = dict({"Speech": 0.8, "BGM": 0.1}, **{e: 0.1 / 9 for e in EVENTS if e not in ("Speech", "BGM")})
LANGUAGE_ROWS = 16


def tag_row(probabilities):
    row = np.zeros(VOCAB, dtype=F32)
    for tag, p in probabilities.items():
        row[token_of("<|%s|>" % tag)] = F32(math.log(p) + OFFSET)
    return row


def prompt_tables():
    """[16, 3, V] by language id (clipped), [16, 1, V] by textnorm id."""
    languages = np.stack([np.stack([tag_row(language_probabilities(i)), tag_row(EMOTION_PROBABILITIES),
                                    tag_row(EVENT_PROBABILITIES)]) for i in range(LANGUAGE_ROWS)])
    norms = np.zeros((LANGUAGE_ROWS, 1, VOCAB), dtype=F32)
    for i in range(LANGUAGE_ROWS):
        norms[i, 0, token_of("<|withitn|>" if i == TEXTNORM_WITH else "<|woitn|>")] = LOGIT
    return languages, norms


# --- Encoder ---------------------------------------------------------------------

def encoder_graph(frames=BUCKETS, dtype=FLOAT, output="ctc_logits", rows_kept=None):
    g = Graph("sensevoice_encoder", producer="tirlow-sensevoice-models")
    channels = heard_symbols(g, "speech", "speech_lengths")
    tokens = g.op("Gather", [g.const(np.array(symbol_tokens(), dtype=np.int64)), channels])
    rows = one_hot_rows(g, tokens, VOCAB)                                       # [1, B, V]
    languages, norms = prompt_tables()
    clip = lambda x: g.op("Clip", [g.op("Cast", [x], to=TensorProto.INT64), g.const(np.array(0, dtype=np.int64)),
                                   g.const(np.array(LANGUAGE_ROWS - 1, dtype=np.int64))])
    tags = g.op("Gather", [g.const(languages), clip("language")], axis=0)       # [1, 3, V]
    norm = g.op("Gather", [g.const(norms), clip("textnorm")], axis=0)           # [1, 1, V]
    logits = g.op("Concat", [tags, norm, rows], axis=1)
    if rows_kept:
        logits = g.slice(logits, 0, rows_kept, 1)
    if dtype != FLOAT:
        logits = g.op("Cast", [logits], to=dtype)
    g.op("Identity", [logits], output)
    inputs = [("speech", FLOAT, [1, frames, FEATURES]), ("speech_lengths", INT32, [1]), ("language", INT32, [1]),
              ("textnorm", INT32, [1])]
    outputs = [(output, dtype, [1, "c", VOCAB])]
    return serialise(g, inputs, outputs), inputs, outputs


def write_vocabulary(folder, as_array=False):
    table = pieces()
    document = table if as_array else {str(i): p for i, p in enumerate(table)}
    write_file(os.path.join(folder, "vocab.json"), json.dumps(document, ensure_ascii=False, sort_keys=True))


def write_pack(folder, encoders, preprocessor=None, vocabulary=True):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_described(os.path.join(folder, "SenseVoicePreprocessor.mlmodelc"), preprocessor or preprocessor_graph(),
                    AUTHOR)
    for name, model in encoders:
        write_described(os.path.join(folder, name + ".mlmodelc"), model, AUTHOR)
    if vocabulary:
        write_vocabulary(folder)


# --- The bench profile -------------------------------------------------------

BENCH_WIDTH, BENCH_HEADS, BENCH_FF, BENCH_KERNEL = 512, 4, 2048, 11
BENCH_VOCAB = 25055


def attention(g, q, k, v, heads, width):
    head = width // heads

    def split(t):
        return g.op("Transpose", [g.op("Reshape", [t, g.ints([1, -1, heads, head])])], perm=[0, 2, 1, 3])

    scores = g.op("Mul", [g.op("MatMul", [split(q), g.op("Transpose", [split(k)], perm=[0, 1, 3, 2])]),
                          g.const(np.array(1 / np.sqrt(head), dtype=F32))])
    context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), split(v)])
    return g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]), g.ints([1, -1, width])])


def memory_block(g, x, width=BENCH_WIDTH, heads=BENCH_HEADS, ff=BENCH_FF, kernel=BENCH_KERNEL):
    """Self-attention beside a depthwise memory convolution over the values,
    then a feed-forward, each with a residual."""
    h = g.layer_norm(x, width)
    q, k, v = (g.linear(h, width, width) for _ in range(3))
    memory = g.op("Transpose", [v], perm=[0, 2, 1])
    memory = g.op("Conv", [memory, g.weight((width, 1, kernel), 1.0 / kernel)], group=width,
                  kernel_shape=[kernel], pads=[kernel // 2, kernel // 2])
    memory = g.op("Transpose", [memory], perm=[0, 2, 1])
    x = g.op("Add", [x, g.op("Add", [g.linear(attention(g, q, k, v, heads, width), width, width), memory])])
    h = g.layer_norm(x, width)
    return g.op("Add", [x, g.linear(g.op("Relu", [g.linear(h, width, ff)]), ff, width)])


def bench_encoder_graph(blocks):
    from make_asr_models import BenchGraph

    g = BenchGraph("sensevoice_bench_encoder", 6801)
    x = g.linear("speech", FEATURES, BENCH_WIDTH)
    table = g.weight((LANGUAGE_ROWS, 3, BENCH_WIDTH), 0.5)
    clip = lambda t: g.op("Clip", [g.op("Cast", [t], to=TensorProto.INT64), g.const(np.array(0, dtype=np.int64)),
                                   g.const(np.array(LANGUAGE_ROWS - 1, dtype=np.int64))])
    prompt = g.op("Concat", [g.op("Gather", [table, clip("language")], axis=0),
                             g.op("Reshape", [g.op("Gather", [g.weight((LANGUAGE_ROWS, BENCH_WIDTH), 0.5),
                                                              clip("textnorm")], axis=0), g.ints([1, 1, BENCH_WIDTH])])],
                  axis=1)
    x = g.op("Concat", [prompt, x], axis=1)
    for _ in range(blocks):
        x = memory_block(g, x)
    x = g.layer_norm(x, BENCH_WIDTH)
    lengths = g.op("Cast", ["speech_lengths"], to=FLOAT)
    x = g.op("Add", [x, g.op("Mul", [g.op("Reshape", [lengths, g.ints([1, 1, 1])]), g.const(np.array(0, dtype=F32))])])
    logits = g.op("MatMul", [x, g.weight((BENCH_WIDTH, BENCH_VOCAB), 1 / np.sqrt(BENCH_WIDTH))])
    g.op("Cast", [logits], "ctc_logits", to=FLOAT16)
    inputs = [("speech", FLOAT, [1, [512, 1800], FEATURES]), ("speech_lengths", INT32, [1]),
              ("language", INT32, [1]), ("textnorm", INT32, [1])]
    outputs = [("ctc_logits", FLOAT16, [1, "c", BENCH_VOCAB])]
    return serialise(g, inputs, outputs), inputs, outputs


def bench_vocabulary(size):
    table = pieces()[:31]
    while len(table) < size:
        table.append("\u2581b%d" % len(table))
    return table


def bench_pack(folder, blocks=70):
    from make_asr_models import BENCH_CREATOR

    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_described(os.path.join(folder, "SenseVoicePreprocessor.mlmodelc"), preprocessor_graph(), AUTHOR)
    write_described(os.path.join(folder, "SenseVoiceSmall.mlmodelc"), bench_encoder_graph(blocks),
                    "Tirlow bench recogniser", creator=BENCH_CREATOR)
    write_file(os.path.join(folder, "vocab.json"), json.dumps(bench_vocabulary(BENCH_VOCAB), ensure_ascii=False))


def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 70)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fp16 = encoder_graph(dtype=FLOAT16)
    fp32 = encoder_graph()
    write_pack(os.path.join(out, "scripted", "all"),
               [("SenseVoiceSmall", fp16), ("SenseVoiceSmall_int8", fp16), ("SenseVoiceSmall_fp32", fp32)])
    write_pack(os.path.join(out, "scripted", "fixed"), [("SenseVoiceSmall_fp32", encoder_graph(frames=600))])
    ranged = encoder_graph(frames="b")
    write_pack(os.path.join(out, "scripted", "range"), [("SenseVoiceSmall_fp32", ranged)])
    graph, inputs, outputs = encoder_graph()
    inputs = [("speech", FLOAT, [1, [256, 128, 256], FEATURES])] + inputs[1:]
    write_pack(os.path.join(out, "scripted", "repeats"), [("SenseVoiceSmall_fp32", (graph, inputs, outputs))])
    array_pack = os.path.join(out, "scripted", "array-vocab")
    write_pack(array_pack, [("SenseVoiceSmall_fp32", fp32)], vocabulary=False)
    write_vocabulary(array_pack, as_array=True)

    package = os.path.join(out, "scripted", "package")
    write_pack(package, [("SenseVoiceSmall_fp32", fp32)])
    shutil.rmtree(os.path.join(package, "SenseVoicePreprocessor.mlmodelc"))
    write_package(os.path.join(package, "SenseVoicePreprocessor.mlpackage"), preprocessor_graph(), AUTHOR)
    write_file(os.path.join(package, "SenseVoiceSmall_fp32.mlpackage", "Manifest.json"), "not a manifest")

    broken = os.path.join(out, "broken")
    write_pack(os.path.join(broken, "no-encoder"), [])
    write_pack(os.path.join(broken, "no-features"), [("SenseVoiceSmall_fp32", fp32)],
               preprocessor=preprocessor_graph(output="feature_frames"))
    write_pack(os.path.join(broken, "width-80"), [("SenseVoiceSmall_fp32", fp32)],
               preprocessor=preprocessor_graph(width=N_BANDS))
    write_pack(os.path.join(broken, "no-logits"), [("SenseVoiceSmall_fp32", encoder_graph(output="logits"))])
    write_pack(os.path.join(broken, "short-logits"), [("SenseVoiceSmall_fp32", encoder_graph(rows_kept=8))])
    write_pack(os.path.join(broken, "bad-vocab"), [("SenseVoiceSmall_fp32", fp32)], vocabulary=False)
    write_file(os.path.join(broken, "bad-vocab", "vocab.json"), "42")

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "sensevoice-models.json"),
               json.dumps({"symbolPieces": WORDS, "bands": symbol_bands(), "languages": LANGUAGES,
                           "emotions": EMOTION_PROBABILITIES, "events": EVENT_PROBABILITIES},
                          ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
