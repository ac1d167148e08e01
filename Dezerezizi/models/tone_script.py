#!/usr/bin/python3
"""The tone script the scripted speech models share, and the pieces that
write their model folders.

No trained weights exist. A scripted model hears a tone script: every
encoder frame (1280 samples, 80 ms) is quiet or holds one tone of the symbol
table below, at the centre frequency of one mel band. The front end is the
package's default log-mel as a graph; a band above THRESHOLD holds a tone.
A symbol stands for the tokens of the script table (v3_script), so one
script reads as the same words through every recogniser made from it.

Imported by make_asr_models.py and the other generators beside it.
"""

import json
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
F32 = np.float32

SAMPLE_RATE = 16000
N_FFT = 512
WIN = 400
HOP = 160
N_MELS = 128
WINDOW_SAMPLES = 240000
MEL_FRAMES = 1501          # centre padding: (240000 + 512 - 400) / 160 + 1
ENCODER_FRAMES = 188       # ceil(1501 / 8)
LOG_FLOOR = F32(2.0 ** -24)
QUIET = float(np.log(LOG_FLOOR))   # the log value of silence
THRESHOLD = -8.0           # a band above this holds a tone
SYMBOLS = 24               # symbols 1 ... 24; channel 0 is quiet
CHANNELS = SYMBOLS + 1
TOP_K = 4

# --- The log-mel front end ---------------------------------------------------

def hann_window(length):
    n = np.arange(length, dtype=F32)
    return ((F32(1) - np.cos(n * F32(6.283185) / F32(length - 1))) * F32(0.5)).astype(F32)


def hz_to_mel(hz):
    hz = F32(hz)
    if hz >= F32(1000):
        return F32(F32(15.000001) + np.log(hz / F32(1000)) / F32(0.068751775))
    return F32(hz / F32(66.666664))


def mel_to_hz(mel):
    mel = F32(mel)
    if mel >= F32(15.000001):
        return F32(F32(1000) * np.exp((mel - F32(15.000001)) * F32(0.068751775)))
    return F32(F32(66.666664) * mel)


def mel_points(n_mels=N_MELS):
    lo, hi = hz_to_mel(0), hz_to_mel(SAMPLE_RATE * 0.5)
    return [mel_to_hz(F32(lo + (hi - lo) * F32(i) / F32(n_mels + 1))) for i in range(n_mels + 2)]


def filterbank(n_mels=N_MELS):
    hz = mel_points(n_mels)
    bins = N_FFT // 2 + 1
    freqs = [F32(F32(SAMPLE_RATE) * F32(j) / F32(N_FFT)) for j in range(bins)]
    bank = np.zeros((n_mels, bins), dtype=F32)
    for i in range(n_mels):
        left, centre, right = hz[i], hz[i + 1], hz[i + 2]
        scale = F32(F32(2) / (right - left))
        for j, f in enumerate(freqs):
            if left <= f < centre:
                bank[i, j] = F32(scale * (f - left) / (centre - left))
            elif centre <= f <= right:
                bank[i, j] = F32(scale * (right - f) / (right - centre))
    return bank


