#!/usr/bin/python3
"""Writes the Nemotron streaming recognisers' model folders, byte for byte
the same on every run: no random state in the scripted and broken profiles,
deterministic graph serialisation, sorted metadata.

The scripted English folders hear the tone script of tone_script.py. The
encoder reads the chunk's mel frames past the pre-encode cache, pools the 8
mel frames of each 80 ms encoder frame, and writes one-hot frames in
"encoded": channel 0 quiet, channel s the symbol s of the batch
recogniser's symbol table. It echoes its "mel" input in "mel_echo" and
advances its small caches by one per chunk (cache_len too), so a cache that
is not carried shows. The prediction network carries the last token: its
"decoder_out" holds it in every element, "h_out" holds it first, "c_out"
counts the steps. The joint looks (symbol, last token) up in the script
table: a symbol's frame yields its run of tokens (RUNS), then blank; the
last token of a run followed by the same symbol in the next frame yields
blank at once, so scripts leave a frame between repeats. The vocabulary is
the batch recogniser's scripted v2 pack (1,024 pieces), blank 1024.

Layout under OUTPUT_DIR:
  english/scripted/<chunk>/   1120ms, 560ms, 2240ms: the repository layout
                              (metadata.json, encoder/encoder_int8.mlmodelc,
                              decoder.mlmodelc, joint.mlmodelc,
                              decoder_joint.mlmodelc, tokenizer.json)
  english/scripted/bare-1120ms/        without decoder_joint.mlmodelc
  english/scripted/never-blank-1120ms/ a joint that never gives blank on a
                                       symbol's frame
  english/scripted/float16-1120ms/, float16-bare-1120ms/
                              Float16 "encoded" and logits
  english/hub/<chunk>/        the scripted folder with the preprocessor.mlmodelc
                              the model registry asks of the repository
  english/broken/<failure>/   one 1120ms folder per failure
  multilingual/scripted/1120ms/  the multilingual family (13,087 ids, tags
                              "<en>" "<de>" "<fr>" "<es>" at 13000 ...): metadata.json,
                              encoder.mlmodelc (with "encoder_proj" 640 wide),
                              decoder, joint, decoder_joint, tokenizer.json and
                              the split pieces in encoder-split/2240ms/; the
                              tag tone (symbol 24) gives the prompt's tag
  multilingual/sets/<set>/    the asset sets: b1 (decoder_joint), b2
                              (decoder_joint_argmax), b3 (decoder_joint_noencproj
                              and joint_noencproj_batched, K 8), bare,
                              batched-k4, float16 (Float16 logits and
                              projection), all (every network, encoder_v2, the
                              split pieces), packages (every network as a
                              .mlpackage for platform::ml::compileModel),
                              stateful (the encoder keeps its channel and time
                              caches as model states)
  multilingual/hub/           the repository as the hub serves it: latin/1120ms,
                              multilingual/1120ms, encoder-v2/1120ms,
                              encoder-split/2240ms
  multilingual/broken/        all-zero-encoder, never-blank
  nemotron-models.json        written last: what was made

The bench profile (real widths, seeded random weights) is made only when a
benchmark asks for it, never by the build (make_nemotron_bench.py):
  make_nemotron_models.py --bench OUTPUT_DIR CHUNK_MS [float]
  make_nemotron_models.py --bench-multilingual OUTPUT_DIR [split-only]
  make_nemotron_models.py --bench-multilingual-variant OUTPUT_DIR CHUNK_MS
writes one English folder: 8x subsampling, 24 conformer layers of 1024 (8
heads, feed-forward 4096, kernel 9) reading and writing the channel cache
(70 frames) and the time cache (8 frames), "encoder_proj" 640, int8 weights
dequantised as exporters write them (or float), a 2 x 640 LSTM prediction
network and the joint over 1,025 classes, fused and bare.

Usage: make_nemotron_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models",)]
from tone_script import (CHANNELS, F32, FLOAT, HOP, INT32, LOG_FLOOR, N_FFT, N_MELS, SMALL_SPECIAL, SYMBOL_BANDS,
                         SYMBOLS, THRESHOLD, WIN, Graph, dft_kernels, filterbank, v3_script, vocabulary, write_file,
                         write_folder, write_vocabulary)

PRODUCER = "tirlow-nemotron-models"
AUTHOR = "Tirlow scripted Nemotron recogniser"

VOCAB = 1024
BLANK = 1024
CLASSES = VOCAB + 1
WIDTH = 64                # scripted encoder width
HIDDEN = 16               # scripted prediction-network width
LAYERS = 2
CHANNEL_CACHE = [1, 2, 3, 4]
TIME_CACHE = [1, 2, 4, 2]
PRE = 9
MEL_PER_FRAME = 8

CHUNKS = {"560ms": 56, "1120ms": 112, "2240ms": 224}

# The multilingual family: 13,087 ids, blank 13087, language tags "<xx>".
ML_VOCAB = 13087
ML_BLANK = 13087
ML_CLASSES = ML_VOCAB + 1
PROJ = 640
TAG_SYMBOL = SYMBOLS        # the tag tone: its token is the prompt's tag
TAG_ID_CHANNEL = CHANNELS   # the encoder channel that carries that tag id
LANGUAGES = ["en", "de", "fr", "es"]
TAG_BASE = 13000
AUTO_PROMPT = 101
PROMPTS = 128


def runs(blank=BLANK):
    """Per channel: the tokens a symbol's frame yields, in order."""
    script = v3_script(blank, 1000, 1001, 1002)
    table = [[blank]]
    for channel in range(1, CHANNELS):
        first, second = script[channel][0][0], script[channel][1][0]
        run = [first] + ([second] if second != blank else [])
        table.append(run)
    table[2] = [101, 102]            # "▁wor" "ld": two tokens in one frame
    table[10] = [107, 108, 109]      # "▁Don" "’" "t"
    return table


