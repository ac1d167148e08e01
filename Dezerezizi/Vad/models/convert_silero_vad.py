#!/usr/bin/python3
"""Converts the third-party Silero voice-activity network (MIT, 16 kHz,
ONNX opset 15) into the detector's model folder, byte for byte the same on
every run.

The detector calls its model once per 256 ms chunk with 64 context samples
in front ("audio_input" [1, 4160]) and the LSTM's h and c apart
("hidden_state", "cell_state" [1, 128]). The network takes one 32 ms step
of 64 + 512 samples at a time, so the converted function gathers the eight
overlapping windows [8, 1, 576] and runs them in order through a Scan whose
body is the original graph itself: only its inputs (state, input) and
outputs (stateN, output) get fixed shapes, so every shape-testing If in it
is settled when the plan is made, and its "sr" input becomes the constant
16000 (the file holds only the 16 kHz network). "vad_output" is the mean of
the eight step probabilities, "new_hidden_state" and "new_cell_state" the
state after the eighth step.

Any other source file is refused: the SHA-256 must match.

Usage: convert_silero_vad.py SOURCE_FOLDER OUTPUT_FOLDER
  SOURCE_FOLDER holds silero_vad_16k_op15.onnx and LICENSE; OUTPUT_FOLDER
  (the repository folder, "silero-vad") gets
  silero-vad-unified-256ms-v6.2.1.mlmodelc and LICENSE.
"""

import hashlib
import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models",)]
from tone_script import write_folder

SOURCE_NAME = "silero_vad_16k_op15.onnx"
SOURCE_SHA256 = "7ed98ddbad84ccac4cd0aeb3099049280713df825c610a8ed34543318f1b2c49"
MODEL_FOLDER = "silero-vad-unified-256ms-v6.2.1.mlmodelc"

CONTEXT = 64
STEP = 512
STEPS = 8
CHUNK = STEP * STEPS            # 4096
WINDOW = CONTEXT + STEP          # 576
INPUT_LENGTH = CONTEXT + CHUNK   # 4160
STATE = 128
OPSET = 15


def body_graph(original):
    """The original graph with fixed-shape inputs (state, input), outputs
    (stateN, output) and "sr" a constant."""
    graph = onnx.GraphProto()
    graph.CopyFrom(original)
    graph.name = "silero_step"
    del graph.input[:]
    graph.input.extend([
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, STATE]),
        helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, WINDOW]),
    ])
    outputs = {o.name for o in original.output}
    if outputs != {"stateN", "output"}:
        raise SystemExit("unexpected outputs of the source graph: %s" % sorted(outputs))
    del graph.output[:]
    graph.output.extend([
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [2, 1, STATE]),
        helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1]),
    ])
    sr = helper.make_node("Constant", [], ["sr"], value=numpy_helper.from_array(np.array(16000, dtype=np.int64)))
    nodes = [sr] + list(graph.node)
    del graph.node[:]
    graph.node.extend(nodes)
    return graph


def converted_graph(original):
    indices = (np.arange(STEPS, dtype=np.int64)[:, None] * STEP + np.arange(WINDOW, dtype=np.int64)[None, :])
    initializers = [
        numpy_helper.from_array(np.array([INPUT_LENGTH], dtype=np.int64), "vad_flat_shape"),
        numpy_helper.from_array(indices, "vad_window_indices"),
        numpy_helper.from_array(np.array([STEPS, 1, WINDOW], dtype=np.int64), "vad_windows_shape"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "vad_axis0"),
        numpy_helper.from_array(np.array(0, dtype=np.int64), "vad_first"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "vad_second"),
    ]
    nodes = [
        helper.make_node("Reshape", ["audio_input", "vad_flat_shape"], ["vad_flat"]),
        helper.make_node("Gather", ["vad_flat", "vad_window_indices"], ["vad_gathered"], axis=0),
        helper.make_node("Reshape", ["vad_gathered", "vad_windows_shape"], ["vad_windows"]),
        helper.make_node("Unsqueeze", ["hidden_state", "vad_axis0"], ["vad_h"]),
        helper.make_node("Unsqueeze", ["cell_state", "vad_axis0"], ["vad_c"]),
        helper.make_node("Concat", ["vad_h", "vad_c"], ["vad_state"], axis=0),
        helper.make_node("Scan", ["vad_state", "vad_windows"], ["vad_final_state", "vad_step_outputs"],
                         num_scan_inputs=1, body=body_graph(original)),
        helper.make_node("ReduceMean", ["vad_step_outputs"], ["vad_output"], axes=[0], keepdims=0),
        helper.make_node("Gather", ["vad_final_state", "vad_first"], ["new_hidden_state"], axis=0),
        helper.make_node("Gather", ["vad_final_state", "vad_second"], ["new_cell_state"], axis=0),
    ]
    graph = helper.make_graph(
        nodes, "silero_vad_256ms",
        [helper.make_tensor_value_info("audio_input", TensorProto.FLOAT, [1, INPUT_LENGTH]),
         helper.make_tensor_value_info("hidden_state", TensorProto.FLOAT, [1, STATE]),
         helper.make_tensor_value_info("cell_state", TensorProto.FLOAT, [1, STATE])],
        [helper.make_tensor_value_info("vad_output", TensorProto.FLOAT, [1, 1]),
         helper.make_tensor_value_info("new_hidden_state", TensorProto.FLOAT, [1, STATE]),
         helper.make_tensor_value_info("new_cell_state", TensorProto.FLOAT, [1, STATE])],
        initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                              producer_name="tirlow-silero-vad-converter")
    onnx.checker.check_model(model)
    return model.SerializeToString(deterministic=True)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source_folder, output_folder = sys.argv[1], sys.argv[2]
    with open(os.path.join(source_folder, SOURCE_NAME), "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != SOURCE_SHA256:
        raise SystemExit("refusing %s: SHA-256 %s, expected %s" % (SOURCE_NAME, digest, SOURCE_SHA256))
    original = onnx.load_from_string(data)
    os.makedirs(output_folder, exist_ok=True)
    write_folder(os.path.join(output_folder, MODEL_FOLDER), [("main", converted_graph(original.graph))],
                 author="Silero Team (converted by Tirlow)", license="MIT",
                 creator={"source": SOURCE_NAME, "sourceSHA256": SOURCE_SHA256,
                          "sourceLicense": "MIT, Copyright (c) 2020-present Silero Team"})
    shutil.copyfile(os.path.join(source_folder, "LICENSE"), os.path.join(output_folder, "LICENSE"))


if __name__ == "__main__":
    main()
