#!/usr/bin/python3
"""Writes the g2pW polyphone model folders of the Mandarin front end, byte for
byte the same on every run. Each folder holds "g2pw.mlmodelc", "vocab.txt"
and "POLYPHONIC_CHARS.txt".

No trained weights exist. Layout under OUTPUT_DIR:
  scripted/            the four specials and the characters of the scripted
                       dictionary ("pinyin_single.bin" of DICT_DIR); a
                       catalog of eight polyphones, tone marks and digits
                       mixed in its labels. Each class scores from a table
                       keyed by the token at "position_ids" in "input_ids"
                       plus one keyed by the token after it, times
                       "phoneme_mask": a wrong position, id or mask shows.
  scripted-float16/    the same with "probs" described as float16,
  scripted-float64/    and as float64.
  probe/               "probs" starts with "char_ids", "position_ids" and the
                       sum of "attention_mask"; zeros after them.
  no-char-ids/         signature variants: no input "char_ids";
  probs-100/           "probs" of 100 classes for a 99-label catalog;
  unpinned-ids/        token inputs of any length [1, n];
  no-probs/            the output is named "scores".
  broken/damaged-graph/, broken/no-cls/, broken/bad-catalog/
                       a graph file that is no graph, a "vocab.txt" without
                       "[CLS]", a catalog line without a label.
  profiles.json        written last.

The bench folder (BERT-base widths: 12 layers of 768, 12 heads, feed-forward
3,072, 21,128 tokens, sequence length 128, 900 classes, seeded weights) is
made only when a benchmark asks for it:
  make_polyphone_models.py --bench OUTPUT_DIR

Usage: make_polyphone_models.py DICT_DIR OUTPUT_DIR | --bench OUTPUT_DIR
"""

import json
import os
import shutil
import struct
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("TtsFrontEnd/models",)]
from make_g2p_models import BenchGraph, Graph, write_file, write_folder  # noqa: E402

F32 = np.float32
FLOAT, INT32, INT64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]"]
SCRIPTED_LENGTH = 32

# Character, its labels in file order, the label the model leans to, and
# (next character, label) contexts that win.
POLYPHONES = [
    ("了", ["ㄌㄜ˙", "ㄌㄧㄠ3"], "ㄌㄜ˙", [("不", "ㄌㄧㄠ3")]),
    ("行", ["ㄒㄧㄥˊ", "ㄏㄤ2"], "ㄒㄧㄥˊ", [("长", "ㄏㄤ2"), ("业", "ㄏㄤ2")]),
    ("得", ["ㄉㄜ2", "ㄉㄜ˙", "ㄉㄞ3"], "ㄉㄜ˙", [("到", "ㄉㄜ2"), ("去", "ㄉㄞ3")]),
    ("长", ["ㄔㄤˊ", "ㄓㄤ3"], "ㄔㄤˊ", [("得", "ㄓㄤ3")]),
    ("重", ["ㄓㄨㄥ4", "ㄔㄨㄥˊ"], "ㄓㄨㄥ4", [("来", "ㄔㄨㄥˊ")]),
    ("还", ["ㄏㄞ2", "ㄏㄨㄢˊ"], "ㄏㄞ2", [("钱", "ㄏㄨㄢˊ")]),
    ("都", ["ㄉㄡ", "ㄉㄨ1"], "ㄉㄡ", [("市", "ㄉㄨ1")]),
    ("为", ["ㄨㄟ4", "ㄨㄟˊ"], "ㄨㄟ4", [("主", "ㄨㄟˊ")]),
]


def dictionary_characters(dict_dir):
    """The characters of "pinyin_single.bin", in code point order."""
    with open(os.path.join(dict_dir, "pinyin_single.bin"), "rb") as f:
        data = f.read()
    chars, at = set(), 0
    while at < len(data):
        code, n = struct.unpack_from("<IB", data, at)
        at += 5
        for _ in range(n):
            at += 1 + data[at]
        chars.add(chr(code))
    return sorted(chars)


def catalog_text(entries):
    return "".join("%s\t%s\n" % (char, label) for char, label in entries)