def metadata(chunk_mel):
    return {"sample_rate": 16000, "mel_features": N_MELS, "chunk_mel_frames": chunk_mel, "chunk_ms": chunk_mel * 10,
            "pre_encode_cache": PRE, "total_mel_frames": chunk_mel + PRE, "vocab_size": VOCAB, "blank_idx": BLANK,
            "encoder_dim": WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": LAYERS,
            "cache_channel_shape": CHANNEL_CACHE, "cache_time_shape": TIME_CACHE}


def new_graph(name):
    return Graph(name, producer=PRODUCER)


def scalar(value, dtype=F32):
    return np.array(value, dtype=dtype)


# --- The scripted English profile ---------------------------------------------

def one_hot_frames(g, mel, offset, chunk_mel):
    """[1, 25, frames]: quiet or the strongest symbol of each 80 ms frame."""
    frames = chunk_mel // MEL_PER_FRAME
    chunk = g.slice(mel, offset, offset + frames * MEL_PER_FRAME, 2)
    grouped = g.op("Reshape", [chunk, g.ints([1, N_MELS, frames, MEL_PER_FRAME])])
    pooled = g.op("ReduceMean", [grouped], axes=[3], keepdims=0)
    select = np.zeros((SYMBOLS, N_MELS), dtype=F32)
    for i, b in enumerate(SYMBOL_BANDS):
        select[i, b] = 1
    bands = g.op("MatMul", [g.const(select), pooled])
    scores = g.op("Concat", [g.const(np.full((1, 1, frames), THRESHOLD, dtype=F32)), bands], axis=1)
    best = g.op("ArgMax", [scores], axis=1, keepdims=1)
    channels = g.const(np.arange(CHANNELS, dtype=np.int64).reshape(1, CHANNELS, 1))
    return g.op("Cast", [g.op("Equal", [best, channels])], to=FLOAT), frames


def english_encoder_graph(chunk_mel, zero=False, encoded_name="encoded", half=False):
    g = new_graph("nemotron_encoder")
    total = chunk_mel + PRE
    hot, frames = one_hot_frames(g, "mel", PRE, chunk_mel)
    if zero:
        hot = g.op("Mul", [hot, g.const(scalar(0))])
    padded = g.op("Pad", [hot, g.ints([0, 0, 0, 0, WIDTH - CHANNELS, 0])])
    if half:
        g.op("Cast", [padded], encoded_name, to=TensorProto.FLOAT16)
    else:
        g.op("Identity", [padded], encoded_name)
    g.op("Identity", ["mel"], "mel_echo")
    g.op("Add", ["cache_channel", g.const(scalar(1))], "cache_channel_out")
    g.op("Add", ["cache_time", g.const(scalar(1))], "cache_time_out")
    g.op("Add", ["cache_len", g.const(np.array([1], dtype=np.int32))], "cache_len_out")
    return g.serialise(
        [("mel", FLOAT, [1, N_MELS, total]), ("mel_length", INT32, [1]), ("cache_channel", FLOAT, CHANNEL_CACHE),
         ("cache_time", FLOAT, TIME_CACHE), ("cache_len", INT32, [1])],
        [(encoded_name, TensorProto.FLOAT16 if half else FLOAT, [1, WIDTH, frames]),
         ("mel_echo", FLOAT, [1, N_MELS, total]),
         ("cache_channel_out", FLOAT, CHANNEL_CACHE), ("cache_time_out", FLOAT, TIME_CACHE),
         ("cache_len_out", INT32, [1])])


