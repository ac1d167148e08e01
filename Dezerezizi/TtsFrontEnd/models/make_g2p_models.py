#!/usr/bin/python3
"""Writes the neural grapheme-to-phoneme model folders of the synthesis front
end, byte for byte the same on every run: fixed tables, seeded weights,
deterministic graph serialisation and sorted metadata.

No trained weights exist. Every profile is a models folder holding "kokoro/"
in the Kokoro layout: "g2p_vocab.json", "G2PEncoder.mlmodelc",
"G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc" and
"MultilingualG2PDecoder.mlmodelc". Every input takes the flexible shapes
[1, n] (encoders), [1, m] and [1, m, m] (decoders).

Layout under OUTPUT_DIR:
  scripted/copy/        The English encoder passes its ids on as its hidden
                        states; at step m the decoder answers the input id at
                        position m as a one-hot row, so a word comes back as
                        its letters' phonemes and decoding ends at the
                        input's end id. The decoder answers the poison id 63
                        (phoneme "!") when "position_ids" is not 2 ... m + 1
                        or "causal_mask" is not the [1, m, m] mask of 0 and
                        -10000. The multilingual copy answers the input bytes,
                        prompt included, then its end id; both masks must be
                        all ones, else it answers "!" at every step.
  scripted/<variant>/   the copy encoders with decoders that answer a fixed
                        script, row by row (still checking their inputs):
                          end-first     the end id at once
                          never-end     letters a to z over and over (64 and
                                        128 steps are reached)
                          specials      letters with 0, bos, unk, eos
                                        (English) and 0, 2, 259, 300, 383
                                        (multilingual) between them
                          equal-logits  every id from 10 (English) or 100
                                        (multilingual) on scores the same
                          not-utf8      the bytes FF "a" (multilingual)
                          cut-character 127 "a" then the two bytes of U+00E9
  broken/<failure>/     one pack per failure: encoder-no-output,
                        decoder-no-logits, logits-rank-2, logits-short,
                        damaged-graph, vocab-key-missing, vocab-id-past-32-bits
  profiles.json         written last: the profiles and the copy vocabulary

The bench profile (seeded random weights, our own widths) is made only when a
benchmark asks for it, never by the build:
  make_g2p_models.py --bench OUTPUT_DIR
writes OUTPUT_DIR/kokoro/: an English encoder and decoder of 3 + 3 layers,
width 256, 4 heads, feed-forward 1024, over 64 grapheme ids and 96 phoneme
ids, and a byte-level pair of 6 + 2 layers, width 384, 6 heads, feed-forward
1024, over 384 ids. Each decoder ends a word after 10 (English) or 12
(byte-level) ids, as a learned length would.

Usage: make_g2p_models.py OUTPUT_DIR | --bench OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
F32 = np.float32
FLOAT, INT32, INT64, BOOL = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64, TensorProto.BOOL

EN_V = 64            # the English copy decoder's output ids
EN_POISON = 63       # phoneme "!"
ML_V = 384           # the byte-level ids: 0 pad, 1 end, 2 reserved, 3 + byte, unused above 258
ML_POISON = ord("!") + 3
SCRIPT_LENGTH = 200  # longer than either step limit
BOS, EOS, UNK = 1, 2, 3

LETTER_PHONEMES = ["\u00e6", "b", "k", "d", "\u025b", "f", "\u0261", "h", "\u026a", "\u02a4", "k", "l", "m",
                   "n", "\u0251", "p", "k", "\u0279", "s", "t", "\u028c", "v", "w", "ks", "j", "z"]


def letter_id(letter):
    return 10 + ord(letter) - ord("a")


def byte_id(text):
    return ord(text) + 3


class Graph:
    def __init__(self, name, seed=0):
        self.name = name
        self.nodes = []
        self.initializers = []
        self.count = 0
        self.rng = np.random.default_rng(seed)

    def fresh(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def const(self, array, dtype):
        name = self.fresh("c")
        self.initializers.append(numpy_helper.from_array(np.asarray(array, dtype=dtype), name))
        return name

    def ints(self, values):
        return self.const(values, np.int64)

    def scalar(self, value, dtype=np.int64):
        return self.const(np.array(value, dtype=dtype), dtype)

    def op(self, kind, inputs, output=None, **attributes):
        output = output or self.fresh(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [output], **attributes))
        return output

    def serialise(self, inputs, outputs):
        def value(entry):
            name, kind, shape = entry
            return helper.make_tensor_value_info(name, kind, shape)
        graph = helper.make_graph(self.nodes, self.name, [value(i) for i in inputs], [value(o) for o in outputs],
                                  self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                                  producer_name="tirlow-g2p-models")
        return model.SerializeToString(deterministic=True)

    # --- helpers over dynamic extents ---

    def extent(self, x, axis):
        """Scalar int64 extent of one axis."""
        return self.op("Gather", [self.op("Shape", [x]), self.scalar(axis)])

    def as_list(self, scalar):
        return self.op("Unsqueeze", [scalar, self.ints([0])])

    def all_true(self, condition):
        """Scalar float 1 when every element holds, else 0."""
        return self.op("ReduceMin", [self.op("Cast", [condition], to=FLOAT)], keepdims=0)

    def one_hot_rows(self, ids, width):
        """ids float [1, m] -> float [1, m, width], 1 at each row's id."""
        columns = self.const(np.arange(width, dtype=F32), F32)
        hit = self.op("Equal", [self.op("Unsqueeze", [ids, self.ints([2])]), columns])
        return self.op("Cast", [hit], to=FLOAT)

    def touch(self, x, value):
        """value + 0 * sum(x): keeps an input the answer does not need in the graph."""
        zero = self.op("Mul", [self.op("ReduceSum", [self.op("Cast", [x], to=FLOAT)], keepdims=0),
                               self.scalar(0.0, F32)])
        return self.op("Add", [value, zero])


