#!/usr/bin/python3
"""Writes the audio language model's test files, byte for byte the same on
every run: no random state, sorted or fixed key order, one text layout.

The tokenizer is learned here: byte-level BPE over the English prose of the
repository given on the command line (README files whole, the comment lines
of C++ headers), about 4,000
merges, most frequent pair first (ties to the smaller pair). Its vocabulary
is the 256 byte characters, then one token per merge; then come the four
prompt specials as special added tokens and two non-special added tokens.

Layout under OUTPUT_DIR:
  scripted/tokenizer.json          the learned tokenizer
  scripted/tokenizers/<case>.json  small tokenizers for single rules
  scripted/config.json             a valid pack configuration with "topk"
  scripted/config-no-topk.json     the same without "topk"
  broken/config-<failure>.json     one configuration per refusal
  broken/tokenizer-<failure>.json  one tokenizer file per refusal
  scripted/backbone/               the two backbone stages, a probe second
                                   stage and the head (coreml/), with the
                                   configuration that names their calls
  scripted/encoder/, depth/, codec/  the audio encoder, the depth decoder
                                   (with its tie and probe variants) and
                                   the codec decoder with its head
  broken/backbone/, encoder/, depth/, codec/  one model or file per failure
  lfm3-models.json                 the index (written last)

Usage: make_lfm3_models.py OUTPUT_DIR TEXT_FILE...
       make_lfm3_models.py --bench-depth OUTPUT_DIR   (the bench depth decoder)
       make_lfm3_models.py --bench-codec OUTPUT_DIR   (the bench codec decoder and head)
"""

import collections
import json
import os
import re
import sys

import numpy as np
from onnx import TensorProto

from tone_script import Graph, write_file, write_folder

MERGES = 4000
SPECIALS = ["<|startoftext|>", "<|im_start|>", "<|im_end|>", "<|audio_start|>"]
PLAIN_ADDED = ["<|note|>", "<|cue|>"]


def byte_map():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table = {}
    extra = 0x100
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(extra)
            extra += 1
    return table


BYTES = byte_map()

# Close enough to the tokenizer's own pattern for learning merges: words
# with their leading space, digit runs of up to three, punctuation runs.
PIECE = re.compile(r"'s|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]{1,3}| ?[^\sA-Za-z0-9]+|\s+")


def mapped(piece):
    return "".join(BYTES[b] for b in piece.encode("utf-8"))


def learn(text, count):
    words = collections.Counter(mapped(p) for p in PIECE.findall(text))
    seqs = [list(w) for w in sorted(words)]
    freq = [words[w] for w in sorted(words)]
    pairs = collections.Counter()
    where = collections.defaultdict(set)
    for i, s in enumerate(seqs):
        for a, b in zip(s, s[1:]):
            pairs[(a, b)] += freq[i]
            where[(a, b)].add(i)
    merges = []
    while len(merges) < count and pairs:
        best = min(pairs.items(), key=lambda kv: (-kv[1], kv[0]))[0]
        if pairs[best] <= 0:
            break
        merges.append(best)
        a, b = best
        for i in sorted(where.pop(best, ())):
            s = seqs[i]
            for x, y in zip(s, s[1:]):
                pairs[(x, y)] -= freq[i]
                if pairs[(x, y)] <= 0:
                    del pairs[(x, y)]
            out = []
            j = 0
            while j < len(s):
                if j + 1 < len(s) and s[j] == a and s[j + 1] == b:
                    out.append(a + b)
                    j += 2
                else:
                    out.append(s[j])
                    j += 1
            seqs[i] = out
            for x, y in zip(out, out[1:]):
                pairs[(x, y)] += freq[i]
                where[(x, y)].add(i)
        pairs.pop(best, None)
    return merges


def learned_tokenizer(text):
    merges = learn(text, MERGES)
    vocab = {}
    for b in range(256):
        vocab[BYTES[b]] = len(vocab)
    for a, b in merges:
        if a + b not in vocab:
            vocab[a + b] = len(vocab)
    added = []
    for content in SPECIALS + PLAIN_ADDED:
        added.append({"id": len(vocab) + len(added), "content": content, "special": content in SPECIALS})
    return {
        "version": "1.0",
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [{"type": "ByteLevel", "add_prefix_space": False}]},
        "model": {"type": "BPE", "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }


def small(vocab, merges=None, added=None, **model):
    doc = {"model": dict({"vocab": {t: i for i, t in enumerate(vocab)}}, **model)}
    if merges is not None:
        doc["model"]["merges"] = merges
    if added is not None:
        doc["added_tokens"] = added
    return doc


SP = BYTES[32]
NL = BYTES[10]

CASES = {
    # Merges as pairs, with a three-string element that uses up rank 1.
    "pairs": small(["a", "b", "c", "x", "aa", "ab", "abc"],
                   merges=[["a", "a"], ["a", "b", "c"], ["a", "b"], ["ab", "c"]]),
    # The same ranks written as strings.
    "strings": small(["a", "b", "c", "x", "aa", "ab", "abc"], merges=["a a", "unused rank", "a b", "ab c"]),
    # A word in the vocabulary that the merges would split.
    "ignore-merges": small(["h", "e", "y", "he", "hey"], merges=[["h", "e"]], ignore_merges=True),
    # Added tokens: 'ab' before 'abc' in the file, chat markers, entries to skip.
    # The last vocabulary entry holds a character outside the byte map.
    "added": small(["a", "b", "c", "x", "u", "s", "e", "r", "h", "i", NL, "o", "\u00e9\u2603"], merges=[],
                   added=[{"id": 100, "content": "ab"}, {"id": 101, "content": "abc"},
                          {"id": 102, "content": "xy"}, {"id": 103, "content": "xz"},
                          {"id": 104, "content": "<|im_start|>", "special": True},
                          {"id": 105, "content": "<|im_end|>", "special": True},
                          {"id": 106, "content": "<|note|>", "special": False},
                          {}, {"content": "no id"}, {"id": 107}, {"id": 108.5, "content": "half"},
                          {"id": 109, "content": "xy"}]),
    # A Split pre-tokenizer in the list replaces the pattern (the last wins);
    # a top-level Split is not consulted.
    "split": {"model": {"vocab": {"a": 0, "b": 1, SP: 2}},
              "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                  {"type": "Split", "pattern": {"Regex": "\\s+"}},
                  {"type": "ByteLevel"},
                  {"type": "Split", "pattern": {"Regex": "[ab]"}}]}},
    "split-top-level": {"model": {"vocab": {"a": 0, "b": 1, SP: 2}},
                        "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "[ab]"}}},
}

BROKEN_TOKENIZERS = {
    "not-an-object": [1, 2],
    "no-model": {"vocab": {"a": 0}},
    "vocab-not-integers": {"model": {"vocab": {"a": "zero"}}},
    "id-outside-32-bits": {"model": {"vocab": {"a": 4294967296}}},
    "added-id-outside-32-bits": {"model": {"vocab": {"a": 0}}, "added_tokens": [{"id": -2147483649, "content": "z"}]},
    "bad-pattern": {"model": {"vocab": {"a": 0}},
                    "pre_tokenizer": {"pretokenizers": [{"type": "Split", "pattern": {"Regex": "(unclosed"}}]}},
}


