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
       make_lfm3_models.py --bench-backbone-2 OUTPUT_DIR   (bench backbone stages of 1 + 1 layers,
                                                          the head, their bare products and config)
       make_lfm3_models.py --bench-backbone-24 OUTPUT_DIR  (the same of 12 + 12 layers)
       make_lfm3_models.py --bench-encoder OUTPUT_DIR  (the bench audio encoder)
       make_lfm3_models.py --bench-pack OUTPUT_DIR TOKENIZER  (a whole pack of the real widths)
"""

import collections
import json
import os
import re
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models",)]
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


def write_functions(folder, functions, states=(), author="Tirlow scripted audio language model", creator=None):
    """A multi-function model folder. functions: (name, graph bytes);
    states: (name, graph input, graph output) that every function keeps
    as a model state instead of an input and an output."""
    write_folder(folder, functions, default=functions[0][0], author=author, creator=creator)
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


def bench_depth_pass(random, never_end=False):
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
    if never_end:
        # The end-of-audio code never wins, so speech runs to its frame limit.
        bias = np.zeros((DEPTH_VOCAB,), dtype=np.float16)
        bias[DEPTH_VOCAB - 1] = -30000
        logits = g.op("Add", [logits, g.const(bias)])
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


# --- Bench backbone ----------------------------------------------------------
#
# Real widths, seeded random weights, made at benchmark time into the build
# tree and never committed. Layers of width 2048, each with a SwiGLU
# feed-forward of 8192: gated short convolutions (2048 -> 3 x 2048, a
# depthwise kernel of 3 over time that carries its last two rows, 2048 ->
# 2048) and, every third layer from the second, grouped-query attention (32
# heads of 64 over 8 key/value heads, rotary tables cos_g/sin_g, a
# key/value cache of 4160 slots written at write_pos and read up to the
# function's span under mask_g). Every product's weights are int8 in blocks
# of 32 along the input with half scales: DequantizeLinear with block_size
# feeding MatMul. The head maps 2048 to 125,040 in 31 chunks of 4096
# columns (the last chunk's missing columns score -30000) and keeps the best
# 64 of each. The "bare" models hold the same products with only sums
# between them: the reference the decode step is timed against.

BENCH_LM_STAGES = {2: (1, 1), 24: (12, 12)}
BENCH_LM_HEADS = 32
BENCH_LM_KV_HEADS = 8
BENCH_LM_FF = 8192
BENCH_LM_BLOCK = 32
BENCH_LM_SPAN = 512
BENCH_LM_FUNCTIONS = [("decode_512", 1, BENCH_LM_SPAN), ("prefill_64", 64, BENCH_LM_SPAN)]
BENCH_LM_TOPK = 64
BENCH_LM_STAGE_NAMES = ["LFM3-A-C4160-int8b32", "LFM3-B-C4160-int8b32"]
BENCH_OPSET = 21
# Products may run on bfloat16 weights where the processor computes them.
BENCH_REDUCED = {"tirlow.computePrecision": "reduced"}
BENCH_AUTHOR = "Tirlow bench audio language model"


def bench_serialise(g, inputs, outputs):
    """g's graph at the operator set that has DequantizeLinear's block_size."""
    from onnx import helper
    value = lambda e: helper.make_tensor_value_info(e[0], e[1], e[2])
    graph = helper.make_graph(g.nodes, g.name, [value(i) for i in inputs], [value(o) for o in outputs],
                              g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", BENCH_OPSET)], ir_version=10,
                              producer_name=g.producer)
    return model.SerializeToString(deterministic=True)


def bench_int8(random, k, n):
    """k x n int8 weights and a half scale per 32 rows of a column, about
    1 / sqrt(k) in all."""
    values = random.integers(-127, 128, size=(k, n), dtype=np.int8)
    scale = (random.random((k // BENCH_LM_BLOCK, n), dtype=np.float32) + 0.5) / (73.0 * np.sqrt(k))
    return values, scale.astype(np.float16)


def bench_is_attention(layer):
    return layer % 3 == 1


def bench_lm_weights(random, layer):
    w = {}
    if bench_is_attention(layer):
        w["q"] = bench_int8(random, HIDDEN, HIDDEN)
        w["k"] = bench_int8(random, HIDDEN, BENCH_LM_KV_HEADS * HEAD_DIM)
        w["v"] = bench_int8(random, HIDDEN, BENCH_LM_KV_HEADS * HEAD_DIM)
        w["o"] = bench_int8(random, HIDDEN, HIDDEN)
    else:
        w["in"] = bench_int8(random, HIDDEN, 3 * HIDDEN)
        w["kernel"] = (random.standard_normal((3, HIDDEN), dtype=np.float32) * 0.5).astype(np.float16)
        w["out"] = bench_int8(random, HIDDEN, HIDDEN)
    w["w1"] = bench_int8(random, HIDDEN, BENCH_LM_FF)
    w["w3"] = bench_int8(random, HIDDEN, BENCH_LM_FF)
    w["w2"] = bench_int8(random, BENCH_LM_FF, HIDDEN)
    return w


def bench_product(g, x, weight):
    values, scale = weight
    w = g.op("DequantizeLinear", [g.const(values), g.const(scale)], axis=0, block_size=BENCH_LM_BLOCK)
    return g.op("MatMul", [x, w])


class BenchNorm:
    def __init__(self, g, width):
        self.g = g
        self.ones = g.const(np.ones((width,), dtype=np.float16))
        self.zeros = g.const(np.zeros((width,), dtype=np.float16))

    def __call__(self, x):
        return self.g.op("LayerNormalization", [x, self.ones, self.zeros], axis=-1)


def bench_silu(g, x):
    return g.op("Mul", [x, g.op("Sigmoid", [x])])


def bench_feed_forward(g, norm, x, w):
    y = norm(x)
    gate = bench_product(g, y, w["w1"])
    hidden = g.op("Mul", [bench_silu(g, gate), bench_product(g, y, w["w3"])])
    return g.op("Add", [x, bench_product(g, hidden, w["w2"])])


def bench_conv_layer(g, norm, x, w, q, layer):
    bcx = bench_product(g, norm(x), w["in"])
    b, c, xx = (g.slice(bcx, i * HIDDEN, (i + 1) * HIDDEN, 2) for i in range(3))
    rows = g.op("Concat", ["conv%d_in" % layer, g.op("Mul", [b, xx])], axis=1)
    g.op("Identity", [g.slice(rows, q, q + 2, 1)], "conv%d_out" % layer)
    taps = [g.op("Mul", [g.slice(rows, i, i + q, 1), g.const(w["kernel"][i])]) for i in range(3)]
    mixed = g.op("Add", [g.op("Add", [taps[0], taps[1]]), taps[2]])
    return g.op("Add", [x, bench_product(g, g.op("Mul", [c, mixed]), w["out"])])


def bench_rotated(g, t, cos, sin):
    half = HEAD_DIM // 2
    turned = g.op("Concat", [g.op("Neg", [g.slice(t, half, HEAD_DIM, 3)]), g.slice(t, 0, half, 3)], axis=3)
    return g.op("Add", [g.op("Mul", [t, cos]), g.op("Mul", [turned, sin])])


def bench_attention_layer(g, norm, x, w, q, span, layer):
    y = norm(x)
    groups = BENCH_LM_HEADS // BENCH_LM_KV_HEADS
    cos = g.op("Reshape", ["cos_g", g.ints([1, q, 1, HEAD_DIM])])
    sin = g.op("Reshape", ["sin_g", g.ints([1, q, 1, HEAD_DIM])])
    queries = g.op("Reshape", [bench_product(g, y, w["q"]), g.ints([1, q, BENCH_LM_HEADS, HEAD_DIM])])
    keys = g.op("Reshape", [bench_product(g, y, w["k"]), g.ints([1, q, BENCH_LM_KV_HEADS, HEAD_DIM])])
    values = g.op("Reshape", [bench_product(g, y, w["v"]), g.ints([q, BENCH_LM_KV_HEADS, HEAD_DIM])])
    queries = bench_rotated(g, queries, cos, sin)
    keys = g.op("Reshape", [bench_rotated(g, keys, cos, sin), g.ints([q, BENCH_LM_KV_HEADS, HEAD_DIM])])
    where = g.op("Add", [g.const(np.arange(q, dtype=np.int64)), g.op("Cast", ["write_pos"], to=TensorProto.INT64)])
    where = g.op("Reshape", [where, g.ints([q, 1])])
    cache_k = g.op("ScatterND", ["k%d_in" % layer, where, keys], "k%d_out" % layer)
    cache_v = g.op("ScatterND", ["v%d_in" % layer, where, values], "v%d_out" % layer)
    seen_k = g.op("Transpose", [g.slice(cache_k, 0, span, 0)], perm=[1, 2, 0])
    seen_v = g.op("Transpose", [g.slice(cache_v, 0, span, 0)], perm=[1, 0, 2])
    grouped = g.op("Reshape", [g.op("Transpose", [queries], perm=[0, 2, 1, 3]),
                               g.ints([BENCH_LM_KV_HEADS, groups * q, HEAD_DIM])])
    scores = g.op("Mul", [g.op("MatMul", [grouped, seen_k]), g.const(h16(1.0 / np.sqrt(HEAD_DIM)))])
    scores = g.op("Add", [g.op("Reshape", [scores, g.ints([BENCH_LM_KV_HEADS, groups, q, span])]), "mask_g"])
    weights = g.op("Reshape", [g.op("Softmax", [scores], axis=-1), g.ints([BENCH_LM_KV_HEADS, groups * q, span])])
    mixed = g.op("Reshape", [g.op("MatMul", [weights, seen_v]), g.ints([BENCH_LM_HEADS, q, HEAD_DIM])])
    mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[1, 0, 2]), g.ints([1, q, HIDDEN])])
    return g.op("Add", [x, bench_product(g, mixed, w["o"])])


def bench_bare_layer(g, x, w):
    """The layer's products, joined by sums only."""
    if "q" in w:
        mixed = bench_product(g, x, w["q"])
        side = g.op("Add", [bench_product(g, x, w["k"]), bench_product(g, x, w["v"])])
        out = bench_product(g, mixed, w["o"])
    else:
        bcx = bench_product(g, x, w["in"])
        thirds = [g.slice(bcx, i * HIDDEN, (i + 1) * HIDDEN, 2) for i in range(3)]
        out = bench_product(g, thirds[0], w["out"])
        side = g.op("Add", thirds[1:])
    hidden = g.op("Add", [bench_product(g, x, w["w1"]), bench_product(g, x, w["w3"])])
    down = bench_product(g, hidden, w["w2"])
    side = g.op("ReduceSum", [side, g.ints([2])], keepdims=1)
    return g.op("Add", [g.op("Add", [x, out]), g.op("Add", [down, side])])