def catalog_labels(entries):
    return sorted({label for _, label in entries})


def describe(entries, is_input):
    names = {FLOAT: "float32", INT32: "int32"}
    described = []
    for name, kind, shape, dtype in entries:
        constraint = {"dataType": dtype or names[kind], "shape": [1 if isinstance(d, str) else d for d in shape]}
        if any(isinstance(d, str) for d in shape):
            constraint["shapeConstraint"] = {
                "type": "range",
                "sizeRangeForDimension": [{"lowerBound": 1} if isinstance(d, str) else {"lowerBound": d, "upperBound": d}
                                          for d in shape]}
        else:
            constraint["shapeConstraint"] = {"type": "fixed"}
        described.append({"name": name, "multiArrayConstraint": constraint})
    return described


def write_model(folder, graph, inputs, outputs, author):
    """The model folder of make_g2p_models, with these descriptions: inputs
    and outputs as (name, kind, shape, described type or None), outputs with
    their shapes pinned."""
    write_folder(folder, graph, author)
    path = os.path.join(folder, "coremldata.bin")
    with open(path, "rb") as f:
        metadata = json.loads(f.read())
    metadata["functions"][0]["inputs"] = describe(inputs, True)
    metadata["functions"][0]["outputs"] = describe(outputs, False)
    write_file(path, json.dumps(metadata, sort_keys=True, separators=(",", ":")))


def token_inputs(length, classes, char_ids=True):
    entries = [("input_ids", INT32, [1, length], None), ("attention_mask", INT32, [1, length], None),
               ("token_type_ids", INT32, [1, length], None), ("phoneme_mask", FLOAT, [1, classes], None)]
    if char_ids:
        entries.append(("char_ids", INT32, [1], None))
    entries.append(("position_ids", INT32, [1], None))
    return entries


def keep(g, names):
    """0 * the sum of each named input, so the graph reads them all."""
    total = None
    for name in names:
        s = g.op("ReduceSum", [g.op("Cast", [name], to=FLOAT)], keepdims=0)
        total = s if total is None else g.op("Add", [total, s])
    return g.op("Mul", [total, g.scalar(0.0, F32)])


def token_at(g, offset):
    """The id at position_ids + offset of input_ids, int64 [1]."""
    position = g.op("Add", [g.op("Cast", ["position_ids"], to=INT64), g.ints([offset])])
    row = g.op("Reshape", [g.op("Cast", ["input_ids"], to=INT64), g.ints([-1])])
    return g.op("Gather", [row, position], axis=0)


def table_graph(here, after, classes, char_ids=True, output="probs", out_classes=None):
    g = Graph("g2pw_scripted")
    scores = g.op("Add", [g.op("Gather", [g.const(here, F32), token_at(g, 0)], axis=0),
                          g.op("Gather", [g.const(after, F32), token_at(g, 1)], axis=0)])
    scores = g.op("Mul", [scores, "phoneme_mask"])
    if out_classes is not None and out_classes != classes:
        scores = g.op("Pad", [scores, g.ints([0, 0, 0, out_classes - classes])])
    names = ["attention_mask", "token_type_ids"] + (["char_ids"] if char_ids else [])
    probs = g.op("Add", [scores, keep(g, names)], output=output)
    return g, probs


def scripted_tables(vocab, labels):
    index = {token: i for i, token in enumerate(vocab)}
    here = np.zeros((len(vocab), len(labels)), dtype=F32)
    after = np.zeros((len(vocab), len(labels)), dtype=F32)
    for char, char_labels, leaning, contexts in POLYPHONES:
        for label in char_labels:
            here[index[char], labels.index(label)] = 1.0
        here[index[char], labels.index(leaning)] += 0.5
        for next_char, label in contexts:
            after[index[next_char], labels.index(label)] += 4.0
    return here, after


def write_assets(folder, vocab, catalog):
    write_file(os.path.join(folder, "vocab.txt"), "".join(token + "\n" for token in vocab))
    write_file(os.path.join(folder, "POLYPHONIC_CHARS.txt"), catalog)