# --- Scripted networks ---------------------------------------------------------

def en_encoder(output="encoder_hidden_states"):
    g = Graph("g2p_encoder")
    ids = g.op("Cast", ["input_ids"], to=FLOAT)
    g.op("Unsqueeze", [ids, g.ints([2])], output)
    return g.serialise([("input_ids", INT32, [1, "n"])], [(output, FLOAT, [1, "n", 1])])


def en_inputs_ok(g):
    """Scalar float: position_ids is 2 ... m + 1 and causal_mask the [1, m, m] causal mask."""
    m = g.extent("decoder_input_ids", 1)
    expected_positions = g.op("Range", [g.scalar(2), g.op("Add", [m, g.scalar(2)]), g.scalar(1)])
    positions = g.op("Cast", ["position_ids"], to=INT64)
    positions_ok = g.all_true(g.op("Equal", [positions, g.op("Unsqueeze", [expected_positions, g.ints([0])])]))
    expected_shape = g.op("Concat", [g.ints([1, 1]), g.as_list(m), g.as_list(m)], axis=0)
    positions_shape_ok = g.all_true(g.op("Equal", [g.op("Shape", ["position_ids"]),
                                                   g.op("Slice", [expected_shape, g.ints([1]), g.ints([3])])]))
    rows = g.op("Range", [g.scalar(0), m, g.scalar(1)])
    above = g.op("Greater", [g.op("Unsqueeze", [rows, g.ints([0])]), g.op("Unsqueeze", [rows, g.ints([1])])])
    expected_mask = g.op("Where", [above, g.scalar(-10000.0, F32), g.scalar(0.0, F32)])
    mask_ok = g.all_true(g.op("Equal", ["causal_mask", g.op("Unsqueeze", [expected_mask, g.ints([0])])]))
    mask_shape_ok = g.all_true(g.op("Equal", [g.op("Shape", ["causal_mask"]),
                                              g.op("Slice", [expected_shape, g.ints([1]), g.ints([4])])]))
    ok = g.op("Mul", [g.op("Mul", [positions_ok, positions_shape_ok]), g.op("Mul", [mask_ok, mask_shape_ok])])
    return g.op("Cast", [ok], to=BOOL)