def bench_stage_states(layers, first):
    """(state, input, output, shape) of a stage's layers, in layer order."""
    out = []
    for i in range(layers):
        layer = first + i
        if bench_is_attention(layer):
            for kind in ("k", "v"):
                out.append(("%s%d" % (kind, layer), "%s%d_in" % (kind, layer), "%s%d_out" % (kind, layer),
                            [STATE_ROWS, BENCH_LM_KV_HEADS, HEAD_DIM]))
        else:
            out.append(("conv%d" % layer, "conv%d_in" % layer, "conv%d_out" % layer, [1, 2, HIDDEN]))
    return out


def bench_stage_graph(weights, first, q, span, last, bare=False, steer=None):
    """steer: a hidden row the last stage gives out instead of its own from
    the BENCH_PACK_STEPS-th decode call after a prefill on (a "steps" state
    counts them)."""
    g = Graph("lfm3_bench_stage", producer="tirlow-lfm3-models")
    norm = BenchNorm(g, HIDDEN)
    x = "x"
    for i, w in enumerate(weights):
        if bare:
            x = bench_bare_layer(g, x, w)
        elif "q" in w:
            x = bench_attention_layer(g, norm, x, w, q, span, first + i)
        else:
            x = bench_conv_layer(g, norm, x, w, q, first + i)
        if not bare:
            x = bench_feed_forward(g, norm, x, w)
    h = norm(x) if last and not bare else x
    if steer is not None:
        if q == 1:
            steps = g.op("Add", ["steps_in", g.const(h16([[1]]))], "steps_out")
            late = g.op("Not", [g.op("Less", [steps, g.const(h16([[BENCH_PACK_STEPS]]))])])
            h = g.op("Where", [g.op("Reshape", [late, g.ints([1, 1, 1])]),
                               g.const(steer.astype(np.float16).reshape(1, 1, HIDDEN)), h])
        else:
            g.op("Mul", ["steps_in", g.const(h16([[0]]))], "steps_out")
    g.op("Identity", [h], "h")
    inputs = [("x", F16, [1, q, HIDDEN])]
    outputs = [("h", F16, [1, q, HIDDEN])]
    if not bare:
        if any("q" in w for w in weights):
            inputs += [("cos_g", F16, [1, q, HEAD_DIM]), ("sin_g", F16, [1, q, HEAD_DIM]),
                       ("mask_g", F16, [1, 1, q, span]), ("write_pos", I32, [1])]
        for _, given, taken, shape in bench_stage_states(len(weights), first):
            inputs.append((given, F16, shape))
            outputs.append((taken, F16, shape))
        if steer is not None:
            inputs.append(("steps_in", F16, [1, 1]))
            outputs.append(("steps_out", F16, [1, 1]))
    return bench_serialise(g, inputs, outputs)