def scripted(dict_dir, out):
    chars = dictionary_characters(dict_dir)
    vocab = SPECIALS + chars
    entries = [(char, label) for char, char_labels, _, _ in POLYPHONES for label in char_labels]
    labels = catalog_labels(entries)
    classes = len(labels)
    here, after = scripted_tables(vocab, labels)
    catalog = catalog_text(entries)
    profiles = {}

    def folder(name, inputs, outputs, graph, assets=(vocab, catalog)):
        path = os.path.join(out, name)
        write_model(os.path.join(path, "g2pw.mlmodelc"), graph, inputs, outputs, "tirlow-polyphone-models")
        write_assets(path, *assets)
        profiles[name] = {"catalogLabels": len(catalog_labels([tuple(line.split("\t")) for line in
                                                                  assets[1].splitlines()]))}

    for name, dtype in (("scripted", None), ("scripted-float16", "float16"), ("scripted-float64", "float64")):
        g, probs = table_graph(here, after, classes)
        graph = g.serialise([(n, k, s) for n, k, s, _ in token_inputs(SCRIPTED_LENGTH, classes)],
                            [(probs, FLOAT, [1, classes])])
        folder(name, token_inputs(SCRIPTED_LENGTH, classes), [("probs", FLOAT, [1, classes], dtype)], graph)

    # probe: char_ids, position_ids, sum(attention_mask), then zeros.
    g = Graph("g2pw_probe")
    firsts = [g.op("Cast", [g.op("Reshape", [name, g.ints([1, 1])])], to=FLOAT) for name in ("char_ids", "position_ids")]
    mask_sum = g.op("Reshape", [g.op("ReduceSum", [g.op("Cast", ["attention_mask"], to=FLOAT)], keepdims=0),
                                g.ints([1, 1])])
    rest = g.op("Mul", [g.op("Slice", ["phoneme_mask", g.ints([3]), g.ints([classes]), g.ints([1])]),
                        g.scalar(0.0, F32)])
    probs = g.op("Concat", firsts + [mask_sum, rest], axis=1)
    probs = g.op("Add", [probs, keep(g, ["input_ids", "token_type_ids"])], output="probs")
    inputs = token_inputs(SCRIPTED_LENGTH, classes)
    folder("probe", inputs, [("probs", FLOAT, [1, classes], None)],
           g.serialise([(n, k, s) for n, k, s, _ in inputs], [(probs, FLOAT, [1, classes])]))

    # Signature variants.
    inputs = token_inputs(SCRIPTED_LENGTH, classes, char_ids=False)
    g, probs = table_graph(here, after, classes, char_ids=False)
    folder("no-char-ids", inputs, [("probs", FLOAT, [1, classes], None)],
           g.serialise([(n, k, s) for n, k, s, _ in inputs], [(probs, FLOAT, [1, classes])]))

    wide_entries = [(vocab[4 + i // 3], "ㄅ%d" % i) for i in range(99)]
    wide_labels = catalog_labels(wide_entries)
    wide_here = np.zeros((len(vocab), 99), dtype=F32)
    inputs = token_inputs(SCRIPTED_LENGTH, 99)
    g, probs = table_graph(wide_here, wide_here, 99, out_classes=100)
    folder("probs-100", inputs, [("probs", FLOAT, [1, 100], None)],
           g.serialise([(n, k, s) for n, k, s, _ in inputs], [(probs, FLOAT, [1, 100])]),
           (vocab, catalog_text(wide_entries)))
    assert len(wide_labels) == 99

    inputs = token_inputs("n", classes)
    g, probs = table_graph(here, after, classes)
    folder("unpinned-ids", inputs, [("probs", FLOAT, [1, classes], None)],
           g.serialise([(n, k, s) for n, k, s, _ in inputs], [(probs, FLOAT, [1, classes])]))

    inputs = token_inputs(SCRIPTED_LENGTH, classes)
    g, scores = table_graph(here, after, classes, output="scores")
    folder("no-probs", inputs, [("scores", FLOAT, [1, classes], None)],
           g.serialise([(n, k, s) for n, k, s, _ in inputs], [(scores, FLOAT, [1, classes])]))

    # Broken folders: each a copy of scripted with one fault.
    for name in ("damaged-graph", "no-cls", "bad-catalog"):
        path = os.path.join(out, "broken", name)
        if os.path.exists(path):
            shutil.rmtree(path)
        shutil.copytree(os.path.join(out, "scripted"), path)
    write_file(os.path.join(out, "broken", "damaged-graph", "g2pw.mlmodelc", "weights", "main.onnx"),
               b"\x08\x08\x12\xffnot a graph")
    write_file(os.path.join(out, "broken", "no-cls", "vocab.txt"),
               "".join(token + "\n" for token in vocab if token != "[CLS]"))
    write_file(os.path.join(out, "broken", "bad-catalog", "POLYPHONIC_CHARS.txt"), catalog + "行\n")

    write_file(os.path.join(out, "profiles.json"),
               json.dumps({"labels": labels, "maxLength": SCRIPTED_LENGTH, "profiles": profiles}, sort_keys=True,
                          ensure_ascii=False, indent=1) + "\n")


BENCH_VOCAB, BENCH_LENGTH, BENCH_CLASSES = 21128, 128, 900
BENCH_WIDTH, BENCH_HEADS, BENCH_INNER, BENCH_LAYERS = 768, 12, 3072, 12
BENCH_POLYPHONES = 300


def bench(out):
    vocab = SPECIALS + [chr(0x4E00 + i) for i in range(BENCH_VOCAB - len(SPECIALS))]
    entries = [(vocab[4 + i // 3], "L%03d" % i) for i in range(BENCH_CLASSES)]
    g = BenchGraph("g2pw_bench", seed=83)
    w = BENCH_WIDTH
    x = g.op("Add", [g.embed("input_ids", BENCH_VOCAB, w),
                     g.op("Unsqueeze", [g.weight((BENCH_LENGTH, w), 0.02), g.ints([0])])])
    x = g.op("Add", [x, g.embed("token_type_ids", 2, w)])
    x = g.layer_norm(x, w)
    keep_mask = g.op("Cast", ["attention_mask"], to=FLOAT)
    bias = g.op("Mul", [g.op("Sub", [g.scalar(1.0, F32), keep_mask]), g.scalar(-10000.0, F32)])
    bias = g.op("Reshape", [bias, g.ints([1, 1, 1, BENCH_LENGTH])])
    for _ in range(BENCH_LAYERS):
        x = g.layer_norm(g.op("Add", [x, g.attention(x, x, w, BENCH_HEADS, bias)]), w)
        x = g.layer_norm(g.op("Add", [x, g.feed_forward(x, w, BENCH_INNER)]), w)
    hidden = g.op("Gather", [x, g.op("Cast", ["position_ids"], to=INT64)], axis=1)
    hidden = g.op("Add", [hidden, g.embed("char_ids", BENCH_POLYPHONES, w)])
    logits = g.op("Reshape", [g.linear(hidden, w, BENCH_CLASSES), g.ints([1, BENCH_CLASSES])])
    probs = g.op("Mul", [g.op("Softmax", [logits], axis=-1), "phoneme_mask"], output="probs")
    inputs = token_inputs(BENCH_LENGTH, BENCH_CLASSES)
    graph = g.serialise([(n, k, s) for n, k, s, _ in inputs], [(probs, FLOAT, [1, BENCH_CLASSES])])
    write_model(os.path.join(out, "g2pw.mlmodelc"), graph, inputs, [("probs", FLOAT, [1, BENCH_CLASSES], None)],
                "tirlow-polyphone-models bench")
    write_assets(out, vocab, catalog_text(entries))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench(sys.argv[2])
        return
    if len(sys.argv) != 3:
        sys.exit("usage: make_polyphone_models.py DICT_DIR OUTPUT_DIR | --bench OUTPUT_DIR")
    scripted(sys.argv[1], sys.argv[2])


if __name__ == "__main__":
    main()