def choose_token(g, encoder, last, never_blank=False, blank=BLANK, tags=False, axis=1, rows=1):
    """[rows, 1] float: the script's next token after `last` ([1, 1] float)
    for each of `rows` frames, whose channels lie along `axis`. With `tags`
    the tag tone's token is TAG_BASE plus what channel TAG_ID_CHANNEL
    carries (the tag of the encoder's prompt)."""
    table = runs(blank)
    if tags:
        table[TAG_SYMBOL] = [TAG_BASE]
    e = g.op("Reshape", [g.slice(encoder, 0, CHANNELS, axis), g.ints([rows, CHANNELS])])
    offset = None
    if tags:
        offset = g.op("Reshape", [g.slice(encoder, TAG_ID_CHANNEL, TAG_ID_CHANNEL + 1, axis), g.ints([rows, 1])])

    def column(values, shifted=False):
        c = g.op("MatMul", [e, g.const(np.array(values, dtype=F32).reshape(CHANNELS, 1))])
        return g.op("Add", [c, offset]) if shifted and offset else c

    chosen = column([run[0] for run in table], True)
    if never_blank:
        return chosen
    longest = max(len(run) for run in table)
    for i in range(longest):
        at = column([run[i] if i < len(run) else -1 for run in table], i == 0)
        after = column([run[i + 1] if i + 1 < len(run) else blank for run in table])
        chosen = g.op("Where", [g.op("Equal", [last, at]), after, chosen])
    return chosen


def logits_of(g, token, classes=CLASSES, output="logits", rows=1, half=False):
    """[1, rows, 1, classes]: 10 at each row's token, 0 elsewhere."""
    ids = g.const(np.arange(classes, dtype=F32).reshape(1, 1, 1, classes))
    hit = g.op("Cast", [g.op("Equal", [ids, g.op("Reshape", [token, g.ints([1, rows, 1, 1])])])], to=FLOAT)
    if half:
        scores = g.op("Mul", [hit, g.const(scalar(10))])
        return g.op("Cast", [scores], output, to=TensorProto.FLOAT16)
    return g.op("Mul", [hit, g.const(scalar(10))], output)


def next_state(g, token_float):
    """h keeps the fed token in its first element, c counts the steps."""
    h = g.op("ScatterND", ["h_in", g.const(np.array([[0, 0, 0]], dtype=np.int64)),
                           g.op("Reshape", [token_float, g.ints([1])])])
    c = g.op("Add", ["c_in", g.const(scalar(1))])
    return h, c


STATE = [LAYERS, 1, HIDDEN]
DECODER_INPUTS = [("token", INT32, [1, 1]), ("token_length", INT32, [1]), ("h_in", FLOAT, STATE),
                  ("c_in", FLOAT, STATE)]


def english_decoder_graph(missing=None, state_shape=None):
    g = new_graph("nemotron_decoder")
    token = g.op("Cast", ["token"], to=FLOAT)
    projection = g.op("Expand", [g.op("Reshape", [token, g.ints([1, 1, 1])]), g.ints([1, HIDDEN, 1])])
    h, c = next_state(g, token)
    shape = state_shape or STATE
    if state_shape:
        h = g.op("Reshape", [h, g.ints([-1])])
        h = g.op("Reshape", [g.slice(h, 0, int(np.prod(shape)), 0), g.ints(shape)])
    outputs = []
    for name, value, s in (("decoder_out", projection, [1, HIDDEN, 1]), ("h_out", h, shape), ("c_out", c, STATE)):
        if name != missing:
            g.op("Identity", [value], name)
            outputs.append((name, FLOAT, s))
    return g.serialise(DECODER_INPUTS, outputs)


def english_joint_graph(missing=None, classes=CLASSES, never_blank=False, blank=BLANK, tags=False, half=False):
    g = new_graph("nemotron_joint")
    last = g.op("Reshape", [g.slice("decoder", 0, 1, 1), g.ints([1, 1])])
    token = choose_token(g, "encoder", last, never_blank, blank, tags)
    name = "logits" if missing != "logits" else "scores"
    logits_of(g, token, classes, name, half=half)
    return g.serialise([("encoder", FLOAT, [1, WIDTH, 1]), ("decoder", FLOAT, [1, HIDDEN, 1])],
                       [(name, TensorProto.FLOAT16 if half else FLOAT, [1, 1, 1, classes])])


def english_fused_graph(missing=None, never_blank=False, classes=CLASSES, blank=BLANK, tags=False, half=False):
    g = new_graph("nemotron_decoder_joint")
    fed = g.op("Cast", ["token"], to=FLOAT)
    token = choose_token(g, "encoder", g.op("Reshape", [fed, g.ints([1, 1])]), never_blank, blank, tags)
    h, c = next_state(g, fed)
    logits = logits_of(g, token, classes, g.fresh("scores"), half=half)
    outputs = []
    for name, value, shape in (("logits", logits, [1, 1, 1, classes]), ("h_out", h, STATE), ("c_out", c, STATE)):
        if name != missing:
            g.op("Identity", [value], name)
            outputs.append((name, TensorProto.FLOAT16 if half and name == "logits" else FLOAT, shape))
    return g.serialise(DECODER_INPUTS + [("encoder", FLOAT, [1, WIDTH, 1])], outputs)


def english_folder(folder, chunk_mel, fused=True, never_blank=False, half=False):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write_file(os.path.join(folder, "metadata.json"), json.dumps(metadata(chunk_mel), sort_keys=True))
    write_folder(os.path.join(folder, "encoder", "encoder_int8.mlmodelc"),
                 [("main", english_encoder_graph(chunk_mel, half=half))], author=AUTHOR)
    write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", english_decoder_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, "joint.mlmodelc"),
                 [("main", english_joint_graph(never_blank=never_blank, half=half))], author=AUTHOR)
    if fused:
        write_folder(os.path.join(folder, "decoder_joint.mlmodelc"),
                     [("main", english_fused_graph(never_blank=never_blank, half=half))], author=AUTHOR)
    write_vocabulary(os.path.join(folder, "tokenizer.json"), vocabulary(VOCAB, SMALL_SPECIAL))