def bench_head_chunks():
    return [min(PACK_CHUNK, PACK_VOCAB - c * PACK_CHUNK) for c in range(PACK_TOPK_CHUNKS)]


def bench_head_graph(weights, bare=False):
    g = Graph("lfm3_bench_head", producer="tirlow-lfm3-models")
    chunks = []
    for weight, width in zip(weights, bench_head_chunks()):
        logits = bench_product(g, "h", weight)
        if width < PACK_CHUNK:
            logits = g.op("Pad", [logits, g.ints([0, 0, 0, 0, 0, PACK_CHUNK - width]), g.const(h16(-30000))])
        chunks.append(logits)
    logits = g.op("Concat", chunks, axis=1)
    if bare:
        g.op("Identity", [logits], "logits")
        return bench_serialise(g, [("h", F16, [1, 1, HIDDEN])],
                               [("logits", F16, [1, PACK_TOPK_CHUNKS, PACK_CHUNK])])
    top, index = g.fresh("v"), g.fresh("i")
    g.nodes.append(helper_node("TopK", [logits, g.ints([BENCH_LM_TOPK])], [top, index], axis=2))
    g.op("Identity", [top], "topk_v")
    g.op("Cast", [index], "topk_i", to=I32)
    return bench_serialise(g, [("h", F16, [1, 1, HIDDEN])],
                           [("topk_v", F16, [1, PACK_TOPK_CHUNKS, BENCH_LM_TOPK]),
                            ("topk_i", I32, [1, PACK_TOPK_CHUNKS, BENCH_LM_TOPK])])