def dft_kernels():
    """[514, 1, 400]: the windowed cosine and sine rows of a 512-point DFT
    whose window sits centred in the frame (offset 56)."""
    window = hann_window(WIN).astype(np.float64)
    n = np.arange(WIN, dtype=np.float64) + (N_FFT - WIN) // 2
    k = np.arange(N_FFT // 2 + 1, dtype=np.float64)[:, None]
    angle = 2 * np.pi * k * n[None, :] / N_FFT
    rows = np.concatenate([np.cos(angle) * window, -np.sin(angle) * window], axis=0)
    return rows.astype(F32)[:, None, :]


SYMBOL_BANDS = [8 + 4 * i for i in range(SYMBOLS)]


def symbol_frequencies():
    hz = mel_points()
    return [float(hz[b + 1]) for b in SYMBOL_BANDS]


# --- Graphs ------------------------------------------------------------------

class Graph:
    def __init__(self, name, producer="tirlow-asr-models"):
        self.name = name
        self.producer = producer
        self.nodes = []
        self.initializers = []
        self.count = 0

    def fresh(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def const(self, array, dtype=None):
        array = np.asarray(array, dtype=dtype) if dtype is not None else np.asarray(array)
        name = self.fresh("c")
        self.initializers.append(numpy_helper.from_array(array, name))
        return name

    def ints(self, values):
        return self.const(np.array(values, dtype=np.int64))

    def op(self, kind, inputs, output=None, **attributes):
        output = output or self.fresh(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [output], **attributes))
        return output

    def slice(self, x, start, end, axis):
        return self.op("Slice", [x, self.ints([start]), self.ints([end]), self.ints([axis])])

    def serialise(self, inputs, outputs, consume=False):
        """The model's bytes. With `consume` the weights move into the model
        one by one rather than being copied whole (a large graph is then held
        twice at most: as the model and as its bytes) and the result carries
        its features (Described)."""
        def value(entry):
            name, kind, shape = entry
            return helper.make_tensor_value_info(name, kind, shape)
        graph = helper.make_graph(self.nodes, self.name, [value(i) for i in inputs], [value(o) for o in outputs],
                                  [] if consume else self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                                  producer_name=self.producer)
        if consume:
            del graph
            self.initializers.reverse()
            while self.initializers:
                model.graph.initializer.add().CopyFrom(self.initializers.pop())
            data = model.SerializeToString(deterministic=True)
            del model
            return Described(data, inputs, outputs)
        return model.SerializeToString(deterministic=True)


FLOAT, INT32 = TensorProto.FLOAT, TensorProto.INT32


def int_div(g, x_int, add, divide, output=None):
    """(x + add) / divide for non-negative int32 values, truncating."""
    f = g.op("Cast", [x_int], to=FLOAT)
    f = g.op("Add", [f, g.const(np.array(add, dtype=F32))])
    f = g.op("Div", [f, g.const(np.array(divide, dtype=F32))])
    return g.op("Cast", [f], output, to=INT32)


def mel_nodes(g, audio, audio_length, gate_on_full_length=False, normalize=False):
    """audio [1, 240000], audio_length [1] int32 -> mel [1, 128, 1501] with
    frames from mel_length on set to 0, and mel_length [1] int32. With
    `normalize` each band is brought to mean 0 and standard deviation 1 over
    the valid frames (as the trained recognisers' front ends do)."""
    previous = g.op("Pad", [audio, g.ints([0, 1, 0, 0])])
    previous = g.slice(previous, 0, WINDOW_SAMPLES, 1)
    emphasised = g.op("Sub", [audio, g.op("Mul", [previous, g.const(np.array(0.97, dtype=F32))])])
    padded = g.op("Pad", [emphasised, g.ints([0, N_FFT // 2, 0, N_FFT // 2])])
    padded = g.slice(padded, (N_FFT - WIN) // 2, WINDOW_SAMPLES + N_FFT, 1)
    signal = g.op("Reshape", [padded, g.ints([1, 1, -1])])
    spectra = g.op("Conv", [signal, g.const(dft_kernels())], kernel_shape=[WIN], strides=[HOP])
    bins = N_FFT // 2 + 1
    real = g.slice(spectra, 0, bins, 1)
    imag = g.slice(spectra, bins, 2 * bins, 1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    energies = g.op("MatMul", [g.const(filterbank()), power])
    logmel = g.op("Log", [g.op("Add", [energies, g.const(np.array(LOG_FLOOR, dtype=F32))])])
    mel_length = int_div(g, audio_length, N_FFT - WIN, HOP)
    mel_length = g.op("Add", [mel_length, g.const(np.array([1], dtype=np.int32))])
    mel_length = g.op("Min", [mel_length, g.const(np.array([MEL_FRAMES], dtype=np.int32))])
    frames = g.const(np.arange(MEL_FRAMES, dtype=np.int32))
    valid = g.op("Less", [frames, mel_length])
    if gate_on_full_length:
        # Quiet everywhere unless every sample is declared valid.
        full = g.op("Equal", [audio_length, g.const(np.array([WINDOW_SAMPLES], dtype=np.int32))])
        logmel = g.op("Where", [full, logmel, g.const(np.array(QUIET, dtype=F32))])
    if normalize:
        logmel = normalize_bands(g, logmel, valid, mel_length)
    mel = g.op("Where", [valid, logmel, g.const(np.array(0, dtype=F32))])
    return mel, mel_length


NORMALIZE_FLOOR = 1e-5     # added to each band's standard deviation


def normalize_bands(g, logmel, valid, mel_length):
    """(x - mean) / (std + 1e-5) per band over the valid frames; the spread
    is the sample standard deviation (n - 1 in the denominator)."""
    weight = g.op("Reshape", [g.op("Cast", [valid], to=FLOAT), g.ints([1, 1, -1])])
    count = g.op("Cast", [mel_length], to=FLOAT)
    mean = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [logmel, weight]), g.ints([2])], keepdims=1), count])
    centred = g.op("Sub", [logmel, mean])
    spread = g.op("ReduceSum", [g.op("Mul", [g.op("Mul", [centred, centred]), weight]), g.ints([2])], keepdims=1)
    dof = g.op("Max", [g.op("Sub", [count, g.const(np.array([1], dtype=F32))]), g.const(np.array([1], dtype=F32))])
    std = g.op("Add", [g.op("Sqrt", [g.op("Div", [spread, dof])]), g.const(np.array(NORMALIZE_FLOOR, dtype=F32))])
    return g.op("Div", [centred, std])

def preprocessor_graph(gate_on_full_length=False, audio="audio_signal", mel="mel", name="preprocessor",
                       normalize=False):
    """audio [1, 240000] float32, audio_length [1] int32 -> mel [1, 128, 1501]
    and mel_length [1] int32, under the given feature names."""
    g = Graph(name)
    features, mel_length = mel_nodes(g, audio, "audio_length", gate_on_full_length, normalize)
    g.op("Identity", [features], mel)
    g.op("Identity", [mel_length], "mel_length")
    return g.serialise([(audio, FLOAT, [1, WINDOW_SAMPLES]), ("audio_length", INT32, [1])],
                       [(mel, FLOAT, [1, N_MELS, MEL_FRAMES]), ("mel_length", INT32, [1])])



# --- Model folders -----------------------------------------------------------

TYPE_NAMES = {TensorProto.FLOAT: "float32", TensorProto.FLOAT16: "float16", TensorProto.INT32: "int32"}


def feature_entry(name, kind, shape):
    return {"name": name, "multiArrayConstraint": {"dataType": TYPE_NAMES[kind], "shape": list(shape),
                                                   "shapeConstraint": {"type": "fixed"}}}


def describe(graph_bytes):
    model = onnx.load_from_string(graph_bytes)

    def entry(value):
        return feature_entry(value.name, value.type.tensor_type.elem_type,
                             [d.dim_value for d in value.type.tensor_type.shape.dim])
    return [entry(v) for v in model.graph.input], [entry(v) for v in model.graph.output]


class Described:
    """Graph bytes with their inputs and outputs, so that writing a folder
    need not parse a large graph again."""
    def __init__(self, data, inputs, outputs):
        self.data = data
        self.features = ([feature_entry(*i) for i in inputs], [feature_entry(*o) for o in outputs])


def write_file(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def write_folder(folder, functions, default="main", author="Tirlow scripted recogniser", creator=None,
                 license="GPL-3.0-or-later"):
    """functions: list of (name, graph bytes); creator: the creator-defined
    metadata; license: the weights' licence (third-party models keep theirs)."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    entries = []
    program = "program(1.0)\n{\n"
    for name, graph in functions:
        if isinstance(graph, Described):
            (inputs, outputs), graph = graph.features, graph.data
        else:
            inputs, outputs = describe(graph)
        entries.append({"name": name, "inputs": inputs, "outputs": outputs, "states": []})
        program += "    func %s = onnx(\"@model_path/weights/%s.onnx\");\n" % (name, name)
        write_file(os.path.join(folder, "weights", name + ".onnx"), graph)
    program += "}\n"
    metadata = {"formatVersion": 1, "defaultFunctionName": default, "functions": entries,
                "metadata": {"author": author, "shortDescription": "", "versionString": "1", "license": license,
                             "creatorDefined": creator or {}}}
    write_file(os.path.join(folder, "coremldata.bin"), json.dumps(metadata, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(folder, "model.mil"), program)


# --- Vocabulary and script table ---------------------------------------------

SMALL_SPECIAL = {0: "<unk>", 100: "\u2581hello", 101: "\u2581wor", 102: "ld", 103: "\u2581this", 104: "\u2581is",
                 105: "\u2581a", 106: "\u2581test", 107: "\u2581Don", 108: "\u2019", 109: "t", 110: "\u2581go",
                 111: "\u2581well", 1000: ".", 1001: "?", 1002: "!"}


def vocabulary(size, special, marked=True):
    pieces = []
    for i in range(size):
        if i in special:
            pieces.append(special[i])
        else:
            pieces.append(("\u2581w%d" if marked else "\u30ab%d") % i)
    return pieces


def v3_script(blank, period, question, exclaim):
    """Per channel: (first, second, top-K ids, top-K logits)."""
    quiet = ((blank, 1.0, 0), (blank, 1.0, 1), [blank] * TOP_K, [0.0] * TOP_K)
    rows = {
        1: (100, 0.95, 1), 2: (101, 0.9, 1), 3: (102, 0.85, 1), 4: (103, 0.9, 1), 5: (104, 0.8, 1),
        6: (105, 0.75, 1), 7: (106, 0.9, 2), 8: (period, 0.99, 1), 9: (0, 0.5, 1), 10: (107, 0.9, 0),
        11: (109, 0.8, 1), 12: (question, 0.95, 1), 13: (200, 0.6, 1), 14: (111, 0.3, 1), 15: (110, 0.7, 1),
        16: (exclaim, 0.9, 1),
    }
    table = [quiet]
    for channel in range(1, CHANNELS):
        first = rows.get(channel, (120 + channel, 0.8, 1))
        second = (108, 0.85, 1) if channel == 10 else (blank, 1.0, 1)
        if channel == 13:
            ids, logits = [200, 110, 111, blank], [3.0, 2.0, 0.0, 0.0]
        else:
            ids, logits = [first[0], blank, blank, blank], [1.0, 0.0, 0.0, 0.0]
        table.append((first, second, ids, logits))
    return table



def write_vocabulary(path, pieces):
    write_file(path, json.dumps({str(i): p for i, p in enumerate(pieces)}, ensure_ascii=False, sort_keys=True))
