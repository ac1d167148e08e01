#!/usr/bin/python3
"""Writes the Cohere recogniser's model folders in the "q8" layout, byte for
byte the same on every run.

No trained weights exist. The scripted folders hear a tone script
(tone_script.py) through the package's Cohere front end, whose features are
normalised per mel row. Normalisation takes every row's own level away, so
the encoder compares each of six alphabet bands with its own range: a frame
holds the symbol whose band, at the frame's middle mel frame, lies above
half way between the band's quietest and loudest valid frame. Leakage from
other tones stays far below that as long as every symbol of the alphabet
sounds at least once in a window (a band that never sounds would take its
neighbours' tones for its own); the tests' scripts keep to that. Digital
silence is the quietest value of every row.

The decoder keeps a step counter in slot 0 of all sixteen caches, each layer
scaled by its own power of two, and the prompt's language in slot 1 of
v_cache_7. It reads the counter back, and when the caches disagree (one not
fed back, or fed to another layer) or the self-attention mask does not
leave exactly counter + 1 slots visible, it hears no tone. From the tenth
prompt token on it scores the window's next visible tone: its word at 8,
a runner-up word at 6, the end token 3 at 0 and everything else at -5; after
the last tone the end token at 15. So a repetition penalty of 2 or a
no-repeat n-gram ban turns a word into its runner-up.

Layout under OUTPUT_DIR:
  scripted/f16/     encoder, the v1, v2 and v3 decoders with [1, 8, 160, 128]
                    Float16 caches, vocab.json
  scripted/f32/     the same with Float32 caches
  scripted/short/   the same with 24 Float16 cache slots (the step cap)
  broken/<failure>/ one f16 folder per failure the pipeline reports
  mel-reference/    signal.f32 (1 s), filterbank.f32 [128, 257] and
                    features.f32 [128, 101]: the front end in NumPy
  cohere-models.json  the alphabet, its words and the decoder's scores

The bench profile (real widths, seeded random weights, float16 in the files)
is made only when a benchmark asks for it:
  make_cohere_models.py --bench OUTPUT_DIR [LAYERS]
writes an encoder of LAYERS (48) conformer layers of 1280 (feed-forward 5120) over
8x subsampled 3500 mel frames (438 frames) and a v3 decoder of 8 layers of
8 heads of 128 (feed-forward 4096) over 448 Float16 cache slots with cross
attention over the 438 frames and 16384 classes.

Usage: make_cohere_models.py OUTPUT_DIR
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
from tone_script import F32, FLOAT, INT32, N_MELS, SYMBOL_BANDS, Graph, write_file, write_folder

FLOAT16 = TensorProto.FLOAT16
INT64 = TensorProto.INT64

MEL_FRAMES = 3500
ENCODER_FRAMES = 438
HIDDEN = 16
LAYERS = 8
HEADS = 8
HEAD_DIM = 128
CACHE = 448
# Every decoder step passes all sixteen caches in and out, so a step costs in
# proportion to the slots; a 35 s window takes at most about 120 steps.
SCRIPTED_CACHE = 160
SHORT_CACHE = 24
VOCAB = 16384

ALPHABET = [1, 5, 9, 13, 17, 21]
BANDS = [SYMBOL_BANDS[s - 1] for s in ALPHABET]
HEARD = len(BANDS)

EOS = 3
JAPANESE_TOKENS = (98, 50)   # Japanese and Chinese prompts choose the Japanese words
WORD, RUNNER_UP, END, OTHER, DONE = 8.0, 6.0, 0.0, -5.0, 15.0

ENGLISH = ["\u2581hello", "\u2581world", "\u2581this", "\u2581is", "\u2581a", "\u2581test"]
ENGLISH_RUNNERS = ["\u2581Hello", "\u2581World", "\u2581This", "\u2581Is", "\u2581A", "\u2581Test"]
JAPANESE = ["\u3053\u3093", "\u306b\u3061\u306f", "\u4e16\u754c", "\u3067\u3059", "\u3002", "\u306d"]
JAPANESE_RUNNERS = ["\u30b3\u30f3", "\u30cb\u30c1\u30cf", "\u30bb\u30ab\u30a4", "\u30c7\u30b9", "\u3001", "\u30cd"]
ENGLISH_IDS, ENGLISH_RUNNER_IDS = list(range(1000, 1006)), list(range(1010, 1016))
JAPANESE_IDS, JAPANESE_RUNNER_IDS = list(range(2000, 2006)), list(range(2010, 2016))

SPECIAL = {0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startofcontext|>",
           5: "<|noitn|>", 7: "<|emo:undefined|>", 9: "<|notimestamp|>", 11: "<|nodiarize|>",
           13: "<|startoftranscript|>", 16: "<|pnc|>", 13764: "<|startofprompt|>",
           62: "<|en|>", 69: "<|fr|>", 76: "<|de|>", 169: "<|es|>", 97: "<|it|>", 149: "<|pt|>", 60: "<|nl|>",
           148: "<|pl|>", 77: "<|el|>", 28: "<|ar|>", 98: "<|ja|>", 50: "<|zh|>", 194: "<|vi|>", 110: "<|ko|>"}


def pieces():
    table = []
    words = dict(zip(ENGLISH_IDS, ENGLISH))
    words.update(zip(ENGLISH_RUNNER_IDS, ENGLISH_RUNNERS))
    words.update(zip(JAPANESE_IDS, JAPANESE))
    words.update(zip(JAPANESE_RUNNER_IDS, JAPANESE_RUNNERS))
    for i in range(VOCAB):
        if i in SPECIAL:
            table.append(SPECIAL[i])
        elif i < 256:
            table.append("<|special_%d|>" % i)
        elif i < 512:
            table.append("<0x%02X>" % (i - 256))
        elif i in words:
            table.append(words[i])
        else:
            table.append("\u2581w%d" % i)
    return table


def write_vocabulary(path, table):
    write_file(path, json.dumps({str(i): p for i, p in enumerate(table)}, ensure_ascii=False, sort_keys=True))


def constrain(folder, feature, shape, ranges):
    """Gives one input of a written folder a range constraint: ranges holds
    (lower, upper) per dimension."""
    path = os.path.join(folder, "coremldata.bin")
    with open(path) as f:
        metadata = json.load(f)
    for function in metadata["functions"]:
        for entry in function["inputs"]:
            if entry["name"] == feature:
                entry["multiArrayConstraint"]["shape"] = shape
                entry["multiArrayConstraint"]["shapeConstraint"] = {
                    "type": "range",
                    "sizeRangeForDimension": [{"lowerBound": lo, "upperBound": hi} for lo, hi in ranges]}
    write_file(path, json.dumps(metadata, sort_keys=True, separators=(",", ":")))


def scalar(g, value, dtype=F32):
    return g.const(np.array(value, dtype=dtype))


# --- Encoder -------------------------------------------------------------------

def encoder_graph(output="hidden_states"):
    """input_features [1, 128, 3500], feature_length [1] -> one-hot frames
    [1, 438, HIDDEN]: channel 0 quiet, 1 ... 6 the alphabet, all zero past
    the valid frames."""
    g = Graph("cohere_encoder", "tirlow-cohere-models")
    select = np.zeros((HEARD, N_MELS), dtype=F32)
    for i, b in enumerate(BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), "input_features"])                     # [1, 6, 3500]
    middles = np.arange(ENCODER_FRAMES - 1, dtype=np.int64) * 8 + 4                  # 437 frames
    x = g.op("Gather", [bands, g.const(middles)], axis=2)                          # [1, 6, 437]
    valid = g.op("Less", [g.const(middles.astype(np.int32)), "feature_length"])    # [437]
    low = g.op("ReduceMin", [g.op("Where", [valid, x, scalar(g, 1e9)])], axes=[2], keepdims=1)
    high = g.op("ReduceMax", [g.op("Where", [valid, x, scalar(g, -1e9)])], axes=[2], keepdims=1)
    span = g.op("Max", [g.op("Sub", [high, low]), scalar(g, 1e-6)])
    share = g.op("Div", [g.op("Sub", [x, low]), span])
    scores = g.op("Concat", [g.const(np.full((1, 1, ENCODER_FRAMES - 1), 0.5, dtype=F32)), share], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)                           # [1, 1, 437]
    channels = g.const(np.arange(HEARD + 1, dtype=np.int64).reshape(1, HEARD + 1, 1))
    hot = g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT)
    hot = g.op("Mul", [hot, g.op("Cast", [valid], to=FLOAT)])
    hot = g.op("Pad", [hot, g.ints([0, 0, 0, 0, HIDDEN - HEARD - 1, 1])])           # [1, 16, 438]
    g.op("Transpose", [hot], output, perm=[0, 2, 1])
    return g.serialise([("input_features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("feature_length", INT32, [1])],
                       [(output, FLOAT, [1, ENCODER_FRAMES, HIDDEN])])


# --- Decoder -------------------------------------------------------------------

def factor(kind, layer):
    """The counter's scale in one cache: powers of two, exact in Float16."""
    return 2.0 ** (layer - 8) if kind == "k" else 2.0 ** layer


