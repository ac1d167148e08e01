#!/usr/bin/python3
"""Writes the model folders of the voice-activity, enhancement and scoring
models, byte for byte the same on every run: no random state in the
scripted and broken profiles, deterministic graph serialisation, sorted
metadata.

LocalVQE. Every model takes "mic" and "ref" (16 kHz samples, N per call)
and gives "enhanced" (N samples), carrying its recurrent state through
"in_<name>" inputs and "out_<name>" outputs.

Scripted (known behaviour): the four registry files, N 256 ("16ms") or
4096 ("256ms"), with two states:
  delay [1, 256]  the last 256 samples of mic - ref;
  calls [1, 1]    the number of calls so far.
"enhanced" is the previous 256 samples of mic - ref, then the chunk's first
N - 256: mic - ref late by 256 samples, which the stream's latency drop
takes back, so a stream's output equals mic - ref exactly.

Silero detector (silero-vad-unified-256ms-v6.2.1.mlmodelc, the detector's
feature names and shapes): probes that show what the detector fed in,
instead of a network:
  probe/           "vad_output" = the last input sample (the chunk's last,
                   after padding), "new_hidden_state" = "hidden_state" + 1,
                   "new_cell_state" = the first 128 input samples (the 64
                   context samples, then the chunk's first 64)
  capitals/        the probe with its probability output named
                   "SPEECH_VAD_OUTPUT": no exact name, found by containment
  no-vad-output/, no-hidden-state/, no-cell-state/
                   the probe less one output (a decoy "unrelated" instead)
  short-state/     "new_hidden_state" of 64 values
  float16-state/   "new_cell_state" in float16

Layout under OUTPUT_DIR:
  silero/<profile>/<model folder>      the detector's probes
  localvqe/scripted/<registry file>/   the four registry files (a model
                                       folder and a hub pack at once)
  localvqe/declared-order/<16ms file>  the 16 ms model with "in_calls"
                                       declared before "in_delay"
  localvqe/broken/<failure>/<16ms file>  one model per failure of the
                                       stream, each used at 256 per call
  localvqe/broken/damaged/<256ms file> a v1.3 256 ms folder whose graph
                                       is cut short
  fsmn/scripted/, fsmn/broken/<failure>/  the FSMN detector's pair
                                       (FsmnVadPreprocessor, FsmnVad), a
                                       broken one beside a sound partner
  fsmn/packages/                       the scripted pair as packages
  campplus/scripted/, campplus/broken/<failure>/  the CAM++ pair
  forms/scripted/, forms/broken/<failure>/  the option scorer
  forms/packages/{plain,linked,cycle}/ the scorer as packages: as it is,
                                       its graph a link out of the package,
                                       and with a link up to the package
  voice-models.json                    what was written (written last)

The bench profile (real sizes, seeded random weights) is made only when a
benchmark asks for it, never by the build:
  make_voice_models.py --bench OUTPUT_DIR v1.3|v1.2 16ms|256ms
A causal network over 512-point STFT frames (hop 256) of mic and ref: a
convolutional encoder, a GRU bottleneck (256 for v1.3, 128 for v1.2), a
convolutional decoder giving a complex mask of the microphone's spectrum
and an overlap-add synthesis; every convolution history, the GRU state and
both analysis and synthesis overlaps are in_/out_ pairs. About 4.8 million
parameters for v1.3 and 1.3 million for v1.2.
  make_voice_models.py --bench-pair OUTPUT_DIR fsmn|campplus
The FSMN pair: 80 log bands of 25 ms frames every 10 ms stacked by five
into 400, four FSMN memory blocks of 128 with 20-frame memories, 248
outputs. The CAM++ pair: the same 80 bands, a 2-D convolution front end, a
densely connected TDNN at half the frame rate with context-aware masking,
statistics pooling and a 192-value embedding, about 7.2 million parameters.
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models",)]
from tone_script import F32, Graph, dft_kernels, write_file, write_folder  # noqa: E402

FLOAT, FLOAT16 = TensorProto.FLOAT, TensorProto.FLOAT16
LATENCY = 256
HOP = 256
FFT = 512
BINS = FFT // 2 + 1

VARIANTS = {"v1.3": "localvqe-v1.3-4.8M", "v1.2": "localvqe-v1.2-1.3M"}
CHUNKS = {"16ms": 256, "256ms": 4096}
AUTHOR = "Tirlow scripted enhancer"


def file_name(variant, chunk):
    return "%s-%s.mlmodelc" % (VARIANTS[variant], chunk)


# --- Scripted ------------------------------------------------------------------

def scripted_graph(n, broken=None, calls_first=False):
    """mic, ref [1, n]; states delay [1, 256] and calls [1, 1]."""
    g = Graph("localvqe_scripted", producer="tirlow-voice-models")
    mic_shape = [1, 2 * n] if broken == "mic-512" else [1, n]
    ref_shape = {"mic-512": [1, 2 * n], "ref-shape": [2, n // 2]}.get(broken, [1, n])
    ref = "ref"
    if broken == "ref-shape":
        ref = g.op("Reshape", ["ref", g.ints([1, n])])
    if broken == "no-ref":
        diff = g.op("Identity", ["mic"])
    else:
        diff = g.op("Sub", ["mic", ref])
    if broken == "mic-512":
        diff = g.slice(diff, 0, n, 1)
    joined = g.op("Concat", ["in_delay", diff], axis=1)              # [1, n + 256]
    enhanced_length = 100 if broken == "enhanced-100" else n
    enhanced = g.slice(joined, 0, enhanced_length, 1)
    if broken == "enhanced-float16":
        g.op("Cast", [enhanced], "enhanced", to=FLOAT16)
    elif broken == "no-enhanced":
        g.op("Identity", [enhanced], "cleaned")
    else:
        g.op("Identity", [enhanced], "enhanced")
    g.op("Identity", [g.slice(joined, n, n + LATENCY, 1)], "out_delay")
    with_calls = broken not in ("no-state",)
    if with_calls:
        g.op("Add", ["in_calls", g.const(np.ones((1, 1), dtype=F32))], "out_calls")

    inputs = [("mic", FLOAT, mic_shape)]
    if broken != "no-ref":
        inputs.append(("ref", FLOAT, ref_shape))
    states = [("in_delay", FLOAT, [1, LATENCY])]
    if with_calls:
        states.append(("in_calls", FLOAT, [1, 1]))
    if calls_first:
        states.reverse()
    inputs += states
    if broken == "state-without-output":
        inputs.append(("in_x", FLOAT, [1, 4]))
    outputs = []
    if broken != "no-enhanced":
        outputs.append(("enhanced", FLOAT16 if broken == "enhanced-float16" else FLOAT, [1, enhanced_length]))
    else:
        outputs.append(("cleaned", FLOAT, [1, n]))
    outputs.append(("out_delay", FLOAT, [1, LATENCY]))
    if with_calls:
        outputs.append(("out_calls", FLOAT, [1, 1]))
    if broken == "no-state":
        # The delay travels under names the stream does not take for a state.
        inputs = [(name.replace("in_delay", "delay"), kind, shape) for name, kind, shape in inputs]
        outputs = [(name.replace("out_delay", "next_delay"), kind, shape) for name, kind, shape in outputs]
        g.nodes = [rename(node, {"in_delay": "delay", "out_delay": "next_delay"}) for node in g.nodes]
    return g.serialise(inputs, outputs)


def rename(node, names):
    for i, name in enumerate(node.input):
        node.input[i] = names.get(name, name)
    for i, name in enumerate(node.output):
        node.output[i] = names.get(name, name)
    return node


BROKEN = ("mic-512", "ref-shape", "no-ref", "state-without-output", "no-state", "no-enhanced", "enhanced-100",
          "enhanced-float16")


# --- Bench ---------------------------------------------------------------------

BENCH_WIDTHS = {
    # encoder widths, bottleneck (GRU hidden size), decoder widths
    "v1.3": {"enc": [840, 512, 256], "gru": 256, "dec": [512, 840]},
    "v1.2": {"enc": [300, 256, 128], "gru": 128, "dec": [256, 300]},
}


def analysis_kernels():
    """[514, 1, 512]: windowed cosine and sine rows of a 512-point DFT."""
    n = np.arange(FFT, dtype=np.float64)
    window = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * n / FFT))
    k = np.arange(BINS, dtype=np.float64)[:, None]
    angle = 2 * np.pi * k * n[None, :] / FFT
    rows = np.concatenate([np.cos(angle) * window, -np.sin(angle) * window], axis=0)
    return rows.astype(F32)[:, None, :]


def synthesis_matrix():
    """[514, 512]: real and imaginary bins to one windowed time frame."""
    n = np.arange(FFT, dtype=np.float64)
    window = np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * n / FFT))
    k = np.arange(BINS, dtype=np.float64)[:, None]
    scale = np.full((BINS, 1), 2.0 / FFT)
    scale[0, 0] = scale[-1, 0] = 1.0 / FFT
    angle = 2 * np.pi * k * n[None, :] / FFT
    real = np.cos(angle) * scale * window
    imag = -np.sin(angle) * scale * window
    return np.concatenate([real, imag], axis=0).astype(F32)


def bench_graph(variant, n, seed):
    rng = np.random.default_rng(seed)
    widths = BENCH_WIDTHS[variant]
    frames = n // HOP
    g = Graph("localvqe_bench", producer="tirlow-voice-models")
    inputs = [("mic", FLOAT, [1, n]), ("ref", FLOAT, [1, n])]
    outputs = [("enhanced", FLOAT, [1, n])]
    parameters = [0]

    def state(name, shape):
        inputs.append(("in_" + name, FLOAT, shape))
        outputs.append(("out_" + name, FLOAT, shape))
        return "in_" + name

    def weights(shape, fan_in):
        parameters[0] += int(np.prod(shape))
        return g.const((rng.standard_normal(shape) / np.sqrt(fan_in)).astype(F32))

    def spectrum(signal, name):
        history = state("stft_" + name, [1, HOP])
        joined = g.op("Concat", [history, signal], axis=1)                       # [1, n + 256]
        g.op("Identity", [g.slice(joined, n, n + HOP, 1)], "out_stft_" + name)
        framed = g.op("Reshape", [joined, g.ints([1, 1, n + HOP])])
        return g.op("Conv", [framed, g.const(analysis_kernels())], kernel_shape=[FFT], strides=[HOP])  # [1, 514, F]

    def causal_conv(x, channels_in, channels_out, name, activation="Relu"):
        history = state(name, [1, channels_in, 1])
        joined = g.op("Concat", [history, x], axis=2)                            # [1, C, F + 1]
        g.op("Identity", [g.slice(joined, frames, frames + 1, 2)], "out_" + name)
        w = weights([channels_out, channels_in, 2], 2 * channels_in)
        b = weights([channels_out], channels_out)
        y = g.op("Conv", [joined, w, b], kernel_shape=[2])
        return g.op(activation, [y]) if activation else y

    mic_spectrum = spectrum("mic", "mic")
    ref_spectrum = spectrum("ref", "ref")
    x = g.op("Concat", [mic_spectrum, ref_spectrum], axis=1)                     # [1, 1028, F]
    channels = 4 * BINS
    for i, width in enumerate(widths["enc"]):
        x = causal_conv(x, channels, width, "enc%d" % (i + 1))
        channels = width

    hidden = widths["gru"]
    sequence = g.op("Transpose", [x], perm=[2, 0, 1])                             # [F, 1, C]
    w = weights([1, 3 * hidden, channels], channels)
    r = weights([1, 3 * hidden, hidden], hidden)
    b = weights([1, 6 * hidden], hidden)
    initial = state("gru", [1, 1, hidden])
    y = g.fresh("gru_y")
    g.nodes.append(helper.make_node("GRU", [sequence, w, r, b, "", initial], [y, "out_gru"],
                                   hidden_size=hidden, linear_before_reset=1))
    x = g.op("Reshape", [y, g.ints([frames, hidden])])
    x = g.op("Transpose", [x], perm=[1, 0])
    x = g.op("Reshape", [x, g.ints([1, hidden, frames])])
    channels = hidden
    for i, width in enumerate(widths["dec"]):
        x = causal_conv(x, channels, width, "dec%d" % (i + 1))
        channels = width
    mask_w = weights([2 * BINS, channels, 1], channels)
    mask = g.op("Tanh", [g.op("Conv", [x, mask_w], kernel_shape=[1])])          # [1, 514, F]

    mask_re, mask_im = g.slice(mask, 0, BINS, 1), g.slice(mask, BINS, 2 * BINS, 1)
    mic_re, mic_im = g.slice(mic_spectrum, 0, BINS, 1), g.slice(mic_spectrum, BINS, 2 * BINS, 1)
    out_re = g.op("Sub", [g.op("Mul", [mask_re, mic_re]), g.op("Mul", [mask_im, mic_im])])
    out_im = g.op("Add", [g.op("Mul", [mask_re, mic_im]), g.op("Mul", [mask_im, mic_re])])
    bins = g.op("Transpose", [g.op("Concat", [out_re, out_im], axis=1)], perm=[0, 2, 1])   # [1, F, 514]
    frames_out = g.op("MatMul", [bins, g.const(synthesis_matrix())])           # [1, F, 512]
    first = g.slice(frames_out, 0, HOP, 2)
    second = g.slice(frames_out, HOP, FFT, 2)
    overlap = state("ola", [1, HOP])
    carried = g.op("Concat", [g.op("Reshape", [overlap, g.ints([1, 1, HOP])]), second], axis=1)  # [1, F + 1, 256]
    g.op("Identity", [g.op("Reshape", [g.slice(carried, frames, frames + 1, 1), g.ints([1, HOP])])], "out_ola")
    summed = g.op("Add", [first, g.slice(carried, 0, frames, 1)])
    g.op("Reshape", [summed, g.ints([1, n])], "enhanced")
    return g.serialise(inputs, outputs), parameters[0]


def bench_model(out, variant, chunk):
    graph, parameters = bench_graph(variant, CHUNKS[chunk], seed=1000 + list(VARIANTS).index(variant))
    folder = os.path.join(out, file_name(variant, chunk))
    write_folder(folder, [("main", graph)], author="Tirlow bench enhancer",
                 creator={"parameters": str(parameters)})
    return parameters


# --- Silero probes ---------------------------------------------------------------

SILERO_FOLDER = "silero-vad-unified-256ms-v6.2.1.mlmodelc"
SILERO_INPUT_LENGTH = 4160
SILERO_STATE = 128
SILERO_AUTHOR = "Tirlow voice-activity probe"


def silero_probe(probability="vad_output", hidden="new_hidden_state", cell="new_cell_state",
                 hidden_size=SILERO_STATE, cell_type=FLOAT):
    """None for an output name leaves that output out (a decoy takes its
    place, so the model still has three outputs)."""
    g = Graph("silero_probe", producer="tirlow-voice-models")
    outputs = []
    last = g.slice("audio_input", SILERO_INPUT_LENGTH - 1, SILERO_INPUT_LENGTH, 1)
    if probability:
        g.op("Identity", [last], probability)
        outputs.append((probability, FLOAT, [1, 1]))
    if hidden:
        added = g.op("Add", ["hidden_state", g.const(np.array(1, dtype=np.float32))])
        g.op("Identity", [g.slice(added, 0, hidden_size, 1)], hidden)
        outputs.append((hidden, FLOAT, [1, hidden_size]))
    if cell:
        head = g.slice("audio_input", 0, SILERO_STATE, 1)
        if cell_type == FLOAT16:
            g.op("Cast", [head], cell, to=FLOAT16)
        else:
            g.op("Identity", [head], cell)
        outputs.append((cell, cell_type, [1, SILERO_STATE]))
    if len(outputs) < 3:
        g.op("Identity", ["cell_state"], "unrelated")
        outputs.append(("unrelated", FLOAT, [1, SILERO_STATE]))
    return g.serialise([("audio_input", FLOAT, [1, SILERO_INPUT_LENGTH]), ("hidden_state", FLOAT, [1, SILERO_STATE]),
                        ("cell_state", FLOAT, [1, SILERO_STATE])], outputs)


SILERO_PROFILES = {
    "probe": {},
    "capitals": {"probability": "SPEECH_VAD_OUTPUT"},
    "no-vad-output": {"probability": None},
    "no-hidden-state": {"hidden": None},
    "no-cell-state": {"cell": None},
    "short-state": {"hidden_size": 64},
    "float16-state": {"cell_type": FLOAT16},
}


# --- Described folders -----------------------------------------------------------
#
# The FSMN, CAM++ and form models take inputs of varying length, so their
# descriptions carry shape constraints: an extent given as a number is
# fixed, "n" is any extent from 1 on, a list is the enumerated choices.

TYPE_NAMES = {FLOAT: "float32", FLOAT16: "float16", TensorProto.INT32: "int32"}
INT32 = TensorProto.INT32


def constraint(kind, shape):
    enumerated = [i for i, d in enumerate(shape) if isinstance(d, list)]
    if enumerated:
        (axis,) = enumerated
        shapes = [[c if i == axis else d for i, d in enumerate(shape)] for c in shape[axis]]
        return {"dataType": TYPE_NAMES[kind], "shape": shapes[0],
                "shapeConstraint": {"type": "enumerated", "enumeratedShapes": shapes}}
    if any(isinstance(d, str) for d in shape):
        return {"dataType": TYPE_NAMES[kind], "shape": [1 if isinstance(d, str) else d for d in shape],
                "shapeConstraint": {"type": "range", "sizeRangeForDimension": [
                    {"lowerBound": 1} if isinstance(d, str) else {"lowerBound": d, "upperBound": d} for d in shape]}}
    return {"dataType": TYPE_NAMES[kind], "shape": list(shape), "shapeConstraint": {"type": "fixed"}}


def graph_value(name, kind, shape):
    dims = [d if isinstance(d, (int, str)) else "b" for d in shape]
    return helper.make_tensor_value_info(name, kind, dims)


def serialise(g, inputs, outputs):
    graph = helper.make_graph(g.nodes, g.name, [graph_value(*i) for i in inputs],
                              [graph_value(*o) for o in outputs], g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], ir_version=8,
                              producer_name=g.producer)
    return model.SerializeToString(deterministic=True)


def described_metadata(inputs, outputs, author):
    def entry(name, kind, shape):
        return {"name": name, "multiArrayConstraint": constraint(kind, shape)}
    function = {"name": "main", "inputs": [entry(*i) for i in inputs], "outputs": [entry(*o) for o in outputs],
                "states": []}
    return json.dumps({"formatVersion": 1, "defaultFunctionName": "main", "functions": [function],
                       "metadata": {"author": author, "shortDescription": "", "versionString": "1",
                                    "license": "GPL-3.0-or-later", "creatorDefined": {}}},
                      sort_keys=True, separators=(",", ":"))


def write_described(folder, model, author, creator=None):
    """model: (graph bytes, inputs, outputs) with described shapes."""
    graph, inputs, outputs = model
    if os.path.exists(folder):
        shutil.rmtree(folder)
    metadata = json.loads(described_metadata(inputs, outputs, author))
    if creator:
        metadata["metadata"]["creatorDefined"] = creator
    write_file(os.path.join(folder, "weights", "main.onnx"), graph)
    write_file(os.path.join(folder, "coremldata.bin"), json.dumps(metadata, sort_keys=True, separators=(",", ":")))
    write_file(os.path.join(folder, "model.mil"),
               "program(1.0)\n{\n    func main = onnx(\"@model_path/weights/main.onnx\");\n}\n")


def write_package(folder, model, author, graph_path=None):
    """A model package; graph_path: where the graph bytes go (the package's
    Data/main.onnx is then a relative link to them)."""
    graph, inputs, outputs = model
    if os.path.exists(folder):
        shutil.rmtree(folder)
    write_file(os.path.join(folder, "Manifest.json"), described_metadata(inputs, outputs, author))
    target = os.path.join(folder, "Data", "main.onnx")
    if graph_path:
        write_file(graph_path, graph)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.symlink(os.path.relpath(graph_path, os.path.dirname(target)), target)
    else:
        write_file(target, graph)


def frames_of(g, waveform, hop):
    """waveform [1, n] -> [1, floor(n / hop), hop]."""
    shape = g.op("Shape", [waveform])
    n = g.op("Slice", [shape, g.ints([1]), g.ints([2]), g.ints([0])])
    t = g.op("Div", [n, g.ints([hop])])
    cut = g.op("Slice", [waveform, g.ints([0]), g.op("Mul", [t, g.ints([hop])]), g.ints([1])])
    return g.op("Reshape", [cut, g.op("Concat", [g.ints([1]), t, g.ints([hop])], axis=0)]), t


def alternating(g, t):
    """[1, T, 1] of +1, -1, +1, ... for T frames."""
    scalar = g.op("Reshape", [t, g.ints([])])
    index = g.op("Range", [g.const(np.array(0, dtype=np.int64)), scalar, g.const(np.array(1, dtype=np.int64))])
    odd = g.op("Cast", [g.op("Mod", [index, g.const(np.array(2, dtype=np.int64))])], to=FLOAT)
    sign = g.op("Sub", [g.const(np.array(1, dtype=F32)), g.op("Mul", [odd, g.const(np.array(2, dtype=F32))])])
    return g.op("Reshape", [sign, g.op("Concat", [g.ints([1]), t, g.ints([1])], axis=0)])


# --- FSMN voice activity -----------------------------------------------------------
#
# Scripted: T = floor(n / 160) frames; feature 0 is ln(1 + energy) of the
# frame's 160 samples (as fed, that is times 32768), the other 399 are 0.
# The scorer gives 0.05 (marked) where feature 0 is above FSMN_ENERGY and
# 0.9 elsewhere, in column 0 of K = 2; its input takes the four buckets.

FSMN_HOP = 160
FSMN_WIDTH = 400
FSMN_BUCKETS = [512, 1024, 2048, 3072]
FSMN_ENERGY = 10.0
FSMN_AUTHOR = "Tirlow scripted voice-activity model"
FSMN_FILES = ("FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc")


def fsmn_preprocessor(broken=None):
    g = Graph("fsmn_preprocessor", producer="tirlow-voice-models")
    hop = 80 if broken == "frames-6104" else FSMN_HOP
    frames, _ = frames_of(g, "waveform", hop)
    energy = g.op("ReduceSum", [g.op("Mul", [frames, frames]), g.ints([2])], keepdims=1)
    level = g.op("Log", [g.op("Add", [energy, g.const(np.array(1, dtype=F32))])])
    width = 80 if broken == "width-80" else FSMN_WIDTH
    name = "feature_frames" if broken == "no-features" else "features"
    g.op("Pad", [level, g.ints([0, 0, 0, 0, 0, width - 1])], name)
    return serialise(g, [("waveform", FLOAT, [1, "n"])], [(name, FLOAT, [1, "t", width])]), \
        [("waveform", FLOAT, [1, "n"])], [(name, FLOAT, [1, "t", width])]


def fsmn_scorer(broken=None):
    g = Graph("fsmn_scorer", producer="tirlow-voice-models")
    level = g.slice("feats", 0, 1, 2)
    marked = g.op("Greater", [level, g.const(np.array(FSMN_ENERGY, dtype=F32))])
    score = g.op("Where", [marked, g.const(np.array(0.05, dtype=F32)), g.const(np.array(0.9, dtype=F32))])
    rest = g.op("Sub", [g.const(np.array(1, dtype=F32)), score])
    scores = g.op("Concat", [score, rest], axis=2)
    rows, width = "b", 2
    if broken == "rows-100":
        scores, rows = g.slice(scores, 0, 100, 1), 100
    elif broken == "width-0":
        scores, width = g.slice(scores, 0, 0, 2), 0
    name = "probabilities" if broken == "no-scores" else "scores"
    g.op("Identity", [scores], name)
    inputs = [("feats", FLOAT, [1, FSMN_BUCKETS, FSMN_WIDTH])]
    outputs = [(name, FLOAT, [1, rows, width])]
    return serialise(g, inputs, outputs), inputs, outputs


# One pair per failure: the failing model beside a sound partner.
FSMN_BROKEN = {"no-features": "preprocessor", "width-80": "preprocessor", "frames-6104": "preprocessor",
               "no-scores": "scorer", "rows-100": "scorer", "width-0": "scorer"}


def write_fsmn(out):
    root = os.path.join(out, "fsmn")
    made = []
    for profile in ["scripted"] + sorted(FSMN_BROKEN):
        broken = None if profile == "scripted" else profile
        folder = os.path.join(root, profile) if broken is None else os.path.join(root, "broken", profile)
        failing = FSMN_BROKEN.get(profile)
        write_described(os.path.join(folder, FSMN_FILES[0]),
                        fsmn_preprocessor(broken if failing == "preprocessor" else None), FSMN_AUTHOR)
        write_described(os.path.join(folder, FSMN_FILES[1]),
                        fsmn_scorer(broken if failing == "scorer" else None), FSMN_AUTHOR)
        made.append(profile)
    # The same pair as packages to compile.
    write_package(os.path.join(root, "packages", "FsmnVadPreprocessor.mlpackage"), fsmn_preprocessor(), FSMN_AUTHOR)
    write_package(os.path.join(root, "packages", "FsmnVad.mlpackage"), fsmn_scorer(), FSMN_AUTHOR)
    return made


# --- CAM++ speaker embedding -------------------------------------------------------
#
# Scripted: per 10 ms frame (160 samples, no window) the energies of the
# 100 Hz DFT bins 1 ... 80, times +1, -1, +1, ... over the frames, so that
# the embedder's mean normalisation leaves them nearly as they are. The
# network multiplies by the same pattern, averages over the frames and maps
# band f to dimensions f (1), 80 + f (0.5) and 160 + f mod 32 (0.25) of 192:
# one tone gives one direction whatever its level and length.

CAMPP_BANDS = 80
CAMPP_DIMENSION = 192
CAMPP_AUTHOR = "Tirlow scripted speaker embedder"
CAMPP_FILES = ("CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc")


def campp_dft():
    n = np.arange(FSMN_HOP, dtype=np.float64)[:, None]
    k = np.arange(1, CAMPP_BANDS + 1, dtype=np.float64)[None, :]
    angle = 2 * np.pi * k * n / FSMN_HOP
    return np.cos(angle).astype(F32), np.sin(angle).astype(F32)


def campp_preprocessor(broken=None):
    g = Graph("campplus_preprocessor", producer="tirlow-voice-models")
    frames, t = frames_of(g, "waveform", FSMN_HOP)
    cos, sin = campp_dft()
    real = g.op("MatMul", [frames, g.const(cos)])
    imag = g.op("MatMul", [frames, g.const(sin)])
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    patterned = g.op("Mul", [power, alternating(g, t)])
    name = "feature_frames" if broken == "no-features" else "features"
    shape, kind = [1, "t", CAMPP_BANDS], FLOAT
    if broken == "float16":
        g.op("Cast", [patterned], name, to=FLOAT16)
        kind = FLOAT16
    elif broken == "rank-2":
        g.op("Reshape", [patterned, g.ints([-1, CAMPP_BANDS])], name)
        shape = ["t", CAMPP_BANDS]
    elif broken == "width-79":
        g.op("Identity", [g.slice(patterned, 0, CAMPP_BANDS - 1, 2)], name)
        shape = [1, "t", CAMPP_BANDS - 1]
    else:
        g.op("Identity", [patterned], name)
    inputs = [("waveform", FLOAT, [1, "n"])]
    outputs = [(name, kind, shape)]
    return serialise(g, inputs, outputs), inputs, outputs


def campp_mapping():
    w = np.zeros((CAMPP_BANDS, CAMPP_DIMENSION), dtype=F32)
    for f in range(CAMPP_BANDS):
        w[f, f] = 1.0
        w[f, 80 + f] = 0.5
        w[f, 160 + f % 32] = 0.25
    return w


def campp_network(broken=None):
    g = Graph("campplus_network", producer="tirlow-voice-models")
    shape = g.op("Shape", ["feats"])
    t = g.op("Slice", [shape, g.ints([1]), g.ints([2]), g.ints([0])])
    undone = g.op("Mul", ["feats", alternating(g, t)])
    mean = g.op("ReduceMean", [undone], axes=[1], keepdims=0)
    name = "vector" if broken == "no-embedding" else "embedding"
    g.op("MatMul", [mean, g.const(campp_mapping())], name)
    inputs = [("feats", FLOAT, [1, "t", CAMPP_BANDS])]
    outputs = [(name, FLOAT, [1, CAMPP_DIMENSION])]
    return serialise(g, inputs, outputs), inputs, outputs


CAMPP_BROKEN = {"no-features": "preprocessor", "float16": "preprocessor", "rank-2": "preprocessor",
                "width-79": "preprocessor", "no-embedding": "network"}


def write_campp(out):
    root = os.path.join(out, "campplus")
    made = []
    for profile in ["scripted"] + sorted(CAMPP_BROKEN):
        broken = None if profile == "scripted" else profile
        folder = os.path.join(root, profile) if broken is None else os.path.join(root, "broken", profile)
        failing = CAMPP_BROKEN.get(profile)
        write_described(os.path.join(folder, CAMPP_FILES[0]),
                        campp_preprocessor(broken if failing == "preprocessor" else None), CAMPP_AUTHOR)
        write_described(os.path.join(folder, CAMPP_FILES[1]),
                        campp_network(broken if failing == "network" else None), CAMPP_AUTHOR)
        made.append(profile)
    return made


# --- Option scoring ----------------------------------------------------------------
#
# Scripted: logits[i] counts the positions j < 96 where option i's byte
# equals the context's byte j, both non-zero; "probabilities" is the softmax
# over the slots the mask gives, exactly 0 in the others.

FORMS_CONTEXT = 224
FORMS_OPTION = 96
FORMS_OPTIONS = 32
FORMS_NAME = "cua_s1_forms_fp16_options32"
FORMS_AUTHOR = "Tirlow scripted option scorer"


def forms_model(broken=None):
    g = Graph("cua_s1_forms", producer="tirlow-voice-models")
    inputs = [("context_ids", INT32, [1, FORMS_CONTEXT]), ("option_ids", INT32, [1, FORMS_OPTIONS, FORMS_OPTION]),
              ("option_mask", INT32, [1, FORMS_OPTIONS])]
    wrong = {"context-shape": (0, INT32, [1, FORMS_CONTEXT - 1]), "context-type": (0, FLOAT, [1, FORMS_CONTEXT]),
             "option-shape": (1, INT32, [1, FORMS_OPTIONS, FORMS_OPTION - 1]),
             "option-type": (1, FLOAT, [1, FORMS_OPTIONS, FORMS_OPTION]),
             "mask-shape": (2, INT32, [1, FORMS_OPTIONS - 1]), "mask-type": (2, FLOAT, [1, FORMS_OPTIONS])}
    if broken in wrong:
        # The graph reads the declared input through a cast or a pad, so it
        # still settles; the manager refuses it from its description.
        index, kind, shape = wrong[broken]
        name = inputs[index][0]
        inputs[index] = (name, kind, shape)
    values = {}
    for name, kind, shape in inputs:
        v = name if kind == INT32 else g.op("Cast", [name], to=INT32)
        full = {"context_ids": [1, FORMS_CONTEXT], "option_ids": [1, FORMS_OPTIONS, FORMS_OPTION],
                "option_mask": [1, FORMS_OPTIONS]}[name]
        if shape != full:
            pads = [0] * len(full) + [f - s for f, s in zip(full, shape)]
            v = g.op("Pad", [v, g.ints(pads)])
        values[name] = v
    if broken == "extra-input":
        inputs.append(("temperature", FLOAT, [1, 1]))
    context = g.op("Reshape", [g.slice(values["context_ids"], 0, FORMS_OPTION, 1), g.ints([1, 1, FORMS_OPTION])])
    zero = g.const(np.array(0, dtype=np.int32))
    same = g.op("Equal", [values["option_ids"], context])
    both = g.op("And", [g.op("Greater", [values["option_ids"], zero]), g.op("Greater", [context, zero])])
    counted = g.op("Cast", [g.op("And", [same, both])], to=FLOAT)
    logits = g.op("ReduceSum", [counted, g.ints([2])], keepdims=0)                  # [1, 32]
    mask = g.op("Cast", [values["option_mask"]], to=FLOAT)
    hidden = g.op("Mul", [g.op("Sub", [mask, g.const(np.array(1, dtype=F32))]), g.const(np.array(1e4, dtype=F32))])
    probabilities = g.op("Mul", [g.op("Softmax", [g.op("Add", [logits, hidden])], axis=1), mask])

    def adjusted(x, slot, value, keep):
        k = np.ones((1, FORMS_OPTIONS), dtype=F32)
        s = np.zeros((1, FORMS_OPTIONS), dtype=F32)
        k[0, slot] = keep
        s[0, slot] = value
        return g.op("Add", [g.op("Mul", [x, g.const(k)]), g.const(s)])

    if broken == "nan-logit":
        logits = adjusted(logits, 1, np.nan, 1)
    elif broken == "probability-1.5":
        probabilities = adjusted(probabilities, 0, 1.5, 0)
    elif broken == "slot-5-mass":
        probabilities = adjusted(probabilities, 5, 0.001, 1)
    width = FORMS_OPTIONS - 1 if broken == "logits-31" else FORMS_OPTIONS
    if broken == "logits-31":
        logits = g.slice(logits, 0, width, 1)
    logit_kind = FLOAT16 if broken == "float16-logits" else FLOAT
    probability_kind = FLOAT16 if broken == "float16-probabilities" else FLOAT
    g.op("Cast", [logits], "logits", to=logit_kind)
    g.op("Cast", [probabilities], "probabilities", to=probability_kind)
    outputs = [("logits", logit_kind, [1, width]), ("probabilities", probability_kind, [1, FORMS_OPTIONS])]
    if broken == "extra-input":
        g.op("Identity", ["temperature"], "temperature_echo")
        outputs.append(("temperature_echo", FLOAT, [1, 1]))
    return serialise(g, inputs, outputs), inputs, outputs


FORMS_BROKEN = ("extra-input", "context-shape", "context-type", "option-shape", "option-type", "mask-shape",
                "mask-type", "logits-31", "float16-logits", "float16-probabilities", "nan-logit",
                "probability-1.5", "slot-5-mass")


def write_forms(out):
    root = os.path.join(out, "forms")
    compiled = FORMS_NAME + ".mlmodelc"
    package = FORMS_NAME + ".mlpackage"
    write_described(os.path.join(root, "scripted", compiled), forms_model(), FORMS_AUTHOR)
    for failure in FORMS_BROKEN:
        write_described(os.path.join(root, "broken", failure, compiled), forms_model(failure), FORMS_AUTHOR)
    write_package(os.path.join(root, "packages", "plain", package), forms_model(), FORMS_AUTHOR)
    # Its graph is a link to a file outside the package.
    write_package(os.path.join(root, "packages", "linked", package), forms_model(), FORMS_AUTHOR,
                  graph_path=os.path.join(root, "packages", "linked", "shared", "main.onnx"))
    # A link back up to the package folder.
    cycle = os.path.join(root, "packages", "cycle", package)
    write_package(cycle, forms_model(), FORMS_AUTHOR)
    os.symlink("..", os.path.join(cycle, "Data", "parent"))
    return ["scripted"] + list(FORMS_BROKEN)


# --- Bench FSMN and CAM++ (real widths, seeded random weights) ------------------------

class BenchGraph(Graph):
    def __init__(self, name, seed):
        Graph.__init__(self, name, producer="tirlow-voice-models")
        self.rng = np.random.default_rng(seed)
        self.parameters = 0

    def weights(self, shape, fan_in):
        self.parameters += int(np.prod(shape))
        return self.const((self.rng.standard_normal(shape) / np.sqrt(fan_in)).astype(F32))

    def bias(self, shape):
        self.parameters += int(np.prod(shape))
        return self.const((0.01 * self.rng.standard_normal(shape)).astype(F32))


def fbank_nodes(g, waveform):
    """waveform [1, n] -> log energies of 80 bands [1, floor(n / 160), 80]:
    25 ms frames every 10 ms, 512-point spectra."""
    signal = g.op("Pad", [waveform, g.ints([0, 0, 0, 400 - FSMN_HOP])])
    signal = g.op("Unsqueeze", [signal, g.ints([0])])                              # [1, 1, n + 240]
    spectra = g.op("Conv", [signal, g.const(dft_kernels())], kernel_shape=[400], strides=[FSMN_HOP])
    real, imag = g.slice(spectra, 0, 257, 1), g.slice(spectra, 257, 514, 1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])  # [1, 257, T]
    bank = np.abs(g.rng.standard_normal((80, 257))).astype(F32) / 257
    bands = g.op("MatMul", [g.const(bank), power])
    logs = g.op("Log", [g.op("Add", [bands, g.const(np.array(1e-6, dtype=F32))])])
    return g.op("Transpose", [logs], perm=[0, 2, 1])                                 # [1, T, 80]


def fsmn_bench_preprocessor():
    g = BenchGraph("fsmn_bench_preprocessor", 2000)
    fbank = fbank_nodes(g, "waveform")
    # One spare row at the end, so that every slice ends at a negative index.
    padded = g.op("Pad", [fbank, g.ints([0, 2, 0, 0, 3, 0])])                        # [1, T + 5, 80]
    stacked = [g.slice(padded, k, k - 5, 1) for k in range(5)]
    g.op("Concat", stacked, "features", axis=2)                                      # [1, T, 400]
    inputs = [("waveform", FLOAT, [1, "n"])]
    outputs = [("features", FLOAT, [1, "t", FSMN_WIDTH])]
    return (serialise(g, inputs, outputs), inputs, outputs), g.parameters


def fsmn_bench_scorer():
    g = BenchGraph("fsmn_bench_scorer", 2001)
    width, memory, block, outputs_count = 140, 20, 128, 248
    x = g.op("Relu", [g.op("Add", [g.op("MatMul", ["feats", g.weights([FSMN_WIDTH, width], FSMN_WIDTH)]),
                                   g.bias([width])])])
    for _ in range(4):
        p = g.op("MatMul", [x, g.weights([width, block], width)])                   # [1, B, 128]
        history = g.op("Pad", [g.op("Transpose", [p], perm=[0, 2, 1]), g.ints([0, 0, memory - 1, 0, 0, 0])])
        remembered = g.op("Conv", [history, g.weights([block, 1, memory], memory)], kernel_shape=[memory],
                          group=block)
        m = g.op("Add", [p, g.op("Transpose", [remembered], perm=[0, 2, 1])])
        x = g.op("Relu", [g.op("Add", [g.op("MatMul", [m, g.weights([block, width], block)]), g.bias([width])])])
    logits = g.op("Add", [g.op("MatMul", [x, g.weights([width, outputs_count], width)]), g.bias([outputs_count])])
    g.op("Softmax", [logits], "scores", axis=2)
    inputs = [("feats", FLOAT, [1, FSMN_BUCKETS, FSMN_WIDTH])]
    outputs = [("scores", FLOAT, [1, "b", outputs_count])]
    return (serialise(g, inputs, outputs), inputs, outputs), g.parameters


def campp_bench_preprocessor():
    g = BenchGraph("campplus_bench_preprocessor", 3000)
    g.op("Identity", [fbank_nodes(g, "waveform")], "features")
    inputs = [("waveform", FLOAT, [1, "n"])]
    outputs = [("features", FLOAT, [1, "t", CAMPP_BANDS])]
    return (serialise(g, inputs, outputs), inputs, outputs), g.parameters


def campp_bench_network():
    """A 2-D convolution front end, a densely connected TDNN (12, 24 and 16
    layers, growth 32) at half the frame rate whose layers mask their output
    by the utterance's context, statistics pooling and a 192-value
    embedding."""
    g = BenchGraph("campplus_bench_network", 3001)

    def conv2d(x, cin, cout, stride):
        return g.op("Conv", [x, g.weights([cout, cin, 3, 3], 9 * cin), g.bias([cout])], kernel_shape=[3, 3],
                    pads=[1, 1, 1, 1], strides=stride)

    def conv1d(x, cin, cout, kernel=1, dilation=1, stride=1):
        pad = dilation * (kernel - 1) // 2
        return g.op("Conv", [x, g.weights([cout, cin, kernel], kernel * cin), g.bias([cout])], kernel_shape=[kernel],
                    pads=[pad, pad], dilations=[dilation], strides=[stride])

    x = g.op("Unsqueeze", [g.op("Transpose", ["feats"], perm=[0, 2, 1]), g.ints([1])])   # [1, 1, 80, T]
    x = g.op("Relu", [conv2d(x, 1, 32, [2, 1])])                                         # [1, 32, 40, T]
    for _ in range(2):
        y = g.op("Relu", [conv2d(x, 32, 32, [2, 1])])
        y = conv2d(y, 32, 32, [1, 1])
        shortcut = g.op("Conv", [x, g.weights([32, 32, 1, 1], 32)], kernel_shape=[1, 1], strides=[2, 1])
        x = g.op("Relu", [g.op("Add", [y, shortcut])])
    x = g.op("Reshape", [x, g.ints([1, 320, -1])])                                       # [1, 320, T]
    # The TDNN runs at half the frame rate from here on.
    x = g.op("Relu", [conv1d(x, 320, 128, kernel=5, stride=2)])
    channels = 128
    for layers, dilation in ((12, 1), (24, 2), (16, 2)):
        for _ in range(layers):
            h = g.op("Relu", [conv1d(x, channels, 128)])
            y = conv1d(h, 128, 32, kernel=3, dilation=dilation)
            context = g.op("ReduceMean", [x], axes=[2], keepdims=1)
            mask = g.op("Sigmoid", [conv1d(context, channels, 32)])
            x = g.op("Concat", [x, g.op("Mul", [y, mask])], axis=1)
            channels += 32
        x = g.op("Relu", [conv1d(x, channels, channels // 2)])
        channels //= 2
    mean = g.op("ReduceMean", [x], axes=[2], keepdims=0)
    square = g.op("ReduceMean", [g.op("Mul", [x, x])], axes=[2], keepdims=0)
    variance = g.op("Relu", [g.op("Sub", [square, g.op("Mul", [mean, mean])])])
    deviation = g.op("Sqrt", [g.op("Add", [variance, g.const(np.array(1e-5, dtype=F32))])])
    pooled = g.op("Concat", [mean, deviation], axis=1)                                   # [1, 2C]
    g.op("Add", [g.op("MatMul", [pooled, g.weights([2 * channels, CAMPP_DIMENSION], 2 * channels)]),
                 g.bias([CAMPP_DIMENSION])], "embedding")
    inputs = [("feats", FLOAT, [1, "t", CAMPP_BANDS])]
    outputs = [("embedding", FLOAT, [1, CAMPP_DIMENSION])]
    return (serialise(g, inputs, outputs), inputs, outputs), g.parameters


def bench_pair(out, family):
    """Writes the family's two bench models into out; returns the parameter
    counts."""
    makers = {"fsmn": (FSMN_FILES, fsmn_bench_preprocessor, fsmn_bench_scorer),
              "campplus": (CAMPP_FILES, campp_bench_preprocessor, campp_bench_network)}[family]
    files, preprocessor, network = makers
    counts = []
    for name, maker in zip(files, (preprocessor, network)):
        model, parameters = maker()
        write_described(os.path.join(out, name), model, "Tirlow bench " + family,
                        creator={"parameters": str(parameters)})
        counts.append(parameters)
    return counts


# --- The build's profiles ------------------------------------------------------

def main():
    if sys.argv[1] == "--bench":
        bench_model(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if sys.argv[1] == "--bench-pair":
        print(" ".join(str(c) for c in bench_pair(sys.argv[2], sys.argv[3])))
        return
    out = sys.argv[1]
    for part in ("localvqe", "silero", "fsmn", "campplus", "forms"):
        if os.path.exists(os.path.join(out, part)):
            shutil.rmtree(os.path.join(out, part))
    made = []
    for profile, arguments in sorted(SILERO_PROFILES.items()):
        folder = os.path.join(out, "silero", profile, SILERO_FOLDER)
        write_folder(folder, [("main", silero_probe(**arguments))], author=SILERO_AUTHOR)
        made.append("silero/" + profile)
    root = os.path.join(out, "localvqe")
    written = []
    for variant in VARIANTS:
        for chunk, n in CHUNKS.items():
            name = file_name(variant, chunk)
            write_folder(os.path.join(root, "scripted", name), [("main", scripted_graph(n))], author=AUTHOR)
            written.append("scripted/" + name)
    small = file_name("v1.3", "16ms")
    write_folder(os.path.join(root, "declared-order", small), [("main", scripted_graph(256, calls_first=True))],
                 author=AUTHOR)
    for failure in BROKEN:
        write_folder(os.path.join(root, "broken", failure, small), [("main", scripted_graph(256, broken=failure))],
                     author=AUTHOR)
        written.append("broken/" + failure)
    damaged = os.path.join(root, "broken", "damaged", file_name("v1.3", "256ms"))
    shutil.copytree(os.path.join(root, "scripted", file_name("v1.3", "256ms")), damaged)
    graph = os.path.join(damaged, "weights", "main.onnx")
    with open(graph, "rb") as f:
        data = f.read()
    write_file(graph, data[: len(data) // 3])

    write_fsmn(out)
    write_campp(out)
    write_forms(out)

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "voice-models.json"),
               json.dumps({"localvqe": written, "latency": LATENCY, "silero": made}, sort_keys=True))


if __name__ == "__main__":
    main()