def bench_backbone_config():
    doc = config()
    doc["vocab_size"] = PACK_VOCAB
    doc["embedding"]["shape"] = [PACK_VOCAB, HIDDEN]
    doc["stages"] = [{"package": name + ".mlpackage", "functions": [
        {"name": n, "q": q, "span": s, "role": "decode" if q == 1 else "prefill"} for n, q, s in BENCH_LM_FUNCTIONS]}
        for name in BENCH_LM_STAGE_NAMES]
    doc["prefill"] = {"buckets": [64, 1], "pad_first": True}
    doc["topk"] = {"k": BENCH_LM_TOPK, "chunks": PACK_TOPK_CHUNKS, "chunk_size": PACK_CHUNK}
    return doc


def write_bench_backbone(out, layers):
    coreml = os.path.join(out, "coreml")
    first = 0
    for stage, (name, count) in enumerate(zip(BENCH_LM_STAGE_NAMES, BENCH_LM_STAGES[layers])):
        random = np.random.default_rng(2048 + 100 * layers + stage)
        weights = [bench_lm_weights(random, first + i) for i in range(count)]
        last = stage == len(BENCH_LM_STAGE_NAMES) - 1
        states = [(n, i, o) for n, i, o, _ in bench_stage_states(count, first)]
        write_functions(os.path.join(coreml, name + ".mlmodelc"),
                        [(n, bench_stage_graph(weights, first, q, s, last)) for n, q, s in BENCH_LM_FUNCTIONS],
                        states, author=BENCH_AUTHOR, creator=BENCH_REDUCED)
        write_functions(os.path.join(coreml, name + "-bare.mlmodelc"),
                        [(BENCH_LM_FUNCTIONS[0][0], bench_stage_graph(weights, first, 1, BENCH_LM_SPAN, last, True))],
                        author=BENCH_AUTHOR, creator=BENCH_REDUCED)
        del weights
        first += count
    random = np.random.default_rng(125040)
    weights = [bench_int8(random, HIDDEN, width) for width in bench_head_chunks()]
    write_functions(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc"), [("main", bench_head_graph(weights))],
                    author=BENCH_AUTHOR, creator=BENCH_REDUCED)
    write_functions(os.path.join(coreml, "LFM3-Head-int8b32-bare.mlmodelc"),
                    [("main", bench_head_graph(weights, bare=True))], author=BENCH_AUTHOR, creator=BENCH_REDUCED)
    write(os.path.join(out, "assets", "config.json"), text_of(bench_backbone_config()))