def empty_cache_decoder_graph():
    """A v1 decoder whose k_cache_0 declares no slots: its caches pass
    through, its scores are constant."""
    g = Graph("cohere_decoder", "tirlow-cohere-models")
    g.op("Cast", [g.op("Reshape", ["input_id", g.ints([1, 1, 1])])], "logits", to=FLOAT16)
    inputs = [("input_id", INT32, [1, 1]), ("position_id", INT32, [1, 1]),
              ("encoder_hidden_states", FLOAT, [1, ENCODER_FRAMES, HIDDEN]),
              ("cross_attention_mask", FLOAT16, [1, 1, 1, ENCODER_FRAMES]), ("attention_mask", FLOAT16, [1, 1, 1, 1])]
    outputs = [("logits", FLOAT16, [1, 1, 1])]
    for i in range(LAYERS):
        for kind in ("k", "v"):
            name = "%s_cache_%d" % (kind, i)
            slots = 0 if name == "k_cache_0" else 2
            inputs.append((name, FLOAT16, [1, HEADS, slots, HEAD_DIM]))
            g.op("Identity", [name], name + "_out")
            outputs.append((name + "_out", FLOAT16, [1, HEADS, slots, HEAD_DIM]))
    return g.serialise(inputs, outputs)


def decoder_graph(cache=SCRIPTED_CACHE, dtype=FLOAT16, static=True, mask_length=None, key0_rank3=False, logits="logits",
                  skip_output=None):
    g = Graph("cohere_decoder", "tirlow-cohere-models")
    names = [(kind, i) for i in range(LAYERS) for kind in ("k", "v")]

    def to_float(x):
        return g.op("Cast", [x], to=FLOAT) if dtype != FLOAT else x

    def to_cache(x):
        return g.op("Cast", [x], to=dtype) if dtype != FLOAT else x

    inputs_4d = {}
    for kind, i in names:
        name = "%s_cache_%d" % (kind, i)
        if key0_rank3 and name == "k_cache_0":
            inputs_4d[name] = g.op("Unsqueeze", [name, g.ints([0])])
        else:
            inputs_4d[name] = name
    # The counters, read back from slot 0 of every cache.
    counts = []
    for kind, i in names:
        cell = g.op("Slice", [inputs_4d["%s_cache_%d" % (kind, i)], g.ints([0, 0, 0, 0]), g.ints([1, 1, 1, 1])])
        counts.append(g.op("Div", [g.op("Reshape", [to_float(cell), g.ints([1])]), scalar(g, factor(kind, i))]))
    counts = g.op("Concat", counts, axis=0)
    count = g.op("ReduceMin", [counts], keepdims=0)
    spread = g.op("Sub", [g.op("ReduceMax", [counts], keepdims=0), count])
    mask = to_float("attention_mask")
    visible = g.op("ReduceSum", [g.op("Cast", [g.op("Greater", [mask, scalar(g, -1.0)])], to=FLOAT)], keepdims=0)
    consistent = g.op("And", [g.op("Less", [spread, scalar(g, 0.5)]),
                              g.op("Equal", [visible, g.op("Add", [count, scalar(g, 1.0)])])])
    # Which tone comes next: the (count - 9)th visible one, none when the
    # caches disagree.
    wanted = g.op("Where", [consistent, g.op("Sub", [count, scalar(g, 8.0)]), scalar(g, -1000.0)])
    hidden = "encoder_hidden_states"
    symbols = g.op("Slice", [hidden, g.ints([1]), g.ints([HEARD + 1]), g.ints([2])])          # [1, 438, 6]
    tone = g.op("ReduceSum", [symbols, g.ints([2])], keepdims=0)                                   # [1, 438]
    cross = g.op("Reshape", [to_float("cross_attention_mask"), g.ints([1, ENCODER_FRAMES])])
    tone = g.op("Mul", [tone, g.op("Cast", [g.op("Greater", [cross, scalar(g, -1.0)])], to=FLOAT)])
    running = g.op("CumSum", [tone, g.const(np.array(1, dtype=np.int64))])
    hit = g.op("Mul", [tone, g.op("Cast", [g.op("Equal", [running, wanted])], to=FLOAT)])
    symbol = g.op("MatMul", [g.op("Reshape", [hit, g.ints([1, 1, ENCODER_FRAMES])]), symbols])  # [1, 1, 6]
    present = g.op("ReduceSum", [symbol, g.ints([2])], keepdims=1)                                 # [1, 1, 1]
    # The prompt's language, kept in slot 1 of v_cache_7.
    language_cell = g.op("Slice", ["v_cache_7", g.ints([0, 0, 1, 0]), g.ints([1, 1, 2, 1])])
    japanese = g.op("Greater", [g.op("Reshape", [to_float(language_cell), g.ints([1, 1, 1])]), scalar(g, 0.5)])

    def pick(english, japanese_ids):
        e = g.op("MatMul", [symbol, g.const(np.array(english, dtype=F32).reshape(HEARD, 1))])
        j = g.op("MatMul", [symbol, g.const(np.array(japanese_ids, dtype=F32).reshape(HEARD, 1))])
        chosen = g.op("Where", [japanese, j, e])
        return g.op("Cast", [g.op("Reshape", [chosen, g.ints([1, 1])])], to=INT64)

    depth = g.const(np.array(VOCAB, dtype=np.int64))
    word = g.op("OneHot", [pick(ENGLISH_IDS, JAPANESE_IDS), depth, g.const(np.array([0, WORD - OTHER], dtype=F32))],
                axis=-1)
    runner = g.op("OneHot", [pick(ENGLISH_RUNNER_IDS, JAPANESE_RUNNER_IDS), depth,
                             g.const(np.array([0, RUNNER_UP - OTHER], dtype=F32))], axis=-1)
    base = np.full(VOCAB, OTHER, dtype=F32)
    base[EOS] = END
    finished = np.zeros(VOCAB, dtype=F32)
    finished[EOS] = DONE - END
    scores = g.op("Add", [g.const(base.reshape(1, 1, VOCAB)), g.op("Mul", [g.op("Add", [word, runner]), present])])
    scores = g.op("Add", [scores, g.op("Mul", [g.op("Sub", [scalar(g, 1.0), present]),
                                               g.const(finished.reshape(1, 1, VOCAB))])])
    # The step number is the caches' business; position_id only joins in.
    position = g.op("Cast", [g.op("Reshape", ["position_id", g.ints([1, 1, 1])]), ], to=FLOAT)
    scores = g.op("Add", [scores, g.op("Mul", [position, scalar(g, 0.0)])])
    g.op("Identity", [to_cache(scores)], logits)
    token = g.op("Reshape", ["input_id", g.ints([1, 1, 1, 1])])
    is_japanese = g.op("Or", [g.op("Equal", [token, g.const(np.array(t, dtype=np.int32))]) for t in JAPANESE_TOKENS])
    language_step = g.op("Cast", [is_japanese], to=FLOAT)
    # Updated caches: the counter steps on, the language is noted. The new
    # slots are scattered over a copy of the cache, one pass over it, where
    # a slice and a concatenation would copy the whole of it twice at every
    # step.
    outputs = []
    for kind, i in names:
        name = "%s_cache_%d" % (kind, i)
        source = inputs_4d[name]
        out_name = name + ("_next" if name + "_out" == skip_output else "_out")
        head = g.op("Add", [to_float(g.op("Slice", [source, g.ints([0]), g.ints([1]), g.ints([2])])),
                            scalar(g, factor(kind, i))])
        parts = [to_cache(head)]
        if name == "v_cache_7":
            second = g.op("Add", [to_float(g.op("Slice", [source, g.ints([1]), g.ints([2]), g.ints([2])])),
                                  language_step])
            parts.append(to_cache(second))
        # (0, head, slot) for every head and each slot written.
        where = np.array([[[[0, h, slot] for slot in range(len(parts))] for h in range(HEADS)]], dtype=np.int64)
        updates = g.op("Concat", parts, axis=2) if len(parts) > 1 else parts[0]
        g.op("ScatterND", [source, g.const(where), updates], out_name)
        outputs.append((out_name, dtype, [1, HEADS, cache, HEAD_DIM]))
    mask_shape = [1, 1, 1, mask_length or cache] if static else [1, 1, 1, "steps"]
    inputs = [("input_id", INT32, [1, 1]), ("position_id", INT32, [1, 1]),
              ("encoder_hidden_states", FLOAT, [1, ENCODER_FRAMES, HIDDEN]),
              ("cross_attention_mask", dtype, [1, 1, 1, ENCODER_FRAMES]), ("attention_mask", dtype, mask_shape)]
    for kind, i in names:
        shape = [1, HEADS, cache, HEAD_DIM]
        if key0_rank3 and (kind, i) == ("k", 0):
            shape = [HEADS, cache, HEAD_DIM]
        inputs.append(("%s_cache_%d" % (kind, i), dtype, shape))
    return g.serialise(inputs, [(logits, dtype, [1, 1, VOCAB])] + outputs)