def en_answers(g, script):
    """float [1, m]: the id each row answers."""
    m = g.extent("decoder_input_ids", 1)
    if script is None:
        ids = g.op("Squeeze", ["encoder_hidden_states", g.ints([2])])
        return g.op("Slice", [ids, g.ints([1]), g.op("Add", [g.as_list(m), g.ints([1])]), g.ints([1])])
    table = g.const(np.array([script], dtype=F32), F32)
    return g.touch("encoder_hidden_states", g.op("Slice", [table, g.ints([0]), g.as_list(m), g.ints([1])]))


def en_decoder(script=None, row_scores=None, broken=None):
    """The copy decoder (script None), a script decoder, or one whose every row
    scores row_scores; broken: "no-logits", "rank-2", "short"."""
    g = Graph("g2p_decoder")
    ok = en_inputs_ok(g)
    poison = g.const(np.eye(EN_V, dtype=F32)[EN_POISON][None, None, :], F32)
    if row_scores is not None:
        m = g.extent("decoder_input_ids", 1)
        scores = g.const(np.array(row_scores, dtype=F32)[None, None, :], F32)
        shape = g.op("Concat", [g.ints([1]), g.as_list(m), g.ints([EN_V])], axis=0)
        logits = g.touch("encoder_hidden_states", g.op("Expand", [scores, shape]))
    else:
        logits = g.one_hot_rows(en_answers(g, script), EN_V)
    logits = g.op("Where", [ok, logits, poison])
    logits = g.touch("decoder_input_ids", logits)
    name, shape = "logits", [1, "m", EN_V]
    if broken == "no-logits":
        name = "scores"
    elif broken == "rank-2":
        logits, shape = g.op("Squeeze", [logits, g.ints([0])]), ["m", EN_V]
    elif broken == "short":
        m = g.as_list(g.extent("decoder_input_ids", 1))
        logits, shape = g.op("Slice", [logits, g.ints([1]), m, g.ints([1])]), [1, "k", EN_V]
    g.op("Identity", [logits], name)
    return g.serialise([("decoder_input_ids", INT32, [1, "m"]), ("encoder_hidden_states", FLOAT, [1, "n", 1]),
                        ("position_ids", INT32, [1, "m"]), ("causal_mask", FLOAT, [1, "m", "m"])],
                       [(name, FLOAT, shape)])


def ml_encoder(output="last_hidden_state"):
    g = Graph("multilingual_g2p_encoder")
    mask_ok = g.op("Cast", [g.all_true(g.op("Equal", ["attention_mask", g.const(1, np.int32)]))], to=BOOL)
    ids = g.op("Where", [mask_ok, g.op("Cast", ["input_ids"], to=FLOAT), g.scalar(float(ML_POISON), F32)])
    g.op("Unsqueeze", [ids, g.ints([2])], output)
    return g.serialise([("input_ids", INT32, [1, "n"]), ("attention_mask", INT32, [1, "n"])],
                       [(output, FLOAT, [1, "n", 1])])


def ml_decoder(script=None, row_scores=None, broken=None):
    g = Graph("multilingual_g2p_decoder")
    m = g.extent("decoder_input_ids", 1)
    hidden = g.op("Squeeze", ["encoder_hidden_states", g.ints([2])])
    mask = "encoder_attention_mask"
    mask_ok = g.op("Mul", [g.all_true(g.op("Equal", [mask, g.const(1, np.int32)])),
                           g.all_true(g.op("Equal", [g.op("Shape", [mask]), g.op("Shape", [hidden])]))])
    ok = g.op("Cast", [mask_ok], to=BOOL)
    poison = g.const(np.eye(ML_V, dtype=F32)[ML_POISON][None, None, :], F32)
    if row_scores is not None:
        scores = g.const(np.array(row_scores, dtype=F32)[None, None, :], F32)
        shape = g.op("Concat", [g.ints([1]), g.as_list(m), g.ints([ML_V])], axis=0)
        logits = g.touch(hidden, g.op("Expand", [scores, shape]))
    else:
        if script is None:
            # The input bytes, then the end id.
            source = g.op("Concat", [hidden, g.const([[1.0]], F32)], axis=1)
        else:
            source = g.touch(hidden, g.const(np.array([script], dtype=F32), F32))
        answers = g.op("Slice", [source, g.ints([0]), g.as_list(m), g.ints([1])])
        logits = g.one_hot_rows(answers, ML_V)
    logits = g.op("Where", [ok, logits, poison])
    logits = g.touch("decoder_input_ids", logits)
    name, shape = "logits", [1, "m", ML_V]
    if broken == "no-logits":
        name = "scores"
    elif broken == "rank-2":
        logits, shape = g.op("Squeeze", [logits, g.ints([0])]), ["m", ML_V]
    elif broken == "short":
        logits, shape = g.op("Slice", [logits, g.ints([1]), g.as_list(m), g.ints([1])]), [1, "k", ML_V]
    g.op("Identity", [logits], name)
    return g.serialise([("decoder_input_ids", INT32, [1, "m"]), ("encoder_hidden_states", FLOAT, [1, "n", 1]),
                        ("encoder_attention_mask", INT32, [1, "n"])],
                       [(name, FLOAT, shape)])