# --- Bench audio encoder -----------------------------------------------------
#
# Real widths, seeded random half weights, made at benchmark time: 8x
# subsampling of the 128 mel bands by three 3x3 convolutions of stride 2
# (256 channels; the second and third depthwise, each followed by a
# pointwise one), the first look-back row dropped, 4096 -> 512; then 17
# conformer layers of 512 (two half feed-forwards of 2048, 8 heads over the
# 31 carried rows and the call's own under the mask, a convolution module
# with a depthwise kernel of 9 that carries its last 8 rows); then 512 ->
# 2048. The same weights serve n12, n96 and n375.

BENCH_ENCODER_LAYERS = 17
BENCH_ENCODER_WIDTH = 512
BENCH_ENCODER_HEADS = 8
BENCH_ENCODER_FF = 2048
BENCH_ENCODER_CHANNELS = 256
BENCH_ENCODER_KERNEL = 9
BENCH_ENCODER_FIFO = 31


def bench_half(random, shape, fan_in):
    return (random.standard_normal(shape, dtype=np.float32) / np.sqrt(fan_in)).astype(np.float16)


def bench_encoder_weights(random):
    c, d, f = BENCH_ENCODER_CHANNELS, BENCH_ENCODER_WIDTH, BENCH_ENCODER_FF
    w = {"conv1": bench_half(random, (c, 1, 3, 3), 9), "dw2": bench_half(random, (c, 1, 3, 3), 9),
         "pw2": bench_half(random, (c, c, 1, 1), c), "dw3": bench_half(random, (c, 1, 3, 3), 9),
         "pw3": bench_half(random, (c, c, 1, 1), c), "sub": bench_half(random, (c * 16, d), c * 16), "layers": []}
    for _ in range(BENCH_ENCODER_LAYERS):
        w["layers"].append({
            "ff1": (bench_half(random, (d, f), d), bench_half(random, (f, d), f)),
            "q": bench_half(random, (d, d), d), "k": bench_half(random, (d, d), d), "v": bench_half(random, (d, d), d),
            "o": bench_half(random, (d, d), d), "pw1": bench_half(random, (d, 2 * d), d),
            "dw": bench_half(random, (d, 1, BENCH_ENCODER_KERNEL), BENCH_ENCODER_KERNEL),
            "pw2": bench_half(random, (d, d), d),
            "ff2": (bench_half(random, (d, f), d), bench_half(random, (f, d), f))})
    w["proj"] = bench_half(random, (d, HIDDEN), d)
    return w


