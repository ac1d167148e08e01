#!/usr/bin/python3
"""Writes the Canary recogniser's model folders, byte for byte the same on
every run: no random state in the scripted and broken profiles,
deterministic graph serialisation, sorted metadata.

No trained weights exist. The scripted folders hear a tone script
(tone_script.py): every encoder frame (1280 samples, 80 ms) is quiet or
holds one symbol's tone, and every tone frame is one token.

  Preprocessor  the package's log-mel front end as a graph under Canary's
                names: "audio_signal" [1, 240000], "audio_length" [1] ->
                "processed" [1, 128, 1501], "processed_length" [1].
  Encoder*      "features", "features_length" -> "encoder" [1, 1024, T]:
                eight mel frames pooled per frame, the strongest symbol band
                (or quiet) as a one-hot frame, zero past the valid frames;
                "encoder_length" [1].
  Decoder*      "input_ids" [1, L], "decoder_mask" [1, L],
                "encoder_embeddings" [1, 188, 1024], "encoder_mask" [1, 188]
                -> "decoder" [1, L, W]. At the last filled place p - 1 it
                holds the slot of the next token: the (p - 9)th tone among
                the valid frames, read through the transcription table when
                the prompt's source and target languages (places 5 and 6)
                agree and through the translation table when they differ,
                the end token 3 after the last tone. Every other place holds
                the slot of "wrong". A prompt whose control tokens are not
                the task prompt's, generated places that do not hold the
                tokens before them, a mask that is not exactly the filled
                places or a filled place past the mask give "confused".
  Projection    "hidden" [1, 1024] -> "logits" [1, 16384] (Float16): the
                slot's token at 8, all else -5.

Layout under OUTPUT_DIR:
  scripted/all/       Preprocessor, Projection, every precision's encoder
                      and decoder, vocab.json (16,384 pieces):
                        Encoder      Float16 "encoder"
                        EncoderInt8  Float32 with "encoder_length"
                        EncoderInt4  Float32 [1, 1024, 196] without
                                     "encoder_length"
                        Decoder      Float16 "decoder"
                        DecoderInt8  Float32 [1, 128, 1024]
                        DecoderInt4  Float32 [1, 128, 1088]
  scripted/short/     all, with a DecoderInt8 of L = 10 that cannot be run
                      (it has no "decoder" output)
  scripted/package/   all, with the preprocessor only as a model package
                      and EncoderInt4 beside a package that does not
                      compile
  broken/<failure>/   one copy of all per failure the recogniser reports
  canary-models.json  the tables, written last

The bench profile (real widths, seeded random weights, float16 in the
files, or int8 linear weights) is made only when a benchmark asks for it,
never by the build:
  make_canary_models.py --bench OUTPUT_DIR [LAYERS] [int8]
writes the scripted preprocessor, an encoder of LAYERS (32) conformer
layers of 1024 (8 heads, feed-forward 4096, 8x subsampling of 1501 mel
frames to 188), a decoder of 8 transformer layers of 1024 (self-attention
over its 128 places, cross-attention over the 188 frames, feed-forward
4096) and a projection to 16,384 classes. Its end token never wins until
40 tokens follow the prompt, and then always does.

Usage: make_canary_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models", "Nemotron/models")]
from tone_script import (CHANNELS, F32, FLOAT, INT32, MEL_FRAMES, N_MELS, QUIET, SYMBOL_BANDS, SYMBOLS, THRESHOLD,
                         WINDOW_SAMPLES, Graph, int_div, mel_nodes, write_file, write_folder, write_vocabulary)

FLOAT16 = TensorProto.FLOAT16
INT64 = TensorProto.INT64
PRODUCER = "tirlow-canary-models"
AUTHOR = "Tirlow scripted Canary recogniser"

FRAMES = 188
HIDDEN = 1024
LENGTH = 128
VOCAB = 16384
EOS = 3
PROMPT_LENGTH = 10
WORD, OTHER = 8.0, -5.0

LANGUAGES = {"bg": 46, "hr": 58, "cs": 59, "da": 60, "nl": 62, "en": 64, "et": 66, "fi": 70, "fr": 71, "de": 78,
             "el": 79, "hu": 89, "it": 99, "lv": 117, "lt": 120, "mt": 127, "pl": 150, "pt": 151, "ro": 154,
             "ru": 157, "sk": 167, "sl": 168, "es": 171, "sv": 175, "uk": 192}
CONTROL = {0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>",
           5: "<|pnc|>", 6: "<|nopnc|>", 7: "<|startofcontext|>", 9: "<|notimestamp|>", 11: "<|nodiarize|>",
           13: "<|emo:undefined|>", 16: "<|task:asr|>", 16053: "<|startofprompt|>"}
# The prompt's places that hold fixed ids (place 7 holds 5 or 6).
FIXED_PLACES = {0: 16053, 1: 7, 2: 4, 3: 16, 7: 9, 8: 11, 9: 13}

# Per symbol 1 ... 24: the pieces the two tables read.
TRANSCRIPTION = ["\u2581hello", "\u2581world", ",", "\u2581this", "\u2581is", "\u2581a", "\u2581test", ".",
                 "\u2581good", "\u2581morn", "ing", "?", "\u2581how", "\u2581are", "\u2581you", "!",
                 "<|laughter|>", "\u2581one", "\u2581two", "\u2581three", "\u2581four", "\u2581five", "\u2581six",
                 "\u2581seven"]
TRANSLATION = ["\u2581hallo", "\u2581welt", ",", "\u2581das", "\u2581ist", "\u2581ein", "\u2581Test", ".",
               "\u2581guten", "\u2581Mor", "gen", "?", "\u2581wie", "\u2581geht", "\u2581es", "!", "<|laughter|>",
               "\u2581eins", "\u2581zwei", "\u2581drei", "\u2581vier", "\u2581f\u00fcnf", "\u2581sechs",
               "\u2581sieben"]
TRANSCRIPTION_IDS = list(range(1000, 1000 + SYMBOLS))
TRANSLATION_IDS = list(range(2000, 2000 + SYMBOLS))
WRONG_ID, CONFUSED_ID = 4000, 4001
assert len(TRANSCRIPTION) == len(TRANSLATION) == SYMBOLS

# Slots: what a decoder state names; the projection turns a slot into its
# token. 0 the end, 1 "confused", 2 "wrong", then the two tables.
SLOT_TOKENS = [EOS, CONFUSED_ID, WRONG_ID] + TRANSCRIPTION_IDS + TRANSLATION_IDS
END_SLOT, CONFUSED_SLOT, WRONG_SLOT = 0, 1, 2
TRANSCRIPTION_SLOTS = [END_SLOT] + list(range(3, 3 + SYMBOLS))
TRANSLATION_SLOTS = [END_SLOT] + list(range(3 + SYMBOLS, 3 + 2 * SYMBOLS))


def pieces():
    words = dict(zip(TRANSCRIPTION_IDS, TRANSCRIPTION))
    words.update(zip(TRANSLATION_IDS, TRANSLATION))
    words[WRONG_ID] = "\u2581wrong"
    words[CONFUSED_ID] = "\u2581confused"
    languages = {i: "<|%s|>" % code for code, i in LANGUAGES.items()}
    table = []
    for i in range(VOCAB):
        if i in CONTROL:
            table.append(CONTROL[i])
        elif i in languages:
            table.append(languages[i])
        elif i in words:
            table.append(words[i])
        elif i < 256 or i >= 16000:
            table.append("<|special_%d|>" % i)
        else:
            table.append("\u2581w%d" % i)
    return table


def scalar(g, value, dtype=F32):
    return g.const(np.array(value, dtype=dtype))


# --- Preprocessor ------------------------------------------------------------

def preprocessor_graph(processed="processed", processed_length="processed_length"):
    g = Graph("canary_preprocessor", PRODUCER)
    mel, length = mel_nodes(g, "audio_signal", "audio_length")
    g.op("Identity", [mel], processed)
    g.op("Identity", [length], processed_length)
    return g.serialise([("audio_signal", FLOAT, [1, WINDOW_SAMPLES]), ("audio_length", INT32, [1])],
                       [(processed, FLOAT, [1, N_MELS, MEL_FRAMES]), (processed_length, INT32, [1])])


# --- Encoder -----------------------------------------------------------------

def encoder_graph(dtype=FLOAT, frames=FRAMES, hidden=HIDDEN, with_length=True, output="encoder"):
    """features [1, 128, 1501], features_length [1] -> one-hot frames
    [1, hidden, frames] (frames past 188 are quiet padding), encoder_length."""
    g = Graph("canary_encoder", PRODUCER)
    quiet = scalar(g, QUIET)
    valid_mel = g.op("Less", [g.const(np.arange(MEL_FRAMES, dtype=np.int32)), "features_length"])
    mel = g.op("Where", [valid_mel, "features", quiet])
    # The preprocessor writes 0 past its valid frames: silence too.
    mel = g.op("Where", [g.op("Equal", [mel, scalar(g, 0.0)]), quiet, mel])
    mel = g.op("Pad", [mel, g.ints([0, 0, 0, 0, 0, FRAMES * 8 - MEL_FRAMES]), quiet])
    pooled = g.op("ReduceMean", [g.op("Reshape", [mel, g.ints([1, N_MELS, FRAMES, 8])])], axes=[3], keepdims=0)
    select = np.zeros((SYMBOLS, N_MELS), dtype=F32)
    for i, b in enumerate(SYMBOL_BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), pooled])                              # [1, 24, 188]
    scores = g.op("Concat", [g.const(np.full((1, 1, FRAMES), THRESHOLD, dtype=F32)), bands], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)
    channels = g.const(np.arange(CHANNELS, dtype=np.int64).reshape(1, CHANNELS, 1))
    length = g.op("Min", [int_div(g, "features_length", 7, 8), g.const(np.array([FRAMES], dtype=np.int32))])
    mask = g.op("Cast", [g.op("Less", [g.const(np.arange(FRAMES, dtype=np.int32)), length])], to=FLOAT)
    hot = g.op("Mul", [g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT), mask])   # [1, 25, 188]
    hot = g.op("Pad", [hot, g.ints([0, 0, 0, 0, hidden - CHANNELS, max(frames - FRAMES, 0)])])
    if frames < FRAMES:
        hot = g.slice(hot, 0, frames, 2)
    if dtype != FLOAT:
        hot = g.op("Cast", [hot], to=dtype)
    g.op("Identity", [hot], output)
    outputs = [(output, dtype, [1, hidden, frames])]
    if with_length:
        g.op("Identity", [length], "encoder_length")
        outputs.append(("encoder_length", INT32, [1]))
    return g.serialise([("features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("features_length", INT32, [1])], outputs)


# --- Decoder -----------------------------------------------------------------

def decoder_graph(length=LENGTH, width=HIDDEN, dtype=FLOAT, places=None, output="decoder"):
    g = Graph("canary_decoder", PRODUCER)
    ids = g.op("Reshape", [g.op("Cast", ["input_ids"], to=INT64), g.ints([length])])            # [L]
    mask = g.op("Reshape", ["decoder_mask", g.ints([length])])
    filled = g.op("ReduceSum", [mask], keepdims=0)                                             # p
    place = g.const(np.arange(length, dtype=F32))

    # The tones among the valid frames, in order.
    symbols = g.op("Slice", ["encoder_embeddings", g.ints([0]), g.ints([CHANNELS]), g.ints([2])])
    symbol = g.op("Reshape", [g.op("ArgMax", [symbols], axis=2, keepdims=0), g.ints([FRAMES])])
    valid = g.op("Greater", [g.op("Reshape", ["encoder_mask", g.ints([FRAMES])]), scalar(g, 0.5)])
    tone = g.op("Cast", [g.op("And", [g.op("Greater", [symbol, g.const(np.array(0, dtype=np.int64))]), valid])],
                to=FLOAT)
    rank = g.op("CumSum", [tone, g.const(np.array(0, dtype=np.int64))])                          # [188]
    ranks = g.const(np.arange(1, length + 1, dtype=F32).reshape(length, 1))
    nth = g.op("Mul", [g.op("Cast", [g.op("Equal", [rank, ranks])], to=FLOAT), tone])           # [L, 188]
    nth_symbol = g.op("MatMul", [nth, g.op("Reshape", [g.op("Cast", [symbol], to=FLOAT), g.ints([FRAMES, 1])])])
    nth_symbol = g.op("Reshape", [g.op("Cast", [nth_symbol], to=INT64), g.ints([length])])       # 0 past the last

    # The task: source and target language alike transcribe, else translate.
    source = g.op("Slice", [ids, g.ints([4]), g.ints([5]), g.ints([0])])
    target = g.op("Slice", [ids, g.ints([5]), g.ints([6]), g.ints([0])])
    translating = g.op("Not", [g.op("Equal", [source, target])])
    slots = g.op("Where", [translating,
                           g.op("Gather", [g.const(np.array(TRANSLATION_SLOTS, dtype=np.int64)), nth_symbol]),
                           g.op("Gather", [g.const(np.array(TRANSCRIPTION_SLOTS, dtype=np.int64)), nth_symbol])])
    tokens = g.op("Gather", [g.const(np.array(SLOT_TOKENS, dtype=np.int64)), slots])             # [L]

    # What the places must hold: the fixed prompt ids, the tokens generated
    # before, zeros past the filled places.
    expected = np.zeros(length, dtype=np.int64)
    checked = np.zeros(length, dtype=bool)
    for at, token in FIXED_PLACES.items():
        if at < length:
            expected[at] = token
            checked[at] = True
    generated = g.op("Concat", [g.const(np.zeros(PROMPT_LENGTH, dtype=np.int64)),
                                g.slice(tokens, 0, length - PROMPT_LENGTH, 0)], axis=0)
    inside = g.op("Less", [place, filled])
    after_prompt = g.const(np.arange(length) >= PROMPT_LENGTH)
    ok_generated = g.op("Or", [g.op("Not", [g.op("And", [inside, after_prompt])]), g.op("Equal", [ids, generated])])
    ok_fixed = g.op("Or", [g.const(~checked), g.op("Equal", [ids, g.const(expected)])])
    punctuation = g.op("Slice", [ids, g.ints([6]), g.ints([7]), g.ints([0])])
    ok_flag = g.op("Or", [g.op("Equal", [punctuation, g.const(np.array([5], dtype=np.int64))]),
                          g.op("Equal", [punctuation, g.const(np.array([6], dtype=np.int64))])])
    ok_tail = g.op("Or", [inside, g.op("Equal", [ids, g.const(np.array(0, dtype=np.int64))])])
    ok_mask = g.op("Equal", [mask, g.op("Cast", [inside], to=FLOAT)])
    checks = [ok_generated, ok_fixed, ok_flag, ok_tail, ok_mask]
    good = g.op("ReduceMin", [g.op("Concat", [g.op("Cast", [c], to=FLOAT) for c in checks], axis=0)], keepdims=0)

    # The next token's slot at the last filled place, "wrong" elsewhere.
    produced = g.op("Sub", [filled, scalar(g, float(PROMPT_LENGTH))])
    index = g.op("Reshape", [g.op("Cast", [g.op("Clip", [produced, scalar(g, 0.0), scalar(g, float(length - 1))])],
                                  to=INT64), g.ints([1])])
    following = g.op("Gather", [slots, index])                                                   # [1]
    following = g.op("Where", [g.op("Greater", [good, scalar(g, 0.5)]), following,
                               g.const(np.array([CONFUSED_SLOT], dtype=np.int64))])
    last = g.op("Equal", [place, g.op("Sub", [filled, scalar(g, 1.0)])])
    per_place = g.op("Where", [last, following, g.const(np.array(WRONG_SLOT, dtype=np.int64))])  # [L]
    states = g.op("OneHot", [per_place, g.const(np.array(width, dtype=np.int64)),
                             g.const(np.array([0.0, 1.0], dtype=F32))], axis=-1)                 # [L, W]
    rows = places or length
    states = g.slice(states, 0, rows, 0)
    states = g.op("Reshape", [states, g.ints([1, rows, width])])
    if dtype != FLOAT:
        states = g.op("Cast", [states], to=dtype)
    g.op("Identity", [states], output)
    inputs = [("input_ids", INT32, [1, length]), ("decoder_mask", FLOAT, [1, length]),
              ("encoder_embeddings", FLOAT, [1, FRAMES, HIDDEN]), ("encoder_mask", FLOAT, [1, FRAMES])]
    return g.serialise(inputs, [(output, dtype, [1, rows, width])])


# --- Projection ----------------------------------------------------------------

def projection_graph(output="logits", classes=VOCAB):
    g = Graph("canary_projection", PRODUCER)
    slot = g.op("ArgMax", ["hidden"], axis=1, keepdims=0)                                        # [1]
    token = g.op("Gather", [g.const(np.array(SLOT_TOKENS, dtype=np.int64)), slot])
    logits = g.op("OneHot", [token, g.const(np.array(VOCAB, dtype=np.int64)),
                             g.const(np.array([OTHER, WORD], dtype=F32))], axis=-1)               # [1, V]
    if classes != VOCAB:
        logits = g.slice(logits, 0, classes, 1)
    g.op("Cast", [logits], output, to=FLOAT16)
    return g.serialise([("hidden", FLOAT, [1, HIDDEN])], [(output, FLOAT16, [1, classes])])


# --- Folders -----------------------------------------------------------------

def write_model(folder, name, graph):
    write_folder(os.path.join(folder, name + ".mlmodelc"), [("main", graph)], author=AUTHOR)


def write_package(folder, name, graph, manifest=None):
    """An uncompiled model package: the manifest and the graph."""
    path = os.path.join(folder, name + ".mlpackage")
    if os.path.exists(path):
        shutil.rmtree(path)
    document = {"formatVersion": 1, "defaultFunctionName": "main", "functions": [{"name": "main"}],
                "metadata": {"author": AUTHOR, "shortDescription": "", "versionString": "1",
                             "license": "GPL-3.0-or-later", "creatorDefined": {}}}
    write_file(os.path.join(path, "Manifest.json"),
               manifest if manifest is not None else json.dumps(document, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(path, "Data", "main.onnx"), graph)


def scripted_pack(folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_model(folder, "Preprocessor", preprocessor_graph())
    write_model(folder, "Projection", projection_graph())
    write_model(folder, "Encoder", encoder_graph(dtype=FLOAT16))
    write_model(folder, "EncoderInt8", encoder_graph())
    write_model(folder, "EncoderInt4", encoder_graph(frames=196, with_length=False))
    write_model(folder, "Decoder", decoder_graph(dtype=FLOAT16))
    write_model(folder, "DecoderInt8", decoder_graph())
    write_model(folder, "DecoderInt4", decoder_graph(width=1088))
    write_vocabulary(os.path.join(folder, "vocab.json"), pieces())


# --- The bench profile -------------------------------------------------------

BENCH_LAYERS = 32
BENCH_DECODER_LAYERS = 8
BENCH_HEADS = 8
BENCH_FF = 4096
BENCH_TOKENS = 40


def bench_decoder_graph(g):
    width, heads, head = HIDDEN, BENCH_HEADS, HIDDEN // BENCH_HEADS
    ids = g.op("Cast", ["input_ids"], to=INT64)                                                  # [1, 128]
    x = g.op("Gather", [g.weight((VOCAB, width), 0.5), ids])                                     # [1, 128, 1024]
    x = g.op("Add", [x, g.weight((LENGTH, width), 0.1)])
    # Additive masks: causal over the filled places, and the valid frames.
    causal = np.triu(np.full((LENGTH, LENGTH), -10000.0, dtype=F32), 1).reshape(1, 1, LENGTH, LENGTH)
    keys = g.op("Mul", [g.op("Sub", ["decoder_mask", scalar(g, 1.0)]), scalar(g, 10000.0)])
    self_mask = g.op("Add", [g.const(causal), g.op("Reshape", [keys, g.ints([1, 1, 1, LENGTH])])])
    frames = g.op("Mul", [g.op("Sub", ["encoder_mask", scalar(g, 1.0)]), scalar(g, 10000.0)])
    cross_mask = g.op("Reshape", [frames, g.ints([1, 1, 1, FRAMES])])
    scale = scalar(g, 1 / np.sqrt(head))

    def split(t, count):
        return g.op("Transpose", [g.op("Reshape", [t, g.ints([1, count, heads, head])])], perm=[0, 2, 1, 3])

    def attend(q, k, v, mask):
        s = g.op("Add", [g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]), scale]), mask])
        c = g.op("MatMul", [g.op("Softmax", [s], axis=-1), v])
        return g.op("Reshape", [g.op("Transpose", [c], perm=[0, 2, 1, 3]), g.ints([1, LENGTH, width])])

    for _ in range(BENCH_DECODER_LAYERS):
        h = g.layer_norm(x, width)
        q, k, v = (split(g.linear(h, width, width), LENGTH) for _ in range(3))
        x = g.op("Add", [x, g.linear(attend(q, k, v, self_mask), width, width)])
        h = g.layer_norm(x, width)
        q = split(g.linear(h, width, width), LENGTH)
        k = split(g.linear("encoder_embeddings", width, width), FRAMES)
        v = split(g.linear("encoder_embeddings", width, width), FRAMES)
        x = g.op("Add", [x, g.linear(attend(q, k, v, cross_mask), width, width)])
        h = g.layer_norm(x, width)
        x = g.op("Add", [x, g.linear(g.op("Relu", [g.linear(h, width, BENCH_FF)]), BENCH_FF, width)])
    x = g.layer_norm(x, width)
    # Channel 0 tells the projection that the script is over.
    done = g.op("Cast", [g.op("GreaterOrEqual", [g.op("ReduceSum", ["decoder_mask"], keepdims=0),
                                                 scalar(g, float(PROMPT_LENGTH + BENCH_TOKENS))])], to=FLOAT)
    marker = np.zeros(width, dtype=F32)
    marker[0] = 100.0
    g.op("Add", [x, g.op("Mul", [done, g.const(marker)])], "decoder")
    inputs = [("input_ids", INT32, [1, LENGTH]), ("decoder_mask", FLOAT, [1, LENGTH]),
              ("encoder_embeddings", FLOAT, [1, FRAMES, HIDDEN]), ("encoder_mask", FLOAT, [1, FRAMES])]
    return g.serialise(inputs, [("decoder", FLOAT, [1, LENGTH, HIDDEN])])


def bench_projection_graph(g):
    weights = g.rng.standard_normal((HIDDEN, VOCAB), dtype=np.float32) * np.float32(1 / np.sqrt(HIDDEN))
    weights[0, :] = 0
    weights[0, EOS] = 1
    bias = np.zeros(VOCAB, dtype=F32)
    bias[EOS] = -50.0
    logits = g.op("Add", [g.op("MatMul", ["hidden", g.half(weights)]), g.half(bias)])
    g.op("Cast", [logits], "logits", to=FLOAT16)
    return g.serialise([("hidden", FLOAT, [1, HIDDEN])], [("logits", FLOAT16, [1, VOCAB])])


def bench_pack(folder, layers=BENCH_LAYERS, quantized=False):
    # The recogniser's bench layers, imported only here so the build's
    # profiles depend on the shared tone-script pieces alone.
    from make_asr_models import BENCH_CREATOR, BenchGraph, bench_encoder_body
    from make_nemotron_bench import QuantizedGraph

    kind = QuantizedGraph if quantized else BenchGraph
    suffix = "Int8" if quantized else ""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    author = "Tirlow bench Canary recogniser"
    write_folder(os.path.join(folder, "Preprocessor.mlmodelc"), [("main", preprocessor_graph())], author=author)

    g = kind("canary_bench_encoder", 2800 + layers)
    x = bench_encoder_body(g, "features", layers, HIDDEN, BENCH_HEADS, BENCH_FF)
    g.op("Transpose", [x], "encoder", perm=[0, 2, 1])
    length = int_div(g, "features_length", 7, 8)
    g.op("Min", [length, g.const(np.array([FRAMES], dtype=np.int32))], "encoder_length")
    encoder = g.serialise([("features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("features_length", INT32, [1])],
                          [("encoder", FLOAT, [1, HIDDEN, FRAMES]), ("encoder_length", INT32, [1])])
    write_folder(os.path.join(folder, "Encoder%s.mlmodelc" % suffix), [("main", encoder)], author=author,
                 creator=BENCH_CREATOR)
    del encoder, g

    g = kind("canary_bench_decoder", 2890)
    write_folder(os.path.join(folder, "Decoder%s.mlmodelc" % suffix), [("main", bench_decoder_graph(g))],
                 author=author, creator=BENCH_CREATOR)
    g = BenchGraph("canary_bench_projection", 2891)
    write_folder(os.path.join(folder, "Projection.mlmodelc"), [("main", bench_projection_graph(g))], author=author,
                 creator=BENCH_CREATOR)
    write_vocabulary(os.path.join(folder, "vocab.json"), pieces())


# --- Main --------------------------------------------------------------------

def main():
    if sys.argv[1] == "--bench":
        layers = int(sys.argv[3]) if len(sys.argv) > 3 else BENCH_LAYERS
        bench_pack(sys.argv[2], layers, len(sys.argv) > 4 and sys.argv[4] == "int8")
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    all_pack = os.path.join(scripted, "all")
    scripted_pack(all_pack)

    def variant(root, name):
        folder = os.path.join(root, name)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        shutil.copytree(all_pack, folder)
        return folder

    folder = variant(scripted, "short")
    write_model(folder, "DecoderInt8", decoder_graph(length=PROMPT_LENGTH, output="hidden_states"))
    folder = variant(scripted, "package")
    shutil.rmtree(os.path.join(folder, "Preprocessor.mlmodelc"))
    write_package(folder, "Preprocessor", preprocessor_graph())
    write_package(folder, "EncoderInt4", encoder_graph(), manifest="not a manifest")

    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    os.makedirs(broken)
    folder = variant(broken, "no-encoder")
    shutil.rmtree(os.path.join(folder, "EncoderInt8.mlmodelc"))
    folder = variant(broken, "no-projection")
    shutil.rmtree(os.path.join(folder, "Projection.mlmodelc"))
    folder = variant(broken, "package-fails")
    shutil.rmtree(os.path.join(folder, "Preprocessor.mlmodelc"))
    write_package(folder, "Preprocessor", preprocessor_graph(), manifest="not a manifest")
    write_model(variant(broken, "no-processed"), "Preprocessor", preprocessor_graph(processed="features"))
    write_model(variant(broken, "no-processed-length"), "Preprocessor",
                preprocessor_graph(processed_length="feature_count"))
    write_model(variant(broken, "no-encoder-output"), "EncoderInt8", encoder_graph(output="encoded"))
    write_model(variant(broken, "short-encoder"), "EncoderInt8", encoder_graph(frames=180))
    write_model(variant(broken, "narrow-encoder"), "EncoderInt8", encoder_graph(hidden=512))
    write_model(variant(broken, "no-decoder-output"), "DecoderInt8", decoder_graph(output="hidden_states"))
    write_model(variant(broken, "short-decoder"), "DecoderInt8", decoder_graph(places=LENGTH - 1))
    write_model(variant(broken, "narrow-decoder"), "DecoderInt8", decoder_graph(width=512))
    write_model(variant(broken, "no-logits"), "Projection", projection_graph(output="scores"))
    write_model(variant(broken, "empty-logits"), "Projection", projection_graph(classes=0))
    folder = variant(broken, "vocab-array")
    write_file(os.path.join(folder, "vocab.json"), json.dumps(pieces()[:8]))

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "canary-models.json"), json.dumps({
        "transcription": TRANSCRIPTION, "translation": TRANSLATION, "transcriptionIds": TRANSCRIPTION_IDS,
        "translationIds": TRANSLATION_IDS, "wrong": WRONG_ID, "confused": CONFUSED_ID, "languages": LANGUAGES,
        "decoderLength": LENGTH, "scores": {"word": WORD, "other": OTHER}}, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