# --- Bench networks --------------------------------------------------------------

class BenchGraph(Graph):
    def weight(self, shape, scale):
        return self.const(self.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale), F32)

    def linear(self, x, n_in, n_out):
        y = self.op("MatMul", [x, self.weight((n_in, n_out), 1.0 / np.sqrt(n_in))])
        return self.op("Add", [y, self.weight((n_out,), 0.02)])

    def layer_norm(self, x, width):
        return self.op("LayerNormalization", [x, self.const(np.ones(width), F32), self.const(np.zeros(width), F32)],
                       axis=-1)

    def attention(self, query, memory, width, heads, bias=None):
        """Multi-head attention of query [1, t, w] over memory [1, s, w];
        bias broadcasts to [1, heads, t, s]."""
        head = width // heads

        def split(t, perm):
            return self.op("Transpose", [self.op("Reshape", [t, self.ints([1, -1, heads, head])])], perm=perm)

        q = split(self.linear(query, width, width), [0, 2, 1, 3])
        k = split(self.linear(memory, width, width), [0, 2, 3, 1])
        v = split(self.linear(memory, width, width), [0, 2, 1, 3])
        scores = self.op("Mul", [self.op("MatMul", [q, k]), self.scalar(1 / np.sqrt(head), F32)])
        if bias is not None:
            scores = self.op("Add", [scores, bias])
        context = self.op("MatMul", [self.op("Softmax", [scores], axis=-1), v])
        context = self.op("Reshape", [self.op("Transpose", [context], perm=[0, 2, 1, 3]), self.ints([1, -1, width])])
        return self.linear(context, width, width)

    def feed_forward(self, x, width, inner):
        return self.linear(self.op("Relu", [self.linear(x, width, inner)]), inner, width)

    def embed(self, ids, rows, width):
        return self.op("Gather", [self.weight((rows, width), 1.0), self.op("Cast", [ids], to=INT64)])


MAX_POSITIONS = 160


def bench_encoder(name, vocabulary, width, heads, inner, layers, seed, masked, output):
    g = BenchGraph(name, seed)
    n = g.extent("input_ids", 1)
    x = g.embed("input_ids", vocabulary, width)
    x = g.op("Add", [x, g.embed(g.op("Range", [g.scalar(0), n, g.scalar(1)]), MAX_POSITIONS, width)])
    bias = None
    if masked:
        keep = g.op("Cast", ["attention_mask"], to=FLOAT)
        bias = g.op("Mul", [g.op("Sub", [g.scalar(1.0, F32), keep]), g.scalar(-10000.0, F32)])
        bias = g.op("Unsqueeze", [bias, g.ints([1, 2])])
    for _ in range(layers):
        h = g.layer_norm(x, width)
        x = g.op("Add", [x, g.attention(h, h, width, heads, bias)])
        x = g.op("Add", [x, g.feed_forward(g.layer_norm(x, width), width, inner)])
    g.layer_norm(x, width)
    g.nodes[-1].output[0] = output
    inputs = [("input_ids", INT32, [1, "n"])]
    if masked:
        inputs.append(("attention_mask", INT32, [1, "n"]))
    return g.serialise(inputs, [(output, FLOAT, [1, "n", width])])