def bench_encoder_graph(w, n):
    g = Graph("lfm3_bench_encoder", producer="tirlow-lfm3-models")
    d, heads, fifo, kernel = BENCH_ENCODER_WIDTH, BENCH_ENCODER_HEADS, BENCH_ENCODER_FIFO, BENCH_ENCODER_KERNEL
    head_dim = d // heads
    frames = 8 * n + 8
    c = BENCH_ENCODER_CHANNELS
    conv = lambda x, weight, group=1, stride=2: g.op(
        "Conv", [x, g.const(weight)], group=group, strides=[stride, stride],
        pads=[1, 1, 1, 1] if stride == 2 else [0, 0, 0, 0])
    relu = lambda x: g.op("Relu", [x])
    x = g.op("Reshape", ["mel", g.ints([1, 1, 128, frames])])
    x = g.op("Mul", [relu(conv(x, w["conv1"])), g.op("Reshape", ["m1", g.ints([1, 1, 1, 4 * n + 4])])])
    x = relu(conv(conv(x, w["dw2"], group=c), w["pw2"], stride=1))
    x = g.op("Mul", [x, g.op("Reshape", ["m2", g.ints([1, 1, 1, 2 * n + 2])])])
    x = relu(conv(conv(x, w["dw3"], group=c), w["pw3"], stride=1))
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 3, 1, 2]), g.ints([n + 1, c * 16])])
    x = g.op("MatMul", [g.slice(x, 1, n + 1, 0), g.const(w["sub"])])
    norm = BenchNorm(g, d)
    mask = g.op("Reshape", ["mask", g.ints([1, n, n + fifo])])
    half = g.const(h16(0.5))

    def feed_forward(x, pair):
        y = g.op("MatMul", [bench_silu(g, g.op("MatMul", [norm(x), g.const(pair[0])])), g.const(pair[1])])
        return g.op("Add", [x, g.op("Mul", [y, half])])

    def carried(name, layer, rows):
        return g.op("Reshape", [g.slice(name, layer, layer + 1, 0), g.ints([rows, d])])

    conv_out, k_out, v_out = [], [], []
    for layer, lw in enumerate(w["layers"]):
        x = feed_forward(x, lw["ff1"])
        y = norm(x)
        keys = g.op("Concat", [carried("k", layer, fifo), g.op("MatMul", [y, g.const(lw["k"])])], axis=0)
        values = g.op("Concat", [carried("v", layer, fifo), g.op("MatMul", [y, g.const(lw["v"])])], axis=0)
        k_out.append(g.op("Reshape", [g.slice(keys, n, n + fifo, 0), g.ints([1, fifo, d])]))
        v_out.append(g.op("Reshape", [g.slice(values, n, n + fifo, 0), g.ints([1, fifo, d])]))
        split = lambda t, rows, perm: g.op("Transpose", [g.op("Reshape", [t, g.ints([rows, heads, head_dim])])],
                                           perm=perm)
        queries = split(g.op("MatMul", [y, g.const(lw["q"])]), n, [1, 0, 2])
        scores = g.op("Mul", [g.op("MatMul", [queries, split(keys, n + fifo, [1, 2, 0])]),
                              g.const(h16(1.0 / np.sqrt(head_dim)))])
        weights = g.op("Softmax", [g.op("Add", [scores, mask])], axis=-1)
        mixed = g.op("MatMul", [weights, split(values, n + fifo, [1, 0, 2])])
        mixed = g.op("Reshape", [g.op("Transpose", [mixed], perm=[1, 0, 2]), g.ints([n, d])])
        x = g.op("Add", [x, g.op("MatMul", [mixed, g.const(lw["o"])])])
        gated = g.op("MatMul", [norm(x), g.const(lw["pw1"])])
        gated = g.op("Mul", [g.slice(gated, 0, d, 1), g.op("Sigmoid", [g.slice(gated, d, 2 * d, 1)])])
        rows = g.op("Concat", [carried("conv", layer, kernel - 1), gated], axis=0)
        conv_out.append(g.op("Reshape", [g.slice(rows, n, n + kernel - 1, 0), g.ints([1, kernel - 1, d])]))
        mixed = g.op("Conv", [g.op("Reshape", [g.op("Transpose", [rows], perm=[1, 0]), g.ints([1, d, n + kernel - 1])]),
                              g.const(lw["dw"])], group=d)
        mixed = g.op("Transpose", [g.op("Reshape", [mixed, g.ints([d, n])])], perm=[1, 0])
        x = g.op("Add", [x, g.op("MatMul", [bench_silu(g, norm(mixed)), g.const(lw["pw2"])])])
        x = norm(feed_forward(x, lw["ff2"]))
    g.op("Reshape", [g.op("MatMul", [x, g.const(w["proj"])]), g.ints([1, n, HIDDEN])], "emb")
    g.op("Concat", conv_out, "conv_out", axis=0)
    g.op("Concat", k_out, "k_out", axis=0)
    g.op("Concat", v_out, "v_out", axis=0)
    conv_shape = [BENCH_ENCODER_LAYERS, kernel - 1, d]
    kv_shape = [BENCH_ENCODER_LAYERS, fifo, d]
    return bench_serialise(g, [("mel", F16, [1, 128, frames]), ("m1", F16, [1, 4 * n + 4]),
                               ("m2", F16, [1, 2 * n + 2]), ("mask", F16, [1, 1, n, n + fifo]),
                               ("conv", F16, conv_shape), ("k", F16, kv_shape), ("v", F16, kv_shape)],
                           [("emb", F16, [1, n, HIDDEN]), ("conv_out", F16, conv_shape), ("k_out", F16, kv_shape),
                            ("v_out", F16, kv_shape)])


