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
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tone_script import F32, Graph, write_file, write_folder  # noqa: E402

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


# --- The build's profiles ------------------------------------------------------

def main():
    if sys.argv[1] == "--bench":
        bench_model(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    out = sys.argv[1]
    for part in ("localvqe", "silero"):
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

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "voice-models.json"),
               json.dumps({"localvqe": written, "latency": LATENCY, "silero": made}, sort_keys=True))


if __name__ == "__main__":
    main()