def config(topk=True):
    doc = {
        "model_type": "lfm3-audio",
        "hidden_size": 2048,
        "vocab_size": 65536,
        "head_dim": 64,
        "cache_len": 4160,
        "fifo_len": 1024,
        "sliding_window": 512,
        "rope": {"full": {"theta": 1000000.0, "pairs": 32}, "sliding": {"theta": 10000.0, "pairs": 16},
                 "local": {"theta": 500.0, "pairs": 8, "note": "carried, never read"}},
        "embedding": {"file": "embed_tokens.f16.bin", "shape": [65536, 2048], "dtype": "float16"},
        "stages": [
            {"package": "LFM3-A-C4160-int8b32.mlpackage", "layers": 12, "functions": [
                {"name": "a_decode", "q": 1, "role": "decode"},
                {"name": "a_prefill_16", "q": 16, "role": "prefill"}]},
            {"package": "LFM3-B-C4160-int8b32.mlpackage", "functions": [
                {"name": "b_decode", "q": 1, "role": "decode"},
                {"name": "b_prefill_16", "q": 16, "span": 2048, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_16"]},
                {"name": "b_prefill_16_again", "q": 16, "span": 1024, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_16"]},
                {"name": "b_lookup", "q": 1, "role": "lookup"},
                {"name": "b_prefill_64", "q": 64, "span": 4160, "role": "prefill",
                 "calls": ["a_prefill_16", "b_prefill_64"], "comment": "ignored"}]},
        ],
        "prefill": {"buckets": [64, 16, 1], "pad_first": True},
        "topk": {"k": 8, "chunks": 16, "chunk_size": 4096},
        "head": {"package": "LFM3-Head-int8b32.mlpackage", "quantization": "int8"},
    }
    if not topk:
        del doc["topk"]
    return doc


def broken_configs():
    out = {}
    c = config()
    c["hidden_size"] = 1024
    out["hidden-1024"] = c
    c = config()
    del c["rope"]["sliding"]
    out["no-sliding"] = c
    c = config()
    del c["rope"]["full"]
    out["no-full"] = c
    c = config()
    c["stages"] = []
    out["no-stages"] = c
    c = config()
    del c["head"]
    out["no-head"] = c
    c = config()
    c["cache_len"] = "4160"
    out["cache-len-text"] = c
    out["not-json"] = None
    return out


def text_of(doc):
    return json.dumps(doc, ensure_ascii=False, indent=1) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


# --- Scripted backbone -------------------------------------------------------
#
# Two stages whose functions share one state per stage: "rows" keeps the
# first ROW_WIDTH values of every slot's input row, written at write_pos
# (ScatterND) or through onehot (decode functions of the second stage).
# The first stage passes x on; the second passes x on with its last value
# replaced by the number of slots whose kept row is not zero, so a test sees
# the shared state grow across functions. The probe second stage shows,
# per row: x[0:8], cos_g, sin_g, cos_s, sin_s, then cos_g and sin_g of the
# call's first row (64 each), the visible counts of mask_g and mask_s, the
# write position, and the kept-row count.

F16 = TensorProto.FLOAT16
I32 = TensorProto.INT32
HIDDEN = 2048
HEAD_DIM = 64
STATE_ROWS = 4160
ROW_WIDTH = 8
FIFO = 1024
BACKBONE_FUNCTIONS = [("decode_512", 1, 512), ("decode", 1, 4160), ("prefill_13", 13, 4160),
                      ("prefill_16", 16, 4160), ("prefill_64", 64, 4160)]
TOPK_GROUPS = 16
TOPK_WIDTH = 64
TOPK_K = 8
TOPK_CHUNK = 4096
VOCAB = 65536


def h16(value):
    return np.array(value, dtype=np.float16)


def kept_rows(g, x, q, use_onehot):
    """rows_out: rows_in with the call's rows written from the slot on."""
    update = g.op("Reshape", [g.slice(x, 0, ROW_WIDTH, 2), g.ints([q, ROW_WIDTH])])
    if use_onehot:
        column = g.op("Transpose", ["onehot"], perm=[1, 0])
        return g.op("Add", ["rows_in", g.op("MatMul", [column, update])], "rows_out")
    position = g.op("Cast", ["write_pos"], to=TensorProto.INT64)
    index = g.op("Add", [g.const(np.arange(q, dtype=np.int64)), position])
    index = g.op("Reshape", [index, g.ints([q, 1])])
    return g.op("ScatterND", ["rows_in", index, update], "rows_out")


def kept_count(g, rows, q):
    first = g.slice(rows, 0, 1, 1)
    written = g.op("Not", [g.op("Equal", [first, g.const(h16(0))])])
    count = g.op("ReduceSum", [g.op("Cast", [written], to=F16), g.ints([0, 1])], keepdims=0)
    return g.op("Expand", [g.op("Reshape", [count, g.ints([1, 1, 1])]), g.ints([1, q, 1])])


def visible(g, mask, q):
    seen = g.op("Cast", [g.op("Equal", [mask, g.const(h16(0))])], to=F16)
    return g.op("Reshape", [g.op("ReduceSum", [seen, g.ints([3])], keepdims=1), g.ints([1, q, 1])])


def stage_graph(stage, q, span, probe=False):
    g = Graph("lfm3_stage", producer="tirlow-lfm3-models")
    use_onehot = stage == 1 and q == 1
    inputs = [("x", F16, [1, q, HIDDEN])]
    if stage == 0 or probe:
        inputs += [("cos_g", F16, [1, q, HEAD_DIM]), ("sin_g", F16, [1, q, HEAD_DIM]),
                   ("mask_g", F16, [1, 1, q, span])]
    if stage == 1:
        inputs += [("cos_s", F16, [1, q, HEAD_DIM]), ("sin_s", F16, [1, q, HEAD_DIM]),
                   ("mask_s", F16, [1, 1, q, FIFO + q])]
    inputs += [("onehot", F16, [1, STATE_ROWS])] if use_onehot else [("write_pos", I32, [1])]
    inputs.append(("rows_in", F16, [STATE_ROWS, ROW_WIDTH]))
    rows = kept_rows(g, "x", q, use_onehot)
    if stage == 0:
        # Every table reaches the output, so none is pruned as unused.
        keep = g.op("Mul", [g.op("Add", [g.op("ReduceSum", [g.op("Add", ["cos_g", "sin_g"]), g.ints([0, 1, 2])],
                                               keepdims=1),
                                         g.op("ReduceSum", ["mask_g", g.ints([0, 1, 2, 3])], keepdims=0)]),
                            g.const(h16(0))])
        g.op("Add", ["x", keep], "h")
    elif not probe:
        keep = g.op("Mul", [g.op("ReduceSum", [g.op("Add", ["cos_s", "sin_s"]), g.ints([0, 1, 2])], keepdims=1),
                            g.const(h16(0))])
        keep = g.op("Add", [keep, g.op("Mul", [g.op("ReduceSum", ["mask_s", g.ints([0, 1, 2, 3])], keepdims=0),
                                               g.const(h16(0))])])
        body = g.op("Add", [g.slice("x", 0, HIDDEN - 1, 2), keep])
        g.op("Concat", [body, kept_count(g, rows, q)], "h", axis=2)
    else:
        if use_onehot:
            where = g.op("Cast", [g.op("ArgMax", ["onehot"], axis=1, keepdims=1)], to=F16)
        else:
            where = g.op("Cast", ["write_pos"], to=F16)
        where = g.op("Expand", [g.op("Reshape", [where, g.ints([1, 1, 1])]), g.ints([1, q, 1])])
        first = [g.op("Expand", [g.slice(t, 0, 1, 1), g.ints([1, q, HEAD_DIM])]) for t in ("cos_g", "sin_g")]
        parts = [g.slice("x", 0, ROW_WIDTH, 2), "cos_g", "sin_g", "cos_s", "sin_s"] + first + [
            visible(g, "mask_g", q), visible(g, "mask_s", q), where, kept_count(g, rows, q)]
        shown = g.op("Concat", parts, axis=2)
        used = ROW_WIDTH + 6 * HEAD_DIM + 4
        g.op("Pad", [shown, g.ints([0, 0, 0, 0, 0, HIDDEN - used])], "h")
    return g.serialise(inputs, [("h", F16, [1, q, HIDDEN]), ("rows_out", F16, [STATE_ROWS, ROW_WIDTH])])


def head_graph(missing=None):
    """topk_v / topk_i [1, 16, 8]: the eight largest of h's values
    16 * 64 ... in each group of 64 (h[0:1024]), plus rp's matching values."""
    g = Graph("lfm3_head", producer="tirlow-lfm3-models")
    hidden = "h" if missing != "h" else "hidden"
    width = TOPK_GROUPS * TOPK_WIDTH
    logits = g.op("Reshape", [g.slice(hidden, 0, width, 2), g.ints([1, TOPK_GROUPS, TOPK_WIDTH])])
    bias = g.op("Reshape", [g.slice("rp", 0, width, 2), g.ints([1, TOPK_GROUPS, TOPK_WIDTH])])
    values, indices = g.fresh("v"), g.fresh("i")
    g.nodes.append(helper_node("TopK", [g.op("Add", [logits, bias]), g.ints([TOPK_K])], [values, indices], axis=2))
    names = {"topk_v": "topk_v", "topk_i": "topk_i"}
    if missing in names:
        names[missing] = missing + "_gone"
    g.op("Identity", [values], names["topk_v"])
    g.op("Cast", [indices], names["topk_i"], to=I32)
    return g.serialise([(hidden, F16, [1, 1, HIDDEN]), ("rp", F16, [1, 1, VOCAB])],
                       [(names["topk_v"], F16, [1, TOPK_GROUPS, TOPK_K]),
                        (names["topk_i"], I32, [1, TOPK_GROUPS, TOPK_K])])


def helper_node(kind, inputs, outputs, **attributes):
    from onnx import helper
    return helper.make_node(kind, inputs, outputs, **attributes)


def write_functions(folder, functions, states=(), author="Tirlow scripted audio language model"):
    """A multi-function model folder. functions: (name, graph bytes);
    states: (name, graph input, graph output) that every function keeps
    as a model state instead of an input and an output."""
    write_folder(folder, functions, default=functions[0][0], author=author)
    if not states:
        return
    path = os.path.join(folder, "coremldata.bin")
    with open(path, encoding="utf-8") as f:
        metadata = json.load(f)
    held = {i for _, i, _ in states}
    given = {o for _, _, o in states}
    for entry in metadata["functions"]:
        by_name = {e["name"]: e for e in entry["inputs"]}
        entry["states"] = [{"name": n, "multiArrayConstraint": by_name[i]["multiArrayConstraint"], "input": i,
                            "output": o} for n, i, o in states]
        entry["inputs"] = [e for e in entry["inputs"] if e["name"] not in held]
        entry["outputs"] = [e for e in entry["outputs"] if e["name"] not in given]
    write_file(path, json.dumps(metadata, sort_keys=True, separators=(",", ":")))


def backbone_config():
    doc = config()
    doc["stages"] = [
        {"package": "LFM3-A-C4160-int8b32.mlpackage", "functions": [
            {"name": n, "q": q, "span": s, "role": "decode" if q == 1 else "prefill"} for n, q, s in BACKBONE_FUNCTIONS]},
        {"package": "LFM3-B-C4160-int8b32.mlpackage", "functions": [
            {"name": n, "q": q, "span": s, "role": "decode" if q == 1 else "prefill"} for n, q, s in BACKBONE_FUNCTIONS]},
    ]
    return doc


def write_backbone(out):
    coreml = os.path.join(out, "scripted", "backbone", "coreml")
    state = [("rows", "rows_in", "rows_out")]
    for stage, name in enumerate(["LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"]):
        write_functions(os.path.join(coreml, name + ".mlmodelc"),
                        [(n, stage_graph(stage, q, s)) for n, q, s in BACKBONE_FUNCTIONS], state)
    write_functions(os.path.join(coreml, "LFM3-B-probe.mlmodelc"),
                    [(n, stage_graph(1, q, s, probe=True)) for n, q, s in BACKBONE_FUNCTIONS], state)
    write_functions(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc"), [("main", head_graph())])
    write(os.path.join(out, "scripted", "backbone", "assets", "config.json"), text_of(backbone_config()))
    broken = os.path.join(out, "broken", "backbone")
    for missing in ("h", "topk_v", "topk_i"):
        write_functions(os.path.join(broken, "LFM3-Head-no-" + missing + ".mlmodelc"), [("main", head_graph(missing))])
    # A second stage whose functions call their result "y", and a first
    # stage whose functions call their input "e".
    for stage, name, old, new in ((1, "LFM3-B-no-h", "h", "y"), (0, "LFM3-A-no-x", "x", "e")):
        write_functions(os.path.join(broken, name + ".mlmodelc"),
                        [(n, renamed(stage_graph(stage, q, s), old, new)) for n, q, s in BACKBONE_FUNCTIONS], state)


def renamed(graph, old, new):
    import onnx
    model = onnx.load_from_string(graph)
    for node in model.graph.node:
        node.input[:] = [new if i == old else i for i in node.input]
        node.output[:] = [new if o == old else o for o in node.output]
    for value in list(model.graph.input) + list(model.graph.output):
        if value.name == old:
            value.name = new
    return model.SerializeToString(deterministic=True)


# --- Scripted audio encoder --------------------------------------------------
#
# Each 8-frame block of new frames (after the 8 look-back frames) becomes
# one row: its strongest band, when above the threshold and one of the
# symbol bands, names that symbol (1 ... 24) and the row is that
# symbol's one-hot; otherwise the row is quiet (1.0 at 0). conv_out is conv
# plus one, and the row's last value shows it: the number of calls since
# the state was last zero.

ENCODER_SIZES = (12, 96, 375)
# The front end floors a band at -2 (log10 of 1e-12, scaled by 1/4, plus 1)
# and puts a tone script's tone near +1, so a band above -1 holds a tone.
ENCODER_THRESHOLD = -1.0
# Bands below 51 fall between the front end's 40 Hz bins, so no tone makes
# them the strongest: the symbols take every third band from 52.
ENCODER_SYMBOL_BANDS = [52 + 3 * i for i in range(24)]
ENCODER_FIFO = 31
ENCODER_CONV = [1, 16, 4]
ENCODER_KV = [1, ENCODER_FIFO, 16]


def encoder_graph(n, missing=None):
    g = Graph("lfm3_encoder", producer="tirlow-lfm3-models")
    frames = 8 * n + 8
    new = g.op("Reshape", [g.slice("mel", 8, frames, 2), g.ints([1, 128, n, 8])])
    bands = g.op("Transpose", [g.op("ReduceMax", [new], axes=[3], keepdims=0)], perm=[0, 2, 1])
    top = g.op("ReduceMax", [bands], axes=[2], keepdims=1)
    hot = g.op("Cast", [g.op("Equal", [bands, top])], to=F16)
    loud = g.op("Cast", [g.op("Greater", [top, g.const(h16(ENCODER_THRESHOLD))])], to=F16)
    table = np.zeros((128, HIDDEN), dtype=np.float16)
    table[:, 0] = 1
    for i, band in enumerate(ENCODER_SYMBOL_BANDS):
        table[band, 0] = 0
        table[band, i + 1] = 1
    quiet = np.zeros((HIDDEN,), dtype=np.float16)
    quiet[0] = 1
    named = g.op("MatMul", [hot, g.const(table)])
    rows = g.op("Add", [g.op("Mul", [named, loud]),
                        g.op("Mul", [g.const(quiet), g.op("Sub", [g.const(h16(1)), loud])])])
    conv = "conv" if missing != "conv" else "conv_state"
    counted = g.op("Add", [conv, g.const(h16(1))], "conv_out")
    calls = g.op("ReduceMax", [counted], axes=[0, 1, 2], keepdims=1)
    # Every input reaches the output, so none is pruned as unused.
    unused = [g.op("ReduceSum", [name], keepdims=1) for name in ("m1", "m2")]
    unused.append(g.op("Reshape", [g.op("ReduceSum", ["mask"], keepdims=1), g.ints([1, 1])]))
    keep = g.op("Mul", [g.op("Sum", unused), g.const(h16(0))])
    calls = g.op("Add", [calls, g.op("Reshape", [keep, g.ints([1, 1, 1])])])
    emb = "emb" if missing != "emb" else "embedding"
    g.op("Concat", [g.slice(rows, 0, HIDDEN - 1, 2), g.op("Expand", [calls, g.ints([1, n, 1])])], emb, axis=2)
    g.op("Identity", ["k"], "k_out")
    g.op("Identity", ["v"], "v_out")
    return g.serialise([("mel", F16, [1, 128, frames]), ("m1", F16, [1, 4 * n + 4]), ("m2", F16, [1, 2 * n + 2]),
                        ("mask", F16, [1, 1, n, n + ENCODER_FIFO]), (conv, F16, ENCODER_CONV),
                        ("k", F16, ENCODER_KV), ("v", F16, ENCODER_KV)],
                       [(emb, F16, [1, n, HIDDEN]), ("conv_out", F16, ENCODER_CONV), ("k_out", F16, ENCODER_KV),
                        ("v_out", F16, ENCODER_KV)])


def write_encoder(out):
    write_functions(os.path.join(out, "scripted", "encoder", "coreml", "AudioEncoder-fp16.mlmodelc"),
                    [("n%d" % n, encoder_graph(n)) for n in ENCODER_SIZES])
    for missing in ("conv", "emb"):
        write_functions(os.path.join(out, "broken", "encoder", "AudioEncoder-no-%s.mlmodelc" % missing),
                        [("n12", encoder_graph(12, missing))])


# --- Scripted depth decoder --------------------------------------------------
#
# depth_in copies h[0:1024] into each of the twelve slots, with h's last
# value at 1001 (the end of audio) and the codebook number added at 1003.
# depth_pass gives codebook k a logit of 40 at code 80 s + k + D, where s
# is the slot's symbol (the largest of its values 0 ... 24) and D the sum
# of the slots' values at 1000 (a decided slot's table row holds 1 there),
# or at 2016 when the end value is above 0.5; every other logit is 0. The
# tie pass gives the eight codes from there on the same logit; the probe
# pass shows each slot as the first 1024 logits of its codebook.

DEPTH_SLOTS = 12
DEPTH_WIDTH = 1024
DEPTH_VOCAB = 2017


def depth_in_graph(missing=None):
    g = Graph("lfm3_depth_in", producer="tirlow-lfm3-models")
    hidden = "h" if missing != "h" else "hidden"
    keep = np.ones((1, DEPTH_WIDTH), dtype=np.float16)
    keep[0, 1001] = 0
    end = np.zeros((1, DEPTH_WIDTH), dtype=np.float16)
    end[0, 1001] = 1
    base = g.op("Add", [g.op("Mul", [g.slice(hidden, 0, DEPTH_WIDTH, 1), g.const(keep)]),
                        g.op("Mul", [g.slice(hidden, HIDDEN - 1, HIDDEN, 1), g.const(end)])])
    numbers = np.zeros((1, DEPTH_SLOTS, DEPTH_WIDTH), dtype=np.float16)
    numbers[0, :, 1003] = np.arange(DEPTH_SLOTS)
    out = "din" if missing != "din" else "slot_inputs"
    width = DEPTH_WIDTH if missing != "shapes" else DEPTH_WIDTH - 1
    din = g.op("Add", [g.op("Reshape", [base, g.ints([1, 1, DEPTH_WIDTH])]), g.const(numbers)])
    g.op("Identity", [g.slice(din, 0, width, 2)], out)
    return g.serialise([(hidden, F16, [1, HIDDEN])], [(out, F16, [1, DEPTH_SLOTS, width])])


def depth_pass_graph(kind="script", missing=None):
    g = Graph("lfm3_depth_pass", producer="tirlow-lfm3-models")
    slots = "slots" if missing != "slots" else "slot_inputs"
    out = "logits" if missing != "logits" else "scores"
    if kind == "probe":
        shown = g.op("Pad", [slots, g.ints([0, 0, 0, 0, 0, DEPTH_VOCAB - DEPTH_WIDTH])])
        g.op("Reshape", [shown, g.ints([1, DEPTH_SLOTS * DEPTH_VOCAB])], out)
    else:
        symbol = g.op("Cast", [g.op("ArgMax", [g.slice(slots, 0, 25, 2)], axis=2, keepdims=0)], to=F16)
        decided = g.op("ReduceSum", [g.slice(slots, 1000, 1001, 2)], keepdims=0)
        ended = g.op("Greater", [g.op("ReduceMax", [g.slice(slots, 1001, 1002, 2)], keepdims=0),
                                 g.const(h16(0.5))])
        target = g.op("Add", [g.op("Mul", [symbol, g.const(h16(80))]),
                              g.op("Add", [g.const(np.arange(DEPTH_SLOTS, dtype=np.float16)[None, :]), decided])])
        target = g.op("Where", [ended, g.const(h16(2016)), target])
        target = g.op("Reshape", [target, g.ints([1, DEPTH_SLOTS, 1])])
        codes = g.const(np.arange(DEPTH_VOCAB, dtype=np.float16)[None, None, :])
        if kind == "tie":
            from_target = g.op("Not", [g.op("Less", [codes, target])])
            before_end = g.op("Less", [codes, g.op("Add", [target, g.const(h16(8))])])
            hot = g.op("And", [from_target, before_end])
        else:
            hot = g.op("Equal", [codes, target])
        logits = g.op("Mul", [g.op("Cast", [hot], to=F16), g.const(h16(40))])
        size = DEPTH_SLOTS * DEPTH_VOCAB if missing != "shapes" else DEPTH_SLOTS * DEPTH_VOCAB - 1
        flat = g.op("Reshape", [logits, g.ints([1, DEPTH_SLOTS * DEPTH_VOCAB])])
        g.op("Identity", [g.slice(flat, 0, size, 1)], out)
    size = DEPTH_SLOTS * DEPTH_VOCAB if missing != "shapes" else DEPTH_SLOTS * DEPTH_VOCAB - 1
    return g.serialise([(slots, F16, [1, DEPTH_SLOTS, DEPTH_WIDTH])], [(out, F16, [1, size])])


def write_depth(out):
    coreml = os.path.join(out, "scripted", "depth", "coreml")
    for name, kind in (("DepthDecoder-fp16", "script"), ("DepthDecoder-tie", "tie"), ("DepthDecoder-probe", "probe")):
        write_functions(os.path.join(coreml, name + ".mlmodelc"),
                        [("depth_in", depth_in_graph()), ("depth_pass", depth_pass_graph(kind))])
    broken = os.path.join(out, "broken", "depth")
    for missing in ("h", "din", "slots", "logits"):
        inner = missing if missing in ("h", "din") else None
        outer = missing if missing in ("slots", "logits") else None
        write_functions(os.path.join(broken, "DepthDecoder-no-%s.mlmodelc" % missing),
                        [("depth_in", depth_in_graph(inner)), ("depth_pass", depth_pass_graph(missing=outer))])
    write_functions(os.path.join(broken, "DepthDecoder-shapes.mlmodelc"),
                    [("depth_in", depth_in_graph()), ("depth_pass", depth_pass_graph(missing="shapes"))])


# --- Scripted codec ----------------------------------------------------------
#
# Each frame's codebook-0 code c (read back from its four FSQ values) gives
# its six hidden rows a one-hot at c mod 128. The codec head maps latent j
# to bin 4 (j + 1), 75 (j + 1) Hz, at amplitude 0.5 and phase 0 (bins that
# are multiples of 4 keep their phase across the 320-sample hop), so a frame
# sounds as one sine. conv_out is conv plus one: the calls since a reset.

CODEC_SIZES = (1, 4, 25)
CODEC_CACHE = 29
CODEC_LATENT = 512
CODEC_BINS = 641
CODEC_N = 1280
CODEC_CONV = [1, 8, 4]
CODEC_KV = [1, CODEC_CACHE, 8]
CODEC_TONES = 128


def codec_graph(n):
    g = Graph("lfm3_codec", producer="tirlow-lfm3-models")
    rows = 6 * n
    first = g.slice("lat48", 0, 4, 2)
    weights = np.array([[4], [24], [168], [1008]], dtype=np.float16)
    code = g.op("Round", [g.op("Add", [g.op("MatMul", [first, g.const(weights)]), g.const(h16(1204))])])
    tone = g.op("Mod", [code, g.const(h16(CODEC_TONES))], fmod=1)
    hot = g.op("Equal", [g.const(np.arange(CODEC_LATENT, dtype=np.float16)[None, None, :]), tone])
    hot = g.op("Reshape", [g.op("Cast", [hot], to=F16), g.ints([1, n, 1, CODEC_LATENT])])
    hidden = g.op("Reshape", [g.op("Expand", [hot, g.ints([1, n, 6, CODEC_LATENT])]), g.ints([1, rows, CODEC_LATENT])])
    keep = g.op("Mul", [g.op("ReduceSum", ["mask"], keepdims=0), g.const(h16(0))])
    g.op("Add", [hidden, keep], "hidden")
    g.op("Add", ["conv", g.const(h16(1))], "conv_out")
    g.op("Identity", ["k"], "k_out")
    g.op("Identity", ["v"], "v_out")
    return g.serialise([("lat48", F16, [1, n, 48]), ("mask", F16, [1, 1, rows, rows + CODEC_CACHE]),
                        ("conv", F16, CODEC_CONV), ("k", F16, CODEC_KV), ("v", F16, CODEC_KV)],
                       [("hidden", F16, [1, rows, CODEC_LATENT]), ("conv_out", F16, CODEC_CONV),
                        ("k_out", F16, CODEC_KV), ("v_out", F16, CODEC_KV)])


def codec_head(gap=False):
    """linearWeight (1282 x 512), linearBias (1282), window (1280), float32
    little-endian."""
    weight = np.zeros((2 * CODEC_BINS, CODEC_LATENT), dtype=np.float32)
    bias = np.zeros((2 * CODEC_BINS,), dtype=np.float32)
    bias[:CODEC_BINS] = -30.0
    for j in range(CODEC_TONES):
        # 2 A / 1280 of amplitude for a middle bin, which the overlap-add
        # scales by 4/3 (the Hann window sums to 2 at a quarter hop, its
        # square to 1.5): A = 240 gives 0.5.
        weight[4 * (j + 1), j] = np.float32(30.0 + np.log(240.0))
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(CODEC_N) / CODEC_N)).astype(np.float32)
    if gap:
        # Zero where every overlapping row is zero too: samples 100 ... 139
        # of each hop.
        window[(np.arange(CODEC_N) % 320 >= 100) & (np.arange(CODEC_N) % 320 < 140)] = 0
    return np.concatenate([weight.reshape(-1), bias, window]).astype("<f4").tobytes()


def write_codec(out):
    write_functions(os.path.join(out, "scripted", "codec", "coreml", "CodecDecoder-fp16.mlmodelc"),
                    [("f%d" % n, codec_graph(n)) for n in CODEC_SIZES])
    write_file(os.path.join(out, "scripted", "codec", "assets", "codec_head.f32.bin"), codec_head())
    broken = os.path.join(out, "broken", "codec")
    write_file(os.path.join(broken, "codec_head-gap.f32.bin"), codec_head(gap=True))
    write_file(os.path.join(broken, "codec_head-short.f32.bin"), codec_head()[:-4])
    for missing in ("conv", "lat48", "mask", "hidden", "k_out"):
        write_functions(os.path.join(broken, "CodecDecoder-no-%s.mlmodelc" % missing),
                        [("f1", renamed(codec_graph(1), missing, missing + "_gone"))])


# --- Scripted tone-script pack -----------------------------------------------
#
# A whole pack whose backbone answers tone scripts: every slot of the
# second stage's state "script" keeps its row's symbol (1 ... 24 for an
# encoder row naming one, else 0), whether the row is audio (an encoder
# row) and whether it is a word token (1.0 at column 100 of its embedding
# row). The audio rows' symbols, in order, form runs; the answer at each
# call is the word of the first run not yet answered (the number of word
# tokens so far counts them), else the end: 124900 above 125014, so that
# a call excluding 124900 ends its segment instead. The head scatters the
# hidden row's first 26 values onto those ids: 24 words, 124900, 125014.
# The word tokens are the learned tokenizer's first 24 whole lower-case
# words of four letters or more, each one token after a space; a word
# token's row also holds its symbol at column 101.
# In speech (a prompt holding "<|audio_start|>", 1.0 at column 112) the
# hidden row names, two frames per word, the symbol of the prompt's next
# word (the frames fed back count, by codebook 0's row at column 110), then
# the end of audio (last value 1); after the end frame (column 111) it
# scores 124900 above 125014.

PACK_VOCAB = 125040
PACK_TOPK_CHUNKS = 31
PACK_CHUNK = 4096
PACK_END_IDS = [124900, 125014]
PACK_WORD_COLUMN = 100
PACK_FRAME_COLUMN = 110
PACK_SPEECH_COLUMN = 112
PACK_FRAMES_PER_WORD = 2
PACK_STATE = 8


def pack_words(tokenizer):
    space = BYTES[ord(" ")]
    words = []
    for token, index in sorted(tokenizer["model"]["vocab"].items(), key=lambda item: item[1]):
        rest = token[1:]
        if token.startswith(space) and len(rest) >= 4 and re.fullmatch("[a-z]+", rest):
            words.append((rest, index))
    return words[:24]


def pack_config():
    doc = backbone_config()
    doc["vocab_size"] = PACK_VOCAB
    doc["embedding"]["shape"] = [PACK_VOCAB, HIDDEN]
    doc["prefill"] = {"buckets": [64, 16, 13, 1], "pad_first": True}
    doc["topk"] = {"k": 8, "chunks": PACK_TOPK_CHUNKS, "chunk_size": PACK_CHUNK}
    return doc


def packed_in_order(g, flags, values):
    """values of the rows whose flag is 1, in slot order, from 0 on."""
    f32 = TensorProto.FLOAT
    rank = g.op("Sub", [g.op("CumSum", [flags, g.const(np.int64(0))]), g.const(np.float32(1))])
    rank = g.op("Cast", [g.op("Max", [rank, g.const(np.float32(0))])], to=TensorProto.INT64)
    return g.op("ScatterElements", [g.const(np.zeros((STATE_ROWS,), dtype=np.float32)), rank,
                                    g.op("Mul", [values, flags])], axis=0, reduction="add")


def script_stage_graph(q):
    g = Graph("lfm3_script_stage", producer="tirlow-lfm3-models")
    f32 = TensorProto.FLOAT
    use_onehot = q == 1
    inputs = [("x", F16, [1, q, HIDDEN])]
    inputs += [("onehot", F16, [1, STATE_ROWS])] if use_onehot else [("write_pos", I32, [1])]
    inputs.append(("script_in", F16, [STATE_ROWS, PACK_STATE]))
    # Per row: symbol, audio, word, the word's symbol, spoken frame, end
    # frame, speech prompt.
    weights = np.zeros((128, 7), dtype=np.float32)
    weights[1:25, 0] = np.arange(1, 25)
    weights[0:25, 1] = 1
    for column, source in ((2, PACK_WORD_COLUMN), (3, PACK_WORD_COLUMN + 1), (4, PACK_FRAME_COLUMN),
                           (5, PACK_FRAME_COLUMN + 1), (6, PACK_SPEECH_COLUMN)):
        weights[source, column] = 1
    features = g.op("MatMul", [g.op("Cast", [g.slice("x", 0, 128, 2)], to=f32), g.const(weights)])
    features = g.op("Reshape", [features, g.ints([q, 7])])
    hot = g.slice(features, 1, 2, 1)
    clean = g.op("Cast", [g.op("Equal", [hot, g.const(np.float32(1))])], to=f32)
    audio = g.op("Cast", [g.op("Greater", [hot, g.const(np.float32(0.5))])], to=f32)
    row = g.op("Concat", [g.op("Mul", [g.slice(features, 0, 1, 1), clean]), audio, g.slice(features, 2, 7, 1),
                          g.const(np.zeros((q, 1), dtype=np.float32))], axis=1)
    update = g.op("Cast", [row], to=F16)
    if use_onehot:
        column = g.op("Transpose", ["onehot"], perm=[1, 0])
        state = g.op("Add", ["script_in", g.op("MatMul", [column, update])], "script_out")
    else:
        position = g.op("Cast", ["write_pos"], to=TensorProto.INT64)
        index = g.op("Reshape", [g.op("Add", [g.const(np.arange(q, dtype=np.int64)), position]), g.ints([q, 1])])
        state = g.op("ScatterND", ["script_in", index, update], "script_out")
    kept = g.op("Cast", [state], to=f32)
    column = lambda i: g.op("Reshape", [g.slice(kept, i, i + 1, 1), g.ints([STATE_ROWS])])
    total = lambda t: g.op("ReduceSum", [t, g.ints([0])], keepdims=0)
    flag = lambda t: g.op("Cast", [t], to=f32)
    one = g.const(np.float32(1))

    # Transcription: the word of the first run not yet answered.
    packed = packed_in_order(g, column(1), column(0))
    before = g.op("Concat", [g.const(np.zeros((1,), dtype=np.float32)), g.slice(packed, 0, STATE_ROWS - 1, 0)], axis=0)
    starts = flag(g.op("And", [g.op("Not", [g.op("Equal", [packed, g.const(np.float32(0))])]),
                               g.op("Not", [g.op("Equal", [packed, before])])]))
    runs, said = total(starts), total(column(2))
    which = flag(g.op("Equal", [g.op("CumSum", [starts, g.const(np.int64(0))]), g.op("Add", [said, one])]))
    following = total(g.op("Mul", [g.op("Mul", [starts, which]), packed]))
    pending = flag(g.op("Greater", [g.op("Sub", [runs, said]), g.const(np.float32(0.5))]))
    words = flag(g.op("Equal", [g.const(np.arange(1, 25, dtype=np.float32)), following]))
    words = g.op("Mul", [words, g.op("Mul", [pending, g.const(np.float32(40))])])
    tail = np.zeros((HIDDEN - 24,), dtype=np.float32)
    tail[0], tail[1] = 30, 20
    heard = g.op("Concat", [words, g.const(tail)], axis=0)

    # Speech: the prompt's words, PACK_FRAMES_PER_WORD frames each, then
    # an end of audio; after the end frame, the end token.
    spoken_words = packed_in_order(g, column(2), column(3))
    index = g.op("Floor", [g.op("Mul", [total(column(4)), g.const(np.float32(1.0 / PACK_FRAMES_PER_WORD))])])
    slots = g.const(np.arange(STATE_ROWS, dtype=np.float32))
    current = total(g.op("Mul", [spoken_words, flag(g.op("Equal", [slots, index]))]))
    speaking = flag(g.op("Less", [index, said]))
    last_end = g.op("Reshape", [g.slice(g.slice(features, q - 1, q, 0), 5, 6, 1), g.ints([1])])
    going = g.op("Sub", [one, last_end])
    positions = g.const(np.arange(HIDDEN, dtype=np.float32))
    symbol = g.op("Mul", [flag(g.op("Equal", [positions, current])), g.op("Mul", [speaking, going])])
    end_row = np.zeros((HIDDEN,), dtype=np.float32)
    end_row[HIDDEN - 1] = 1
    ended = g.op("Mul", [g.const(end_row), g.op("Mul", [g.op("Sub", [one, speaking]), going])])
    text_row = np.zeros((HIDDEN,), dtype=np.float32)
    text_row[24], text_row[25] = 30, 20
    said_end = g.op("Mul", [g.const(text_row), last_end])
    spoken = g.op("Add", [g.op("Add", [symbol, ended]), said_end])
    in_speech = g.op("Greater", [total(column(6)), g.const(np.float32(0.5))])
    scores = g.op("Where", [in_speech, spoken, heard])
    scores = g.op("Expand", [g.op("Reshape", [scores, g.ints([1, 1, HIDDEN])]), g.ints([1, q, HIDDEN])])
    # x reaches the output, so no input is pruned as unused.
    keep = g.op("Mul", [g.op("Cast", ["x"], to=f32), g.const(np.float32(0))])
    g.op("Cast", [g.op("Add", [scores, keep])], "h", to=F16)
    return g.serialise(inputs, [("h", F16, [1, q, HIDDEN]), ("script_out", F16, [STATE_ROWS, PACK_STATE])])


def pack_head_graph(ids):
    g = Graph("lfm3_pack_head", producer="tirlow-lfm3-models")
    count = len(ids)
    values = g.op("Reshape", [g.op("Cast", [g.slice("h", 0, count, 2)], to=TensorProto.FLOAT), g.ints([count])])
    logits = g.op("ScatterND", [g.const(np.zeros((PACK_TOPK_CHUNKS * PACK_CHUNK,), dtype=np.float32)),
                                g.const(np.array(ids, dtype=np.int64).reshape(count, 1)), values])
    logits = g.op("Reshape", [logits, g.ints([1, PACK_TOPK_CHUNKS, PACK_CHUNK])])
    top, index = g.fresh("v"), g.fresh("i")
    g.nodes.append(helper_node("TopK", [logits, g.ints([TOPK_K])], [top, index], axis=2))
    g.op("Cast", [top], "topk_v", to=F16)
    g.op("Cast", [index], "topk_i", to=I32)
    return g.serialise([("h", F16, [1, 1, HIDDEN])], [("topk_v", F16, [1, PACK_TOPK_CHUNKS, TOPK_K]),
                                                       ("topk_i", I32, [1, PACK_TOPK_CHUNKS, TOPK_K])])


def sparse_file(path, size, rows=()):
    """A file of `size` zero bytes that holds data only at (offset, bytes)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in rows:
            f.seek(offset)
            f.write(data)


def write_pack(out, tokenizer):
    pack = os.path.join(out, "scripted", "pack")
    coreml = os.path.join(pack, "coreml")
    words = pack_words(tokenizer)
    write(os.path.join(pack, "assets", "config.json"), text_of(pack_config()))
    write(os.path.join(pack, "assets", "tokenizer.json"), text_of(tokenizer))
    write(os.path.join(pack, "words.json"), text_of({"words": [w for w, _ in words], "ids": [i for _, i in words]}))
    half = lambda *values: np.array(values, dtype="<f2").tobytes()
    audio_start = next(t["id"] for t in tokenizer["added_tokens"] if t["content"] == "<|audio_start|>")
    rows = [((i * HIDDEN + PACK_WORD_COLUMN) * 2, half(1, s + 1)) for s, (_, i) in enumerate(words)]
    rows.append(((audio_start * HIDDEN + PACK_SPEECH_COLUMN) * 2, half(1)))
    sparse_file(os.path.join(pack, "assets", "embed_tokens.f16.bin"), PACK_VOCAB * HIDDEN * 2, rows)
    sparse_file(os.path.join(pack, "assets", "depth_tables.f16.bin"), 49571840)
    # Codebook 0's row of a symbol's code marks a spoken frame; its end of
    # audio row marks the end frame.
    frames = [((80 * s * HIDDEN + PACK_FRAME_COLUMN) * 2, half(1)) for s in range(1, 25)]
    frames.append(((2016 * HIDDEN + PACK_FRAME_COLUMN + 1) * 2, half(1)))
    sparse_file(os.path.join(pack, "assets", "codebook_embedding.f16.bin"), 99139584, frames)
    write_file(os.path.join(pack, "assets", "codec_head.f32.bin"), codec_head())
    write_functions(os.path.join(coreml, "LFM3-A-C4160-int8b32.mlmodelc"),
                    [(n, stage_graph(0, q, s)) for n, q, s in BACKBONE_FUNCTIONS], [("rows", "rows_in", "rows_out")])
    write_functions(os.path.join(coreml, "LFM3-B-C4160-int8b32.mlmodelc"),
                    [(n, script_stage_graph(q)) for n, q, _ in BACKBONE_FUNCTIONS],
                    [("script", "script_in", "script_out")])
    write_functions(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc"),
                    [("main", pack_head_graph([i for _, i in words] + PACK_END_IDS))])
    write_functions(os.path.join(coreml, "AudioEncoder-fp16.mlmodelc"),
                    [("n%d" % n, encoder_graph(n)) for n in ENCODER_SIZES])
    write_functions(os.path.join(coreml, "DepthDecoder-fp16.mlmodelc"),
                    [("depth_in", depth_in_graph()), ("depth_pass", depth_pass_graph("script"))])
    write_functions(os.path.join(coreml, "CodecDecoder-fp16.mlmodelc"),
                    [("f%d" % n, codec_graph(n)) for n in CODEC_SIZES])


# --- Bench depth decoder -----------------------------------------------------
#
# Real widths, seeded random weights, made at benchmark time into the build
# tree and never committed: depth_in a linear map to twelve slots of 1024;
# depth_pass six transformer layers of 1024 over the twelve slots (16
# heads, feed-forward 4096) and a 2017-way head per slot. The table files
# are sparse files of their exact sizes.

BENCH_LAYERS = 6
BENCH_HEADS = 16
BENCH_FF = 4096


def bench_weight(random, *shape):
    scale = 1.0 / np.sqrt(shape[-2] if len(shape) > 1 else shape[0])
    return (random.standard_normal(shape, dtype=np.float32) * scale).astype(np.float16)


def bench_depth_in(random):
    g = Graph("lfm3_bench_depth_in", producer="tirlow-lfm3-models")
    din = g.op("MatMul", ["h", g.const(bench_weight(random, HIDDEN, DEPTH_SLOTS * DEPTH_WIDTH))])
    g.op("Reshape", [din, g.ints([1, DEPTH_SLOTS, DEPTH_WIDTH])], "din")
    return g.serialise([("h", F16, [1, HIDDEN])], [("din", F16, [1, DEPTH_SLOTS, DEPTH_WIDTH])])


def bench_depth_pass(random):
    g = Graph("lfm3_bench_depth_pass", producer="tirlow-lfm3-models")
    x = g.op("Reshape", ["slots", g.ints([DEPTH_SLOTS, DEPTH_WIDTH])])
    head_dim = DEPTH_WIDTH // BENCH_HEADS
    ones = g.const(np.ones((DEPTH_WIDTH,), dtype=np.float16))
    zeros = g.const(np.zeros((DEPTH_WIDTH,), dtype=np.float16))
    for _ in range(BENCH_LAYERS):
        y = g.op("LayerNormalization", [x, ones, zeros], axis=-1)
        qkv = g.op("MatMul", [y, g.const(bench_weight(random, DEPTH_WIDTH, 3 * DEPTH_WIDTH))])
        qkv = g.op("Transpose", [g.op("Reshape", [qkv, g.ints([DEPTH_SLOTS, 3, BENCH_HEADS, head_dim])])],
                   perm=[1, 2, 0, 3])
        q, k, v = (g.op("Reshape", [g.slice(qkv, i, i + 1, 0), g.ints([BENCH_HEADS, DEPTH_SLOTS, head_dim])])
                   for i in range(3))
        scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 2, 1])]),
                              g.const(h16(1.0 / np.sqrt(head_dim)))])
        mixed = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[1, 0, 2]), g.ints([DEPTH_SLOTS, DEPTH_WIDTH])])
        x = g.op("Add", [x, g.op("MatMul", [mixed, g.const(bench_weight(random, DEPTH_WIDTH, DEPTH_WIDTH))])])
        y = g.op("LayerNormalization", [x, ones, zeros], axis=-1)
        y = g.op("Relu", [g.op("MatMul", [y, g.const(bench_weight(random, DEPTH_WIDTH, BENCH_FF))])])
        x = g.op("Add", [x, g.op("MatMul", [y, g.const(bench_weight(random, BENCH_FF, DEPTH_WIDTH))])])
    per_slot = g.op("Reshape", [x, g.ints([DEPTH_SLOTS, 1, DEPTH_WIDTH])])
    logits = g.op("MatMul", [per_slot, g.const(bench_weight(random, DEPTH_SLOTS, DEPTH_WIDTH, DEPTH_VOCAB))])
    g.op("Reshape", [logits, g.ints([1, DEPTH_SLOTS * DEPTH_VOCAB])], "logits")
    return g.serialise([("slots", F16, [1, DEPTH_SLOTS, DEPTH_WIDTH])],
                       [("logits", F16, [1, DEPTH_SLOTS * DEPTH_VOCAB])])


def write_bench_depth(out):
    random = np.random.default_rng(2017)
    write_functions(os.path.join(out, "coreml", "DepthDecoder-fp16.mlmodelc"),
                    [("depth_in", bench_depth_in(random)), ("depth_pass", bench_depth_pass(random))],
                    author="Tirlow bench audio language model")
    for name, size in (("depth_tables.f16.bin", 49571840), ("codebook_embedding.f16.bin", 99139584)):
        path = os.path.join(out, "assets", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.truncate(size)


# --- Bench codec decoder -----------------------------------------------------
#
# Real widths, seeded random weights, made at benchmark time: the 48 FSQ
# values of a frame to six rows of 512, eight transformer layers of 512
# (8 heads, feed-forward 2048) attending over the 29 cached rows and the
# call's own under the mask, each layer's keys and values carried; conv
# carries the last two rows. A random codec head of the real size.

BENCH_CODEC_LAYERS = 8
BENCH_CODEC_HEADS = 8
BENCH_CODEC_FF = 2048


def bench_codec_graph(random, n):
    g = Graph("lfm3_bench_codec", producer="tirlow-lfm3-models")
    rows, width, heads = 6 * n, CODEC_LATENT, BENCH_CODEC_HEADS
    head_dim = width // heads
    x = g.op("MatMul", [g.op("Reshape", ["lat48", g.ints([n, 48])]), g.const(bench_weight(random, 48, 6 * width))])
    x = g.op("Reshape", [x, g.ints([rows, width])])
    ones = g.const(np.ones((width,), dtype=np.float16))
    zeros = g.const(np.zeros((width,), dtype=np.float16))
    mask = g.op("Reshape", ["mask", g.ints([1, rows, rows + CODEC_CACHE])])
    keys_out, values_out = [], []
    for layer in range(BENCH_CODEC_LAYERS):
        y = g.op("LayerNormalization", [x, ones, zeros], axis=-1)
        qkv = g.op("MatMul", [y, g.const(bench_weight(random, width, 3 * width))])
        q, k, v = (g.slice(qkv, i * width, (i + 1) * width, 1) for i in range(3))
        keys = g.op("Concat", [g.op("Reshape", [g.slice("k", layer, layer + 1, 0), g.ints([CODEC_CACHE, width])]), k],
                    axis=0)
        values = g.op("Concat", [g.op("Reshape", [g.slice("v", layer, layer + 1, 0), g.ints([CODEC_CACHE, width])]),
                                 v], axis=0)
        keys_out.append(g.op("Reshape", [g.slice(keys, rows, rows + CODEC_CACHE, 0), g.ints([1, CODEC_CACHE, width])]))
        values_out.append(g.op("Reshape", [g.slice(values, rows, rows + CODEC_CACHE, 0),
                                           g.ints([1, CODEC_CACHE, width])]))
        split = lambda t, count: g.op("Transpose", [g.op("Reshape", [t, g.ints([count, heads, head_dim])])],
                                      perm=[1, 0, 2])
        scores = g.op("Mul", [g.op("MatMul", [split(q, rows), g.op("Transpose", [split(keys, rows + CODEC_CACHE)],
                                                                     perm=[0, 2, 1])]),
                              g.const(h16(1.0 / np.sqrt(head_dim)))])
        weights = g.op("Softmax", [g.op("Add", [scores, mask])], axis=-1)
        mixed = g.op("MatMul", [weights, split(values, rows + CODEC_CACHE)])
        mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[1, 0, 2]), g.ints([rows, width])])
        x = g.op("Add", [x, g.op("MatMul", [mixed, g.const(bench_weight(random, width, width))])])
        y = g.op("LayerNormalization", [x, ones, zeros], axis=-1)
        y = g.op("Relu", [g.op("MatMul", [y, g.const(bench_weight(random, width, BENCH_CODEC_FF))])])
        x = g.op("Add", [x, g.op("MatMul", [y, g.const(bench_weight(random, BENCH_CODEC_FF, width))])])
    g.op("Reshape", [x, g.ints([1, rows, width])], "hidden")
    g.op("Concat", keys_out, "k_out", axis=0)
    g.op("Concat", values_out, "v_out", axis=0)
    last = g.op("Reshape", [g.slice(x, rows - 2, rows, 0), g.ints([1, 2, width])])
    g.op("Add", [last, g.op("Mul", ["conv", g.const(h16(0))])], "conv_out")
    state = [BENCH_CODEC_LAYERS, CODEC_CACHE, width]
    return g.serialise([("lat48", F16, [1, n, 48]), ("mask", F16, [1, 1, rows, rows + CODEC_CACHE]),
                        ("conv", F16, [1, 2, width]), ("k", F16, state), ("v", F16, state)],
                       [("hidden", F16, [1, rows, width]), ("conv_out", F16, [1, 2, width]), ("k_out", F16, state),
                        ("v_out", F16, state)])


def write_bench_codec(out):
    random = np.random.default_rng(2016)
    write_functions(os.path.join(out, "coreml", "CodecDecoder-fp16.mlmodelc"),
                    [("f%d" % n, bench_codec_graph(random, n)) for n in CODEC_SIZES],
                    author="Tirlow bench audio language model")
    weight = (random.standard_normal((2 * CODEC_BINS, CODEC_LATENT), dtype=np.float32) * 0.05).reshape(-1)
    bias = np.zeros((2 * CODEC_BINS,), dtype=np.float32)
    window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(CODEC_N) / CODEC_N)).astype(np.float32)
    write_file(os.path.join(out, "assets", "codec_head.f32.bin"),
               np.concatenate([weight, bias, window]).astype("<f4").tobytes())


def main():
    if sys.argv[1] == "--bench-depth":
        write_bench_depth(sys.argv[2])
        return
    if sys.argv[1] == "--bench-codec":
        write_bench_codec(sys.argv[2])
        return
    out = sys.argv[1]
    corpus = ""
    for name in sorted(sys.argv[2:]):
        with open(name, encoding="utf-8") as f:
            if name.endswith(".h"):
                for line in f:
                    line = line.strip()
                    if line.startswith("//"):
                        corpus += line[2:].strip() + "\n"
            else:
                corpus += f.read() + "\n"
    tokenizer = learned_tokenizer(corpus)
    write(os.path.join(out, "scripted", "tokenizer.json"), text_of(tokenizer))
    for name, doc in CASES.items():
        write(os.path.join(out, "scripted", "tokenizers", name + ".json"), text_of(doc))
    write(os.path.join(out, "scripted", "config.json"), text_of(config()))
    write(os.path.join(out, "scripted", "config-no-topk.json"), text_of(config(topk=False)))
    for name, doc in broken_configs().items():
        write(os.path.join(out, "broken", "config-" + name + ".json"), "{\"hidden_size\": 2048," if doc is None else text_of(doc))
    for name, doc in BROKEN_TOKENIZERS.items():
        write(os.path.join(out, "broken", "tokenizer-" + name + ".json"), text_of(doc))
    write_backbone(out)
    write_encoder(out)
    write_depth(out)
    write_codec(out)
    write_pack(out, tokenizer)
    index = {
        "merges": len(tokenizer["model"]["merges"]),
        "vocab": len(tokenizer["model"]["vocab"]),
        "specials": SPECIALS,
        "plainAdded": PLAIN_ADDED,
        "tokenizerCases": sorted(CASES),
        "brokenConfigs": sorted(broken_configs()),
        "brokenTokenizers": sorted(BROKEN_TOKENIZERS),
    }
    write(os.path.join(out, "lfm3-models.json"), text_of(index))


if __name__ == "__main__":
    main()