def write_bench_encoder(out):
    weights = bench_encoder_weights(np.random.default_rng(512))
    write_functions(os.path.join(out, "coreml", "AudioEncoder-fp16.mlmodelc"),
                    [("n%d" % n, bench_encoder_graph(weights, n)) for n in ENCODER_SIZES], author=BENCH_AUTHOR)


# --- Bench pack --------------------------------------------------------------
#
# A whole pack of the real widths, laid out as the tone-script pack, made at
# benchmark time: the 24-layer backbone's weights (as --bench-backbone-24)
# with one decode and one 13-position function per stage, both of span 1024
# (each function holds its own copy of the weights once loaded, so a run
# holds at most two), the head, the bench encoder, depth decoder (whose
# end-of-audio code never wins) and codec, the tone-script pack's
# tokenizer, and tables of their real sizes (random rows where they are
# read, sparse elsewhere). The last stage gives out a hidden row that the
# head scores highest at 125014 from the 80th decode call after a prefill
# on, so a transcription ends after 80 tokens.

BENCH_PACK_FUNCTIONS = [("decode", 1, 1024), ("prefill_13", 13, 1024)]
BENCH_PACK_STEPS = 80
BENCH_PACK_END = 125014


def bench_head_column(weights, token):
    """The head's dequantized weights of one token, float32."""
    values, scale = weights[token // PACK_CHUNK]
    column = token % PACK_CHUNK
    return values[:, column].astype(np.float32) * np.repeat(scale[:, column].astype(np.float32), BENCH_LM_BLOCK)


def bench_pack_config():
    doc = bench_backbone_config()
    doc["stages"] = [{"package": name + ".mlpackage", "functions": [
        {"name": n, "q": q, "span": s, "role": "decode" if q == 1 else "prefill"} for n, q, s in BENCH_PACK_FUNCTIONS]}
        for name in BENCH_LM_STAGE_NAMES]
    doc["prefill"] = {"buckets": [13, 1], "pad_first": True}
    return doc


def random_halves(random, count, deviation):
    return (random.standard_normal(count, dtype=np.float32) * deviation).astype("<f2").tobytes()


def write_bench_pack(out, tokenizer_path):
    coreml = os.path.join(out, "coreml")
    random = np.random.default_rng(125040)
    head = [bench_int8(random, HIDDEN, width) for width in bench_head_chunks()]
    column = bench_head_column(head, BENCH_PACK_END)
    # Its own logit about 20; any other's about 20 / sqrt(2048) per unit.
    steer = column * (20.0 / float(np.dot(column, column)))
    write_functions(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc"), [("main", bench_head_graph(head))],
                    author=BENCH_AUTHOR, creator=BENCH_REDUCED)
    del head
    first = 0
    for stage, (name, count) in enumerate(zip(BENCH_LM_STAGE_NAMES, BENCH_LM_STAGES[24])):
        random = np.random.default_rng(2048 + 100 * 24 + stage)
        weights = [bench_lm_weights(random, first + i) for i in range(count)]
        last = stage == len(BENCH_LM_STAGE_NAMES) - 1
        states = [(n, i, o) for n, i, o, _ in bench_stage_states(count, first)]
        if last:
            states.append(("steps", "steps_in", "steps_out"))
        write_functions(os.path.join(coreml, name + ".mlmodelc"),
                        [(n, bench_stage_graph(weights, first, q, s, last, steer=steer if last else None))
                         for n, q, s in BENCH_PACK_FUNCTIONS], states, author=BENCH_AUTHOR, creator=BENCH_REDUCED)
        del weights
        first += count
    write_bench_encoder(out)
    random = np.random.default_rng(2017)
    write_functions(os.path.join(coreml, "DepthDecoder-fp16.mlmodelc"),
                    [("depth_in", bench_depth_in(random)), ("depth_pass", bench_depth_pass(random, never_end=True))],
                    author=BENCH_AUTHOR)
    write_bench_codec(out)
    assets = os.path.join(out, "assets")
    with open(tokenizer_path, encoding="utf-8") as f:
        tokenizer = json.load(f)
    write(os.path.join(assets, "tokenizer.json"), text_of(tokenizer))
    random = np.random.default_rng(4)
    ids = sorted(set(tokenizer["model"]["vocab"].values()) | {t["id"] for t in tokenizer["added_tokens"]} |
                 set(range(PACK_VOCAB - 256, PACK_VOCAB)))
    rows = [(i * HIDDEN * 2, random_halves(random, HIDDEN, 1.0)) for i in ids if i < PACK_VOCAB]
    sparse_file(os.path.join(assets, "embed_tokens.f16.bin"), PACK_VOCAB * HIDDEN * 2, rows)
    sparse_file(os.path.join(assets, "depth_tables.f16.bin"), 49571840,
                [(0, random_halves(random, 49571840 // 2, 0.3))])
    sparse_file(os.path.join(assets, "codebook_embedding.f16.bin"), 99139584,
                [(0, random_halves(random, 99139584 // 2, 0.3))])
    # Written last: the pack is whole once it is there.
    write(os.path.join(assets, "config.json"), text_of(bench_pack_config()))


def main():
    if sys.argv[1] == "--bench-depth":
        write_bench_depth(sys.argv[2])
        return
    if sys.argv[1] == "--bench-codec":
        write_bench_codec(sys.argv[2])
        return
    if sys.argv[1] in ("--bench-backbone-2", "--bench-backbone-24"):
        write_bench_backbone(sys.argv[2], int(sys.argv[1].rsplit("-", 1)[1]))
        return
    if sys.argv[1] == "--bench-encoder":
        write_bench_encoder(sys.argv[2])
        return
    if sys.argv[1] == "--bench-pack":
        write_bench_pack(sys.argv[2], sys.argv[3])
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