DECODER_FILES = {"v3": "cohere_decoder_cache_external_v3.mlmodelc",
                 "v2": "cohere_decoder_cache_external_v2.mlmodelc",
                 "v1": "cohere_decoder_cache_external.mlmodelc"}


def write_decoder(folder, variant, cache=SCRIPTED_CACHE, dtype=FLOAT16, **broken):
    path = os.path.join(folder, DECODER_FILES[variant])
    static = variant != "v1"
    write_folder(path, [("main", decoder_graph(cache, dtype, static, **broken))], author="Tirlow scripted recogniser")
    if not static:
        constrain(path, "attention_mask", [1, 1, 1, 1], [(1, 1), (1, 1), (1, 1), (1, cache)])


def scripted_pack(folder, cache=SCRIPTED_CACHE, dtype=FLOAT16):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write_folder(os.path.join(folder, "cohere_encoder.mlmodelc"), [("main", encoder_graph())],
                 author="Tirlow scripted recogniser")
    for variant in DECODER_FILES:
        write_decoder(folder, variant, cache, dtype)
    write_vocabulary(os.path.join(folder, "vocab.json"), pieces())


# --- The front end's reference --------------------------------------------------

def reference_signal():
    """One second of two tones over seeded noise, no digital silence."""
    rng = np.random.default_rng(28106)
    n = np.arange(16000, dtype=np.float64)
    signal = 0.3 * np.sin(2 * np.pi * 440 * n / 16000) + 0.1 * np.sin(2 * np.pi * 3100 * n / 16000)
    return (signal + 0.01 * rng.standard_normal(16000)).astype(F32)