def bench_decoder(name, vocabulary, width, heads, inner, layers, seed, english, end_row, end_id):
    g = BenchGraph(name, seed)
    m = g.extent("decoder_input_ids", 1)
    rows = g.op("Range", [g.scalar(0), m, g.scalar(1)])
    x = g.embed("decoder_input_ids", vocabulary, width)
    if english:
        x = g.op("Add", [x, g.embed("position_ids", MAX_POSITIONS + 2, width)])
        self_bias = g.op("Unsqueeze", ["causal_mask", g.ints([1])])
        cross_bias = None
    else:
        x = g.op("Add", [x, g.embed(rows, MAX_POSITIONS, width)])
        above = g.op("Greater", [g.op("Unsqueeze", [rows, g.ints([0])]), g.op("Unsqueeze", [rows, g.ints([1])])])
        self_bias = g.op("Where", [above, g.scalar(-10000.0, F32), g.scalar(0.0, F32)])
        keep = g.op("Cast", ["encoder_attention_mask"], to=FLOAT)
        cross_bias = g.op("Mul", [g.op("Sub", [g.scalar(1.0, F32), keep]), g.scalar(-10000.0, F32)])
        cross_bias = g.op("Unsqueeze", [cross_bias, g.ints([1, 2])])
    memory = "encoder_hidden_states"
    for _ in range(layers):
        h = g.layer_norm(x, width)
        x = g.op("Add", [x, g.attention(h, h, width, heads, self_bias)])
        x = g.op("Add", [x, g.attention(g.layer_norm(x, width), memory, width, heads, cross_bias)])
        x = g.op("Add", [x, g.feed_forward(g.layer_norm(x, width), width, inner)])
    logits = g.op("MatMul", [g.layer_norm(x, width), g.weight((width, vocabulary), 1.0 / np.sqrt(width))])
    # A learned length: the end id loses before end_row and wins there.
    length = np.zeros((MAX_POSITIONS, vocabulary), dtype=F32)
    length[:end_row, end_id] = -10000.0
    length[end_row:, end_id] = 10000.0
    bias = g.op("Gather", [g.const(length, F32), rows])
    g.op("Add", [logits, g.op("Unsqueeze", [bias, g.ints([0])])], "logits")
    if english:
        inputs = [("decoder_input_ids", INT32, [1, "m"]), ("encoder_hidden_states", FLOAT, [1, "n", width]),
                  ("position_ids", INT32, [1, "m"]), ("causal_mask", FLOAT, [1, "m", "m"])]
    else:
        inputs = [("decoder_input_ids", INT32, [1, "m"]), ("encoder_hidden_states", FLOAT, [1, "n", width]),
                  ("encoder_attention_mask", INT32, [1, "n"])]
    return g.serialise(inputs, [("logits", FLOAT, [1, "m", vocabulary])])


# --- Model folders -------------------------------------------------------------

def describe(entries, is_input):
    names = {FLOAT: "float32", INT32: "int32"}
    described = []
    for name, kind, shape in entries:
        constraint = {"dataType": names[kind]}
        if is_input:
            # Named extents are flexible from 1 on; numbers are fixed.
            constraint["shape"] = [1 if isinstance(d, str) else d for d in shape]
            constraint["shapeConstraint"] = {
                "type": "range",
                "sizeRangeForDimension": [{"lowerBound": 1} if isinstance(d, str) else {"lowerBound": d, "upperBound": d}
                                          for d in shape]}
        else:
            constraint["shape"] = []
            constraint["shapeConstraint"] = {"type": "fixed"}
        described.append({"name": name, "multiArrayConstraint": constraint})
    return described


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def graph_signature(graph_bytes):
    import onnx
    model = onnx.load_from_string(graph_bytes)

    def entries(values):
        out = []
        for v in values:
            dims = [d.dim_value if d.HasField("dim_value") else d.dim_param for d in v.type.tensor_type.shape.dim]
            out.append((v.name, v.type.tensor_type.elem_type, dims))
        return out
    return entries(model.graph.input), entries(model.graph.output)