def preprocessor_graph(samples):
    """audio_signal [1, samples] -> mel [1, 128, frames]: the front end the
    recogniser computes itself, as the repository ships it beside the
    networks."""
    g = new_graph("nemotron_preprocessor")
    frames = (samples + N_FFT - WIN) // HOP + 1
    previous = g.slice(g.op("Pad", ["audio_signal", g.ints([0, 1, 0, 0])]), 0, samples, 1)
    emphasised = g.op("Sub", ["audio_signal", g.op("Mul", [previous, g.const(scalar(0.97))])])
    padded = g.op("Pad", [emphasised, g.ints([0, N_FFT // 2, 0, N_FFT // 2])])
    padded = g.slice(padded, (N_FFT - WIN) // 2, samples + N_FFT, 1)
    spectra = g.op("Conv", [g.op("Reshape", [padded, g.ints([1, 1, -1])]), g.const(dft_kernels())],
                   kernel_shape=[WIN], strides=[HOP])
    bins = N_FFT // 2 + 1
    real, imag = g.slice(spectra, 0, bins, 1), g.slice(spectra, bins, 2 * bins, 1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    energies = g.op("MatMul", [g.const(filterbank()), power])
    g.op("Log", [g.op("Add", [energies, g.const(np.array(LOG_FLOOR, dtype=F32))])], "mel")
    return g.serialise([("audio_signal", FLOAT, [1, samples])], [("mel", FLOAT, [1, N_MELS, frames])])


def hub_folder(folder, scripted, chunk_mel):
    """The scripted folder with the preprocessor the model registry asks
    of the repository."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(scripted, folder)
    write_folder(os.path.join(folder, "preprocessor.mlmodelc"), [("main", preprocessor_graph(chunk_mel * HOP))],
                 author=AUTHOR)


def broken_folders(out, scripted):
    broken = os.path.join(out, "broken")
    if os.path.exists(broken):
        shutil.rmtree(broken)
    chunk_mel = CHUNKS["1120ms"]

    def copy(name, source="1120ms"):
        folder = os.path.join(broken, name)
        shutil.copytree(os.path.join(scripted, source), folder)
        return folder

    def replace(folder, model, graph):
        write_folder(os.path.join(folder, model), [("main", graph)], author=AUTHOR)

    replace(copy("all-zero-encoder"), "encoder/encoder_int8.mlmodelc", english_encoder_graph(chunk_mel, zero=True))
    replace(copy("encoder-no-encoded"), "encoder/encoder_int8.mlmodelc",
            english_encoder_graph(chunk_mel, encoded_name="encoder_frames"))
    for name in ("logits", "h_out", "c_out"):
        replace(copy("fused-no-" + name), "decoder_joint.mlmodelc", english_fused_graph(missing=name))
    for name in ("decoder_out", "h_out", "c_out"):
        replace(copy("decoder-no-" + name, "bare-1120ms"), "decoder.mlmodelc", english_decoder_graph(missing=name))
    replace(copy("joint-no-logits", "bare-1120ms"), "joint.mlmodelc", english_joint_graph(missing="logits"))
    # Outputs that do not fit: too few classes for the blank, a state of
    # the wrong shape.
    replace(copy("fused-short-logits"), "decoder_joint.mlmodelc", english_fused_graph(classes=1000))
    replace(copy("decoder-state-shape", "bare-1120ms"), "decoder.mlmodelc",
            english_decoder_graph(state_shape=[1, 1, HIDDEN]))
    for name in ("encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "tokenizer.json"):
        folder = copy("missing-" + name.replace("/", "-"))
        target = os.path.join(folder, name)
        if os.path.isdir(target):
            shutil.rmtree(target)
        else:
            os.remove(target)
    write_file(os.path.join(copy("metadata-not-object"), "metadata.json"), "[1120]")
    write_file(os.path.join(copy("metadata-not-json"), "metadata.json"), '{"chunk_mel_frames": 112')
    for name, key, value in (("metadata-zero-chunk", "chunk_mel_frames", 0),
                             ("metadata-pre-encode-cache", "pre_encode_cache", 500),
                             ("metadata-blank-idx", "blank_idx", 2 ** 33),
                             ("metadata-zero-layers", "decoder_layers", 0)):
        document = metadata(chunk_mel)
        document[key] = value
        write_file(os.path.join(copy(name), "metadata.json"), json.dumps(document, sort_keys=True))
    write_file(os.path.join(copy("tokenizer-truncated"), "tokenizer.json"), '{"0": "\\u2581hello", "1": "\\u2581wor')


# --- The scripted multilingual profile ---------------------------------------

def ml_metadata():
    return {"sample_rate": 16000, "mel_features": N_MELS, "chunk_mel_frames": 112, "chunk_ms": 1120,
            "pre_encode_cache": PRE, "total_mel_frames": 112 + PRE, "vocab_size": ML_VOCAB, "blank_idx": ML_BLANK,
            "encoder_dim": WIDTH, "decoder_hidden": HIDDEN, "decoder_layers": LAYERS,
            "cache_channel_shape": CHANNEL_CACHE, "cache_time_shape": TIME_CACHE, "num_prompts": PROMPTS,
            "default_prompt_id": AUTO_PROMPT,
            "prompt_dictionary": dict([("auto", AUTO_PROMPT)] + [(code, i) for i, code in enumerate(LANGUAGES)]),
            "lang_tag_token_ids": [TAG_BASE + i for i in range(len(LANGUAGES))]}


def ml_vocabulary():
    special = dict(SMALL_SPECIAL)
    for i, code in enumerate(LANGUAGES):
        special[TAG_BASE + i] = "<%s>" % code
    return vocabulary(ML_VOCAB, special)


def prompt_tags():
    """Per prompt id: which language's tag a tag tone gives, counted from
    TAG_BASE (the first language for the automatic and unused prompts);
    small, so a Float16 projection carries it exactly."""
    return np.array([p if p < len(LANGUAGES) else 0 for p in range(PROMPTS)], dtype=F32)


def ml_frames(g, mel):
    """The frontend: [1, 25, T] one-hot frames of the chunk past the cache."""
    hot, _ = one_hot_frames(g, mel, PRE, 112)
    return hot


def ml_encoded(g, hot, prompt):
    """[1, WIDTH, T]: the one-hot frames, and on tag-tone frames the prompt's
    tag (counted from TAG_BASE) in channel TAG_ID_CHANNEL."""
    index = g.op("Cast", [g.op("Reshape", [prompt, g.ints([1])])], to=TensorProto.INT64)
    tag = g.op("Gather", [g.const(prompt_tags()), index])                      # [1]
    tag_frames = g.op("Mul", [g.slice(hot, TAG_SYMBOL, TAG_SYMBOL + 1, 1), g.op("Reshape", [tag, g.ints([1, 1, 1])])])
    joined = g.op("Concat", [hot, tag_frames], axis=1)                          # [1, 26, T]
    return g.op("Pad", [joined, g.ints([0, 0, 0, 0, WIDTH - CHANNELS - 1, 0])])


def advance_caches(g, step=1):
    g.op("Add", ["cache_channel", g.const(scalar(step))], "cache_channel_out")
    g.op("Add", ["cache_time", g.const(scalar(step))], "cache_time_out")


def ml_single_encoder_graph(half_projection=False, cache_step=1, zero=False):
    """The single encoder; "encoder_proj" [1, T, 640] is the frames' rows
    (Float16 with `half_projection`). encoder_v2 advances its caches by 2,
    so a test tells which encoder ran."""
    g = new_graph("nemotron_ml_encoder")
    frames = 112 // MEL_PER_FRAME
    encoded = ml_encoded(g, ml_frames(g, "mel"), "prompt_id")
    if zero:
        encoded = g.op("Mul", [encoded, g.const(scalar(0))])
    g.op("Identity", [encoded], "encoded")
    projection = g.op("Transpose", [g.op("Pad", [encoded, g.ints([0, 0, 0, 0, PROJ - WIDTH, 0])])], perm=[0, 2, 1])
    if half_projection:
        g.op("Cast", [projection], "encoder_proj", to=TensorProto.FLOAT16)
    else:
        g.op("Identity", [projection], "encoder_proj")
    g.op("Identity", [g.const(np.array([frames], dtype=np.int32))], "encoded_length")
    g.op("Identity", ["mel"], "mel_echo")
    advance_caches(g, cache_step)
    g.op("Add", ["cache_len", g.const(np.array([1], dtype=np.int32))], "cache_len_out")
    return g.serialise(
        [("mel", FLOAT, [1, N_MELS, 112 + PRE]), ("mel_length", INT32, [1]), ("cache_channel", FLOAT, CHANNEL_CACHE),
         ("cache_time", FLOAT, TIME_CACHE), ("cache_len", INT32, [1]), ("prompt_id", INT32, [1])],
        [("encoded", FLOAT, [1, WIDTH, frames]),
         ("encoder_proj", TensorProto.FLOAT16 if half_projection else FLOAT, [1, frames, PROJ]),
         ("encoded_length", INT32, [1]), ("mel_echo", FLOAT, [1, N_MELS, 112 + PRE]),
         ("cache_channel_out", FLOAT, CHANNEL_CACHE), ("cache_time_out", FLOAT, TIME_CACHE),
         ("cache_len_out", INT32, [1])])


def half_cache(shape):
    return [shape[0], shape[1] // 2] + shape[2:]


def ml_split_graphs():
    """The frontend and the two body pieces: the same result as the single
    encoder, each body advancing its half of the caches."""
    frames = 112 // MEL_PER_FRAME
    g = new_graph("nemotron_ml_encoder_frontend")
    g.op("Identity", [ml_frames(g, "mel")], "pre_encoded")
    g.op("Identity", [g.const(np.array([frames], dtype=np.int32))], "pre_encoded_length")
    frontend = g.serialise([("mel", FLOAT, [1, N_MELS, 112 + PRE]), ("mel_length", INT32, [1])],
                           [("pre_encoded", FLOAT, [1, CHANNELS, frames]), ("pre_encoded_length", INT32, [1])])
    channel, time = half_cache(CHANNEL_CACHE), half_cache(TIME_CACHE)
    caches_in = [("cache_channel", FLOAT, channel), ("cache_time", FLOAT, time), ("cache_len", INT32, [1])]
    caches_out = [("cache_channel_out", FLOAT, channel), ("cache_time_out", FLOAT, time)]
    g = new_graph("nemotron_ml_encoder_body_lower")
    g.op("Identity", ["pre_encoded"], "hidden")
    advance_caches(g)
    lower = g.serialise([("pre_encoded", FLOAT, [1, CHANNELS, frames]), ("pre_encoded_length", INT32, [1])] + caches_in,
                        [("hidden", FLOAT, [1, CHANNELS, frames])] + caches_out)
    g = new_graph("nemotron_ml_encoder_body_upper")
    g.op("Identity", [ml_encoded(g, "hidden", "prompt_id")], "encoded")
    g.op("Identity", ["pre_encoded_length"], "encoded_length")
    advance_caches(g)
    g.op("Add", ["cache_len", g.const(np.array([1], dtype=np.int32))], "cache_len_out")
    upper = g.serialise([("hidden", FLOAT, [1, CHANNELS, frames]), ("pre_encoded_length", INT32, [1])] + caches_in +
                        [("prompt_id", INT32, [1])],
                        [("encoded", FLOAT, [1, WIDTH, frames]), ("encoded_length", INT32, [1])] + caches_out +
                        [("cache_len_out", INT32, [1])])
    return frontend, lower, upper


ML_DECODER_INPUTS = DECODER_INPUTS


def ml_step_graph(kind, half=False):
    """The fused step networks of the multilingual sets: "b1" (on the
    encoder step, logits), "b2" (on the encoder step, the chosen token id),
    "b3" (on the projection step [1, 1, 640], logits)."""
    g = new_graph("nemotron_ml_" + kind)
    fed = g.op("Cast", ["token"], to=FLOAT)
    last = g.op("Reshape", [fed, g.ints([1, 1])])
    if kind == "b3":
        token = choose_token(g, "encoder_proj", last, blank=ML_BLANK, tags=True, axis=2)
        step = ("encoder_proj", FLOAT, [1, 1, PROJ])
    else:
        token = choose_token(g, "encoder", last, blank=ML_BLANK, tags=True)
        step = ("encoder", FLOAT, [1, WIDTH, 1])
    h, c = next_state(g, fed)
    if kind == "b2":
        first = g.op("Cast", [g.op("Reshape", [token, g.ints([1, 1])])], "token_id", to=INT32)
        head = [("token_id", INT32, [1, 1])]
    else:
        logits_of(g, token, ML_CLASSES, "logits", half=half)
        head = [("logits", TensorProto.FLOAT16 if half else FLOAT, [1, 1, 1, ML_CLASSES])]
    g.op("Identity", [h], "h_out")
    g.op("Identity", [c], "c_out")
    return g.serialise(ML_DECODER_INPUTS + [step], head + [("h_out", FLOAT, STATE), ("c_out", FLOAT, STATE)])


def ml_batched_joint_graph(k, half=False):
    """joint_noencproj_batched: K projection rows and the decoder column to
    [1, K, 1, classes] logits, row by row the joint's choice."""
    g = new_graph("nemotron_ml_joint_batched")
    last = g.op("Reshape", [g.slice("decoder", 0, 1, 1), g.ints([1, 1])])
    token = choose_token(g, "encoder_proj", last, blank=ML_BLANK, tags=True, axis=2, rows=k)
    logits_of(g, token, ML_CLASSES, "logits", rows=k, half=half)
    return g.serialise([("encoder_proj", FLOAT, [1, k, PROJ]), ("decoder", FLOAT, [1, HIDDEN, 1])],
                       [("logits", TensorProto.FLOAT16 if half else FLOAT, [1, k, 1, ML_CLASSES])])


# The asset sets: which step networks each folder holds beside the encoder,
# the bare pair, the vocabulary and the metadata.
ML_SETS = {
    "b1": ["decoder_joint"],
    "b2": ["decoder_joint_argmax"],
    "b3": ["decoder_joint_noencproj", "joint_noencproj_batched"],
    "bare": [],
    "batched-k4": ["decoder_joint_noencproj", "joint_noencproj_batched_k4"],
    "float16": ["decoder_joint_noencproj_f16", "joint_noencproj_batched_f16", "encoder_f16"],
    "all": ["decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj", "joint_noencproj_batched",
            "encoder_v2", "split"],
}


def ml_set_folder(folder, name):
    multilingual_folder(folder, split=False)
    for asset in ML_SETS[name]:
        if asset == "decoder_joint":
            graph, target = ml_step_graph("b1"), "decoder_joint"
        elif asset == "decoder_joint_argmax":
            graph, target = ml_step_graph("b2"), "decoder_joint_argmax"
        elif asset == "decoder_joint_noencproj":
            graph, target = ml_step_graph("b3"), "decoder_joint_noencproj"
        elif asset == "decoder_joint_noencproj_f16":
            graph, target = ml_step_graph("b3", half=True), "decoder_joint_noencproj"
        elif asset == "joint_noencproj_batched":
            graph, target = ml_batched_joint_graph(8), "joint_noencproj_batched"
        elif asset == "joint_noencproj_batched_k4":
            graph, target = ml_batched_joint_graph(4), "joint_noencproj_batched"
        elif asset == "joint_noencproj_batched_f16":
            graph, target = ml_batched_joint_graph(8, half=True), "joint_noencproj_batched"
        elif asset == "encoder_f16":
            graph, target = ml_single_encoder_graph(half_projection=True), "encoder"
        elif asset == "encoder_v2":
            graph, target = ml_single_encoder_graph(cache_step=2), "encoder_v2"
        elif asset == "split":
            write_split(folder)
            continue
        write_folder(os.path.join(folder, target + ".mlmodelc"), [("main", graph)], author=AUTHOR)


def write_package(package, graph):
    """A model package as platform::ml::compileModel reads it: Manifest.json
    (the folder metadata without inputs and outputs, which compiling
    describes from the graph) and Data/main.onnx."""
    if os.path.exists(package):
        shutil.rmtree(package)
    write_file(os.path.join(package, "Data", "main.onnx"), graph)
    manifest = {"formatVersion": 1, "functions": [{"name": "main", "states": []}],
                "metadata": {"author": AUTHOR, "shortDescription": "", "versionString": "1",
                             "license": "GPL-3.0-or-later", "creatorDefined": {}}}
    write_file(os.path.join(package, "Manifest.json"), json.dumps(manifest, sort_keys=True))


def ml_package_folder(folder):
    """The multilingual folder with packages in place of compiled models."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write_file(os.path.join(folder, "metadata.json"), json.dumps(ml_metadata(), sort_keys=True))
    write_vocabulary(os.path.join(folder, "tokenizer.json"), ml_vocabulary())
    for name, graph in (("encoder", ml_single_encoder_graph()), ("decoder", english_decoder_graph()),
                        ("joint", english_joint_graph(classes=ML_CLASSES, blank=ML_BLANK, tags=True)),
                        ("decoder_joint", ml_step_graph("b1")), ("decoder_joint_argmax", ml_step_graph("b2")),
                        ("decoder_joint_noencproj", ml_step_graph("b3")),
                        ("joint_noencproj_batched", ml_batched_joint_graph(8))):
        write_package(os.path.join(folder, name + ".mlpackage"), graph)


def write_stateful_folder(folder, graph, states):
    """A compiled folder whose function keeps the named (input, output)
    pairs as model states: they leave the inputs and outputs and become
    state descriptions, as the runtime's stateful predictions take them."""
    from tone_script import describe
    if os.path.exists(folder):
        shutil.rmtree(folder)
    inputs, outputs = describe(graph)
    by_name = {entry["name"]: entry for entry in inputs}
    state_entries = []
    for name, (state_input, state_output) in states:
        state_entries.append({"name": name, "multiArrayConstraint": by_name[state_input]["multiArrayConstraint"],
                              "input": state_input, "output": state_output})
    held = {i for _, (i, _) in states}
    given = {o for _, (_, o) in states}
    function = {"name": "main", "inputs": [e for e in inputs if e["name"] not in held],
                "outputs": [e for e in outputs if e["name"] not in given], "states": state_entries}
    metadata = {"formatVersion": 1, "defaultFunctionName": "main", "functions": [function],
                "metadata": {"author": AUTHOR, "shortDescription": "", "versionString": "1",
                             "license": "GPL-3.0-or-later", "creatorDefined": {}}}
    write_file(os.path.join(folder, "weights", "main.onnx"), graph)
    write_file(os.path.join(folder, "coremldata.bin"), json.dumps(metadata, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(folder, "model.mil"),
               "program(1.0)\n{\n    func main = onnx(\"@model_path/weights/main.onnx\");\n}\n")


def ml_hub_folder(folder):
    """The multilingual repository as the hub serves it: the variants
    latin/1120ms and multilingual/1120ms, encoder-v2/1120ms/encoder_v2.mlmodelc
    and the split pieces in encoder-split/2240ms."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    for family in ("latin", "multilingual"):
        multilingual_folder(os.path.join(folder, family, "1120ms"), split=False)
        write_folder(os.path.join(folder, family, "1120ms", "decoder_joint.mlmodelc"), [("main", ml_step_graph("b1"))],
                     author=AUTHOR)
    write_folder(os.path.join(folder, "encoder-v2", "1120ms", "encoder_v2.mlmodelc"),
                 [("main", ml_single_encoder_graph(cache_step=2))], author=AUTHOR)
    write_split(folder)


def write_split(folder):
    split = os.path.join(folder, "encoder-split", "2240ms")
    for name, graph in zip(("encoder_frontend", "encoder_body_0_11", "encoder_body_12_23"), ml_split_graphs()):
        write_folder(os.path.join(split, name + ".mlmodelc"), [("main", graph)], author=AUTHOR)


def multilingual_folder(folder, split=True):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    write_file(os.path.join(folder, "metadata.json"), json.dumps(ml_metadata(), sort_keys=True))
    write_folder(os.path.join(folder, "encoder.mlmodelc"), [("main", ml_single_encoder_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, "decoder.mlmodelc"), [("main", english_decoder_graph())], author=AUTHOR)
    write_folder(os.path.join(folder, "joint.mlmodelc"),
                 [("main", english_joint_graph(classes=ML_CLASSES, blank=ML_BLANK, tags=True))], author=AUTHOR)
    write_vocabulary(os.path.join(folder, "tokenizer.json"), ml_vocabulary())
    if split:
        write_folder(os.path.join(folder, "decoder_joint.mlmodelc"), [("main", ml_step_graph("b1"))], author=AUTHOR)
        write_split(folder)


def main():
    if sys.argv[1] == "--bench":
        from make_nemotron_bench import bench_folder
        bench_folder(sys.argv[2], int(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "float")
        return
    if sys.argv[1] == "--bench-multilingual":
        from make_nemotron_bench import multilingual_bench_folder
        multilingual_bench_folder(sys.argv[2], not (len(sys.argv) > 3 and sys.argv[3] == "split-only"))
        return
    if sys.argv[1] == "--bench-multilingual-variant":
        from make_nemotron_bench import multilingual_variant_bench_folder
        multilingual_variant_bench_folder(sys.argv[2], int(sys.argv[3]))
        return
    out = sys.argv[1]
    english = os.path.join(out, "english")
    scripted = os.path.join(english, "scripted")
    os.makedirs(scripted, exist_ok=True)
    for name, chunk_mel in CHUNKS.items():
        english_folder(os.path.join(scripted, name), chunk_mel)
    english_folder(os.path.join(scripted, "bare-1120ms"), CHUNKS["1120ms"], fused=False)
    english_folder(os.path.join(scripted, "never-blank-1120ms"), CHUNKS["1120ms"], never_blank=True)
    # Float16 frames and logits, fused and bare.
    english_folder(os.path.join(scripted, "float16-1120ms"), CHUNKS["1120ms"], half=True)
    english_folder(os.path.join(scripted, "float16-bare-1120ms"), CHUNKS["1120ms"], fused=False, half=True)
    for name, chunk_mel in CHUNKS.items():
        hub_folder(os.path.join(english, "hub", name), os.path.join(scripted, name), chunk_mel)
    broken_folders(english, scripted)
    multilingual_folder(os.path.join(out, "multilingual", "scripted", "1120ms"))
    for name in ML_SETS:
        ml_set_folder(os.path.join(out, "multilingual", "sets", name), name)
    ml_package_folder(os.path.join(out, "multilingual", "sets", "packages"))
    ml_hub_folder(os.path.join(out, "multilingual", "hub"))
    # A stateful encoder: the caches live in its model state.
    stateful = os.path.join(out, "multilingual", "sets", "stateful")
    multilingual_folder(stateful, split=False)
    write_folder(os.path.join(stateful, "decoder_joint.mlmodelc"), [("main", ml_step_graph("b1"))], author=AUTHOR)
    write_stateful_folder(os.path.join(stateful, "encoder.mlmodelc"), ml_single_encoder_graph(),
                          [("cache_channel_state", ("cache_channel", "cache_channel_out")),
                           ("cache_time_state", ("cache_time", "cache_time_out"))])
    ml_broken = os.path.join(out, "multilingual", "broken")
    if os.path.exists(ml_broken):
        shutil.rmtree(ml_broken)
    multilingual_folder(os.path.join(ml_broken, "all-zero-encoder"), split=False)
    write_folder(os.path.join(ml_broken, "all-zero-encoder", "encoder.mlmodelc"),
                 [("main", ml_single_encoder_graph(zero=True))], author=AUTHOR)
    multilingual_folder(os.path.join(ml_broken, "never-blank"), split=False)
    write_folder(os.path.join(ml_broken, "never-blank", "decoder_joint.mlmodelc"),
                 [("main", english_fused_graph(never_blank=True, classes=ML_CLASSES, blank=ML_BLANK, tags=True))],
                 author=AUTHOR)
    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "nemotron-models.json"),
               json.dumps({"english": sorted(CHUNKS), "blank": BLANK, "runs": runs(), "multilingualBlank": ML_BLANK,
                           "languages": LANGUAGES, "tagBase": TAG_BASE}, sort_keys=True))


if __name__ == "__main__":
    main()