def reference_filterbank(sample_rate=16000, n_fft=512, n_mels=128, f_min=0.0, f_max=8000.0):
    """The Slaney filterbank of the front end, step by step in single
    precision as the front end computes it."""
    def to_mel(hz):
        hz = F32(hz)
        return F32(hz / F32(66.666664)) if hz < 1000 else F32(F32(15) + np.log(hz / F32(1000)) / F32(0.068751775))

    def to_hz(mel):
        mel = F32(mel)
        return F32(F32(66.666664) * mel) if mel < 15 else F32(F32(1000) * np.exp(F32(0.068751775) * (mel - F32(15))))

    low, high = to_mel(f_min), to_mel(f_max)
    hz = [to_hz(low + F32(j) * (high - low) / F32(n_mels + 1)) for j in range(n_mels + 2)]
    f = (F32(sample_rate) * np.arange(n_fft // 2 + 1, dtype=F32) / F32(n_fft)).astype(F32)
    bank = np.zeros((n_mels, n_fft // 2 + 1), dtype=F32)
    for j in range(n_mels):
        left, centre, right = hz[j], hz[j + 1], hz[j + 2]
        rising = (f - left) / max(centre - left, F32(1e-10))
        falling = (right - f) / max(right - centre, F32(1e-10))
        inside = (f >= left) & (f <= right)
        bank[j] = np.where(inside, np.where(f <= centre, rising, falling), F32(0))
        bank[j] *= F32(2) / (right - left) if right - left > 1e-10 else F32(2e10)
    return bank


def reference_features(x, win=400, hop=160, preemph=0.97, power=2.0, guard=2.0 ** -24, epsilon=1e-5):
    """Pre-emphasis, centre padding, the centred symmetric Hann window, the
    unnormalised DFT, |X|^power, the filterbank, ln(guard + .), per-row
    normalisation over n / hop frames (divisor V - 1), zeroed padding."""
    x = x.astype(np.float64)
    n_fft = 512
    y = x.copy()
    y[1:] = x[1:] - preemph * x[:-1]
    padded = np.pad(y, n_fft // 2)
    frames = (len(padded) - n_fft) // hop + 1
    window = np.zeros(n_fft)
    window[(n_fft - win) // 2:(n_fft - win) // 2 + win] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
    stack = np.stack([padded[t * hop:t * hop + n_fft] * window for t in range(frames)])
    spectrum = np.abs(np.fft.rfft(stack, axis=1)) ** power
    mel = np.log(guard + reference_filterbank().astype(np.float64) @ spectrum.T)
    valid = len(x) // hop
    mean = mel[:, :valid].mean(axis=1, keepdims=True)
    deviation = mel[:, :valid].std(axis=1, ddof=1, keepdims=True)
    mel[:, :valid] = (mel[:, :valid] - mean) / (epsilon + deviation)
    mel[:, valid:] = 0
    return mel


def write_reference(folder):
    signal = reference_signal()
    write_file(os.path.join(folder, "signal.f32"), signal.tobytes())
    write_file(os.path.join(folder, "filterbank.f32"), reference_filterbank().astype(F32).tobytes())
    write_file(os.path.join(folder, "features.f32"), reference_features(signal).astype(F32).tobytes())


# --- The bench profile -------------------------------------------------------

def bench_pack(folder, layers=48):
    from make_asr_models import BENCH_CREATOR, BenchGraph, conformer_layer

    width, ff, heads = 1280, 5120, 8
    g = BenchGraph("cohere_bench_encoder", 4811)
    x = g.op("Transpose", ["input_features"], perm=[0, 2, 1])                       # [1, 3500, 128]
    x = g.op("Pad", [x, g.ints([0, 0, 0, 0, 4, 0])])                                # 3504 = 438 x 8
    x = g.op("Reshape", [x, g.ints([1, ENCODER_FRAMES, 8 * N_MELS])])              # 8x subsampling
    x = g.linear(x, 8 * N_MELS, width)
    for _ in range(layers):
        x = conformer_layer(g, x, ENCODER_FRAMES, width, heads, ff, 9)
    lengths = g.op("Cast", ["feature_length"], to=FLOAT)
    g.op("Add", [x, g.op("Mul", [g.op("Reshape", [lengths, g.ints([1, 1, 1])]), scalar(g, 0.0)])], "hidden_states")
    encoder = g.serialise([("input_features", FLOAT, [1, N_MELS, MEL_FRAMES]), ("feature_length", INT32, [1])],
                          [("hidden_states", FLOAT, [1, ENCODER_FRAMES, width])])
    os.makedirs(folder, exist_ok=True)
    write_folder(os.path.join(folder, "cohere_encoder.mlmodelc"), [("main", encoder)],
                 author="Tirlow bench recogniser", creator=BENCH_CREATOR)
    write_folder(os.path.join(folder, DECODER_FILES["v3"]), [("main", bench_decoder_graph(width))],
                 author="Tirlow bench recogniser", creator=BENCH_CREATOR)
    write_vocabulary(os.path.join(folder, "vocab.json"), pieces())


def bench_decoder_graph(encoder_width):
    from make_asr_models import BenchGraph

    width, ff = HEADS * HEAD_DIM, 4096
    g = BenchGraph("cohere_bench_decoder", 4812)
    index = g.op("Cast", [g.op("Reshape", ["input_id", g.ints([1, 1])])], to=INT64)
    x = g.op("Gather", [g.weight((VOCAB, width), 0.5), index])                        # [1, 1, 1024]
    position = g.op("Cast", [g.op("Reshape", ["position_id", g.ints([1])])], to=INT64)
    x = g.op("Add", [x, g.op("Gather", [g.weight((CACHE, width), 0.1), position])])
    self_mask = g.op("Cast", ["attention_mask"], to=FLOAT)                          # [1, 1, 1, 448]
    cross_mask = g.op("Cast", ["cross_attention_mask"], to=FLOAT)
    memory = g.linear("encoder_hidden_states", encoder_width, width)                 # [1, 438, 1024]
    slot = g.op("Cast", [g.op("Equal", [g.const(np.arange(CACHE, dtype=np.int64).reshape(1, 1, CACHE, 1)),
                                        g.op("Reshape", [position, g.ints([1, 1, 1, 1])])])], to=FLOAT)
    outputs = []
    scale = g.const(np.array(1 / np.sqrt(HEAD_DIM), dtype=F32))

    def heads_of(t, frames):
        return g.op("Transpose", [g.op("Reshape", [t, g.ints([1, frames, HEADS, HEAD_DIM])])], perm=[0, 2, 1, 3])

    def attend(q, k, v, mask):
        s = g.op("Add", [g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]), scale]), mask])
        c = g.op("MatMul", [g.op("Softmax", [s], axis=-1), v])
        return g.op("Reshape", [g.op("Transpose", [c], perm=[0, 2, 1, 3]), g.ints([1, 1, width])])

    for i in range(LAYERS):
        h = g.layer_norm(x, width)
        q = heads_of(g.linear(h, width, width), 1)
        k_new = heads_of(g.linear(h, width, width), 1)                               # [1, 8, 1, 128]
        v_new = heads_of(g.linear(h, width, width), 1)
        keep = g.op("Sub", [scalar(g, 1.0), slot])
        k_cache = g.op("Add", [g.op("Mul", [g.op("Cast", ["k_cache_%d" % i], to=FLOAT), keep]),
                               g.op("Mul", [k_new, slot])])
        v_cache = g.op("Add", [g.op("Mul", [g.op("Cast", ["v_cache_%d" % i], to=FLOAT), keep]),
                               g.op("Mul", [v_new, slot])])
        g.op("Cast", [k_cache], "k_cache_%d_out" % i, to=FLOAT16)
        g.op("Cast", [v_cache], "v_cache_%d_out" % i, to=FLOAT16)
        outputs += [("k_cache_%d_out" % i, FLOAT16, [1, HEADS, CACHE, HEAD_DIM]),
                    ("v_cache_%d_out" % i, FLOAT16, [1, HEADS, CACHE, HEAD_DIM])]
        x = g.op("Add", [x, g.linear(attend(q, k_cache, v_cache, self_mask), width, width)])
        h = g.layer_norm(x, width)
        q = heads_of(g.linear(h, width, width), 1)
        k = heads_of(g.linear(memory, width, width), ENCODER_FRAMES)
        v = heads_of(g.linear(memory, width, width), ENCODER_FRAMES)
        x = g.op("Add", [x, g.linear(attend(q, k, v, cross_mask), width, width)])
        h = g.layer_norm(x, width)
        x = g.op("Add", [x, g.linear(g.op("Relu", [g.linear(h, width, ff)]), ff, width)])
    x = g.layer_norm(x, width)
    never_end = np.zeros(VOCAB, dtype=F32)
    never_end[EOS] = -1000.0  # random weights: every window runs to its token limit
    logits = g.op("Add", [g.op("MatMul", [x, g.weight((width, VOCAB), 1 / np.sqrt(width))]), g.const(never_end)])
    g.op("Cast", [logits], "logits", to=FLOAT16)
    inputs = [("input_id", INT32, [1, 1]), ("position_id", INT32, [1, 1]),
              ("encoder_hidden_states", FLOAT, [1, ENCODER_FRAMES, encoder_width]),
              ("cross_attention_mask", FLOAT16, [1, 1, 1, ENCODER_FRAMES]),
              ("attention_mask", FLOAT16, [1, 1, 1, CACHE])]
    for i in range(LAYERS):
        inputs += [("k_cache_%d" % i, FLOAT16, [1, HEADS, CACHE, HEAD_DIM]),
                   ("v_cache_%d" % i, FLOAT16, [1, HEADS, CACHE, HEAD_DIM])]
    return g.serialise(inputs, [("logits", FLOAT16, [1, 1, VOCAB])] + outputs)


# --- Main --------------------------------------------------------------------

def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 48)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    scripted = os.path.join(out, "scripted")
    scripted_pack(os.path.join(scripted, "f16"))
    scripted_pack(os.path.join(scripted, "f32"), dtype=FLOAT)
    scripted_pack(os.path.join(scripted, "short"), cache=SHORT_CACHE)

    write_reference(os.path.join(out, "mel-reference"))

    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)

    def broken_pack(name):
        folder = os.path.join(broken, name)
        shutil.copytree(os.path.join(scripted, "f16"), folder)
        return folder

    write_decoder(broken_pack("no-rank4-key-cache"), "v3", key0_rank3=True)
    write_decoder(broken_pack("mask-one-short"), "v3", mask_length=SCRIPTED_CACHE - 1)
    folder = broken_pack("empty-cache")
    write_folder(os.path.join(folder, DECODER_FILES["v1"]), [("main", empty_cache_decoder_graph())],
                 author="Tirlow scripted recogniser")
    folder = broken_pack("no-hidden-states")
    write_folder(os.path.join(folder, "cohere_encoder.mlmodelc"), [("main", encoder_graph("encoder_output"))],
                 author="Tirlow scripted recogniser")
    folder = broken_pack("no-logits")
    for variant in DECODER_FILES:
        write_decoder(folder, variant, logits="scores")
    write_decoder(broken_pack("no-v-cache-3-out"), "v3", skip_output="v_cache_3_out")
    folder = broken_pack("vocab-number-value")
    write_file(os.path.join(folder, "vocab.json"), '{"0": "<unk>", "1": 7, "12": "\\u2581w12"}')

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "cohere-models.json"), json.dumps({
        "alphabet": ALPHABET, "bands": BANDS, "cacheLength": SCRIPTED_CACHE, "shortCacheLength": SHORT_CACHE,
        "english": ENGLISH_IDS, "englishRunnerUps": ENGLISH_RUNNER_IDS,
        "japanese": JAPANESE_IDS, "japaneseRunnerUps": JAPANESE_RUNNER_IDS,
        "scores": {"word": WORD, "runnerUp": RUNNER_UP, "end": END, "other": OTHER, "done": DONE}}, sort_keys=True))


if __name__ == "__main__":
    main()