def write_folder(folder, graph, author):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    inputs, outputs = graph_signature(graph)
    write_file(os.path.join(folder, "weights", "main.onnx"), graph)
    metadata = {"formatVersion": 1, "defaultFunctionName": "main",
                "functions": [{"name": "main", "inputs": describe(inputs, True), "outputs": describe(outputs, False),
                               "states": []}],
                "metadata": {"author": author, "shortDescription": "", "versionString": "1",
                             "license": "GPL-3.0-or-later", "creatorDefined": {}}}
    write_file(os.path.join(folder, "coremldata.bin"), json.dumps(metadata, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(folder, "model.mil"),
               "program(1.0)\n{\n    func main = onnx(\"@model_path/weights/main.onnx\");\n}\n")


def copy_vocabulary():
    graphemes = {chr(ord("a") + i): letter_id(chr(ord("a") + i)) for i in range(26)}
    graphemes["\u00e9"] = 36
    phonemes = {"0": "<pad>", "1": "<s>", "2": "</s>", "3": "<unk>", str(EN_POISON): "!", "36": "e\u026a"}
    for i, phoneme in enumerate(LETTER_PHONEMES):
        phonemes[str(10 + i)] = phoneme
    return {"grapheme_to_id": graphemes, "id_to_phoneme": phonemes,
            "bos_token_id": BOS, "eos_token_id": EOS, "unk_token_id": UNK}


def write_vocabulary(kokoro, vocabulary):
    write_file(os.path.join(kokoro, "g2p_vocab.json"),
               json.dumps(vocabulary, sort_keys=True, ensure_ascii=False, indent=1))


def write_pack(folder, en_enc, en_dec, ml_enc, ml_dec, vocabulary, author):
    kokoro = os.path.join(folder, "kokoro")
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_vocabulary(kokoro, vocabulary)
    write_folder(os.path.join(kokoro, "G2PEncoder.mlmodelc"), en_enc, author)
    write_folder(os.path.join(kokoro, "G2PDecoder.mlmodelc"), en_dec, author)
    write_folder(os.path.join(kokoro, "MultilingualG2PEncoder.mlmodelc"), ml_enc, author)
    write_folder(os.path.join(kokoro, "MultilingualG2PDecoder.mlmodelc"), ml_dec, author)


def cycle_letters(count, to_id):
    return [to_id(chr(ord("a") + i % 26)) for i in range(count)]


def scripted(out):
    author = "Tirlow scripted G2P"
    vocabulary = copy_vocabulary()
    root = os.path.join(out, "scripted")
    write_pack(os.path.join(root, "copy"), en_encoder(), en_decoder(), ml_encoder(), ml_decoder(), vocabulary, author)

    def pad(script, fill):
        return script + [fill] * (SCRIPT_LENGTH - len(script))

    variants = {
        "end-first": (pad([EOS], EOS), pad([1], 1)),
        "never-end": (cycle_letters(SCRIPT_LENGTH, letter_id), cycle_letters(SCRIPT_LENGTH, byte_id)),
        "specials": (pad([0, letter_id("a"), BOS, letter_id("b"), UNK, letter_id("c"), 0, EOS], EOS),
                     pad([0, byte_id("h"), 2, byte_id("i"), 259, 300, 383, byte_id("x"), 0, 1], 1)),
        "not-utf8": (pad([EOS], EOS), pad([0xFF + 3, byte_id("a"), 1], 1)),
        "cut-character": (pad([EOS], EOS), pad([byte_id("a")] * 127 + [0xC3 + 3, 0xA9 + 3, 1], 1)),
    }
    for name, (en_script, ml_script) in variants.items():
        write_pack(os.path.join(root, name), en_encoder(), en_decoder(script=en_script), ml_encoder(),
                   ml_decoder(script=ml_script), vocabulary, author)
    en_scores = [-1.0 if v < 10 else 0.0 for v in range(EN_V)]
    ml_scores = [-1.0 if v < 100 else 0.0 for v in range(ML_V)]
    write_pack(os.path.join(root, "equal-logits"), en_encoder(), en_decoder(row_scores=en_scores), ml_encoder(),
               ml_decoder(row_scores=ml_scores), vocabulary, author)
    return ["copy", "equal-logits"] + sorted(variants)


def broken(out):
    author = "Tirlow broken G2P"
    vocabulary = copy_vocabulary()
    root = os.path.join(out, "broken")
    if os.path.exists(root):
        shutil.rmtree(root)
    packs = {
        "encoder-no-output": (en_encoder("hidden_states"), en_decoder(), ml_encoder("hidden_states"), ml_decoder()),
        "decoder-no-logits": (en_encoder(), en_decoder(broken="no-logits"), ml_encoder(),
                              ml_decoder(broken="no-logits")),
        "logits-rank-2": (en_encoder(), en_decoder(broken="rank-2"), ml_encoder(), ml_decoder(broken="rank-2")),
        "logits-short": (en_encoder(), en_decoder(broken="short"), ml_encoder(), ml_decoder(broken="short")),
        "damaged-graph": (en_encoder(), en_decoder(), ml_encoder(), ml_decoder()),
        "vocab-key-missing": (en_encoder(), en_decoder(), ml_encoder(), ml_decoder()),
        "vocab-id-past-32-bits": (en_encoder(), en_decoder(), ml_encoder(), ml_decoder()),
    }
    for name, (en_enc, en_dec, ml_enc, ml_dec) in packs.items():
        write_pack(os.path.join(root, name), en_enc, en_dec, ml_enc, ml_dec, vocabulary, author)
    # Both decoders' graphs cut short: they fail to load, the encoders load.
    for network in ("G2PDecoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"):
        path = os.path.join(root, "damaged-graph", "kokoro", network, "weights", "main.onnx")
        with open(path, "rb") as f:
            data = f.read()
        write_file(path, data[: len(data) // 3])
    missing = dict(vocabulary)
    del missing["id_to_phoneme"]
    write_vocabulary(os.path.join(root, "vocab-key-missing", "kokoro"), missing)
    wide = json.loads(json.dumps(vocabulary))
    wide["grapheme_to_id"]["a"] = 1 << 32
    write_vocabulary(os.path.join(root, "vocab-id-past-32-bits", "kokoro"), wide)
    return sorted(packs)


def bench(out):
    author = "Tirlow bench G2P"
    graphemes = {}
    alphabet = [chr(c) for c in range(ord("a"), ord("z") + 1)] + [chr(c) for c in range(ord("A"), ord("Z") + 1)]
    alphabet += ["'", "-", "\u00e9", "\u00e8", "\u00e0", "\u00e7", "\u00ef", "\u00f4"]
    for i, letter in enumerate(alphabet[:60]):
        graphemes[letter] = 4 + i
    phonemes = {"0": "<pad>", "1": "<s>", "2": "</s>", "3": "<unk>"}
    for i in range(4, 96):
        phonemes[str(i)] = chr(0x250 + i)
    vocabulary = {"grapheme_to_id": graphemes, "id_to_phoneme": phonemes,
                  "bos_token_id": BOS, "eos_token_id": EOS, "unk_token_id": UNK}
    en_enc = bench_encoder("g2p_bench_encoder", 64, 256, 4, 1024, 3, 101, False, "encoder_hidden_states")
    en_dec = bench_decoder("g2p_bench_decoder", 96, 256, 4, 1024, 3, 102, True, 10, EOS)
    ml_enc = bench_encoder("multilingual_g2p_bench_encoder", ML_V, 384, 6, 1024, 6, 103, True, "last_hidden_state")
    ml_dec = bench_decoder("multilingual_g2p_bench_decoder", ML_V, 384, 6, 1024, 2, 104, False, 12, 1)
    write_pack(out, en_enc, en_dec, ml_enc, ml_dec, vocabulary, author)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--bench":
        bench(sys.argv[2])
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    profiles = {"scripted": scripted(out), "broken": broken(out), "copyVocabulary": copy_vocabulary(),
                "englishPoisonId": EN_POISON, "multilingualPoisonId": ML_POISON}
    # Written last: the build takes it as the sign that every profile is there.
    write_file(os.path.join(out, "profiles.json"), json.dumps(profiles, sort_keys=True, ensure_ascii=False, indent=1))


if __name__ == "__main__":
    main()
