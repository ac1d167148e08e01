#!/usr/bin/python3
"""Writes ONNX models in the forms current exporters write (IR 10,
operator sets 18 to 21: If over shape tests and constant inputs, nested
subgraphs reading outer values, Split with num_outputs, reductions with
axes inputs, weight-only and dynamic int8 quantization), each with inputs
and the outputs numpy computes for them, in the layout of ONNX's own
conformance data:

  OUTPUT_DIR/<case>/model.onnx
  OUTPUT_DIR/<case>/test_data_set_<k>/input_<i>.pb, output_<i>.pb

and single models for the reader's and the control-flow tests in
SPECIAL_DIR/<name>.onnx (symbolic shapes for streaming, limits, refusals).

Byte for byte the same on every run (fixed seeds, no times).

Usage: make_exporter_models.py OUTPUT_DIR SPECIAL_DIR
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

F32 = np.float32
FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64
BOOL = TensorProto.BOOL


def rng(seed):
    return np.random.default_rng(seed)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def model(graph, opset, ir=10, doc=""):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)], producer_name="tirlow-tests")
    m.ir_version = ir
    m.doc_string = doc
    return m


def write(out, name, m, data_sets):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(m.SerializeToString())
    for k, (inputs, outputs) in enumerate(data_sets):
        d = os.path.join(folder, "test_data_set_%d" % k)
        os.makedirs(d, exist_ok=True)
        for i, a in enumerate(inputs):
            with open(os.path.join(d, "input_%d.pb" % i), "wb") as f:
                f.write(numpy_helper.from_array(np.asarray(a)).SerializeToString())
        for i, a in enumerate(outputs):
            with open(os.path.join(d, "output_%d.pb" % i), "wb") as f:
                f.write(numpy_helper.from_array(np.asarray(a)).SerializeToString())


# --------------------------------------------------------------- models


def vad_if_over_shapes(out):
    """A voice-activity front end as exporters trace it: a rank test on the
    input's shape and a test of a constant sample-rate input choose the
    branches (nested), then Split by num_outputs and ReduceMean with an
    axes input."""
    r = rng(1)
    w16 = r.standard_normal(8).astype(F32)
    w8 = r.standard_normal(8).astype(F32)
    inner_then = helper.make_graph(
        [helper.make_node("Mul", ["x", "w16"], ["t16"])], "sr16k", [],
        [helper.make_tensor_value_info("t16", FLOAT, None)])
    inner_else = helper.make_graph(
        [helper.make_node("Mul", ["x", "w8"], ["t8"])], "sr8k", [],
        [helper.make_tensor_value_info("t8", FLOAT, None)])
    outer_then = helper.make_graph(
        [helper.make_node("Equal", ["sr", "sr16000"], ["is16k"]),
         helper.make_node("If", ["is16k"], ["scaled"], then_branch=inner_then, else_branch=inner_else)],
        "rank2", [], [helper.make_tensor_value_info("scaled", FLOAT, None)])
    outer_else = helper.make_graph(
        [helper.make_node("Unsqueeze", ["x", "zero"], ["x2"]),
         helper.make_node("Mul", ["x2", "w16"], ["x3"]),
         helper.make_node("Squeeze", ["x3", "zero"], ["x4"])],
        "rank1", [], [helper.make_tensor_value_info("x4", FLOAT, None)])
    nodes = [
        helper.make_node("Shape", ["x"], ["shape"]),
        helper.make_node("Size", ["shape"], ["rank"]),
        helper.make_node("Equal", ["rank", "two"], ["is2d"]),
        helper.make_node("If", ["is2d"], ["y"], then_branch=outer_then, else_branch=outer_else, name="rank_test"),
        helper.make_node("Split", ["y"], ["a", "b"], axis=1, num_outputs=2),
        helper.make_node("ReduceMean", ["a", "axes"], ["mean"], keepdims=1),
        helper.make_node("ReduceMean", ["b", "no_axes"], ["b_same"], keepdims=1, noop_with_empty_axes=1),
        helper.make_node("Size", ["b"], ["count"]),
    ]
    g = helper.make_graph(
        nodes, "vad_if_over_shapes",
        [helper.make_tensor_value_info("x", FLOAT, [1, 8])],
        [helper.make_tensor_value_info("mean", FLOAT, None),
         helper.make_tensor_value_info("b_same", FLOAT, None),
         helper.make_tensor_value_info("count", INT64, None)],
        [const("w16", w16), const("w8", w8), const("sr", np.int64(16000)), const("sr16000", np.int64(16000)),
         const("two", np.int64(2)), const("zero", np.array([0], np.int64)), const("axes", np.array([1], np.int64)),
         const("no_axes", np.zeros([0], np.int64))])
    x = r.standard_normal([1, 8]).astype(F32)
    y = x * w16
    write(out, "vad_if_over_shapes", model(g, 18),
          [([x], [y[:, :4].mean(axis=1, keepdims=True), y[:, 4:], np.int64(4)])])


def if_at_run_time(out):
    """A branch chosen by the data: a positive maximum takes one branch, the
    other the second; each branch reads an outer weight."""
    r = rng(2)
    w = r.standard_normal([3, 4]).astype(F32)
    then_g = helper.make_graph(
        [helper.make_node("Mul", ["x", "w"], ["p"]), helper.make_node("Relu", ["p"], ["q"])], "positive", [],
        [helper.make_tensor_value_info("q", FLOAT, None)])
    else_g = helper.make_graph(
        [helper.make_node("Sub", ["x", "w"], ["q2"])], "negative", [],
        [helper.make_tensor_value_info("q2", FLOAT, None)])
    nodes = [
        helper.make_node("ReduceMax", ["x", "all_axes"], ["m"], keepdims=0),
        helper.make_node("Greater", ["m", "zero"], ["c"]),
        helper.make_node("If", ["c"], ["y"], then_branch=then_g, else_branch=else_g, name="data_test"),
    ]
    g = helper.make_graph(
        nodes, "if_at_run_time", [helper.make_tensor_value_info("x", FLOAT, [3, 4])],
        [helper.make_tensor_value_info("y", FLOAT, [3, 4])],
        [const("w", w), const("zero", F32(0)), const("all_axes", np.array([0, 1], np.int64))])
    pos = r.standard_normal([3, 4]).astype(F32)
    neg = -np.abs(r.standard_normal([3, 4]).astype(F32)) - F32(0.1)
    write(out, "if_at_run_time", model(g, 19),
          [([pos], [np.maximum(pos * w, 0)]), ([neg], [neg - w])])


def nested_loop_and_scan(out):
    """A Loop whose body holds an If reading a value two graphs out, with a
    scan output; and a Scan accumulating rows in both directions."""
    r = rng(3)
    w = r.standard_normal(4).astype(F32)
    bias = r.standard_normal(4).astype(F32)
    first = helper.make_graph([helper.make_node("Add", ["s_in", "bias"], ["s_b"])], "first", [],
                              [helper.make_tensor_value_info("s_b", FLOAT, None)])
    later = helper.make_graph([helper.make_node("Identity", ["s_in"], ["s_i"])], "later", [],
                              [helper.make_tensor_value_info("s_i", FLOAT, None)])
    body = helper.make_graph(
        [helper.make_node("Equal", ["i", "zero"], ["is_first"]),
         helper.make_node("If", ["is_first"], ["s_start"], then_branch=first, else_branch=later),
         helper.make_node("Mul", ["s_start", "w"], ["sw"]),
         helper.make_node("Add", ["sw", "x"], ["s_out"]),
         helper.make_node("Identity", ["cond_in"], ["cond_out"]),
         helper.make_node("Identity", ["s_out"], ["row"])],
        "body",
        [helper.make_tensor_value_info("i", INT64, []), helper.make_tensor_value_info("cond_in", BOOL, []),
         helper.make_tensor_value_info("s_in", FLOAT, [4])],
        [helper.make_tensor_value_info("cond_out", BOOL, []), helper.make_tensor_value_info("s_out", FLOAT, [4]),
         helper.make_tensor_value_info("row", FLOAT, [4])])
    scan_body = helper.make_graph(
        [helper.make_node("Add", ["acc", "r"], ["acc_out"]), helper.make_node("Mul", ["acc_out", "w"], ["scaled"])],
        "scan_body",
        [helper.make_tensor_value_info("acc", FLOAT, [4]), helper.make_tensor_value_info("r", FLOAT, [4])],
        [helper.make_tensor_value_info("acc_out", FLOAT, [4]), helper.make_tensor_value_info("scaled", FLOAT, [4])])
    nodes = [
        helper.make_node("Loop", ["trips", "", "s0"], ["s_final", "rows"], body=body, name="loop"),
        helper.make_node("Scan", ["s0", "rows"], ["acc_final", "scaled_rows"], body=scan_body, num_scan_inputs=1,
                         scan_input_directions=[1], name="scan"),
    ]
    g = helper.make_graph(
        nodes, "nested_loop_and_scan",
        [helper.make_tensor_value_info("x", FLOAT, [4]), helper.make_tensor_value_info("s0", FLOAT, [4])],
        [helper.make_tensor_value_info("s_final", FLOAT, [4]), helper.make_tensor_value_info("rows", FLOAT, None),
         helper.make_tensor_value_info("acc_final", FLOAT, [4]),
         helper.make_tensor_value_info("scaled_rows", FLOAT, None)],
        [const("w", w), const("bias", bias), const("trips", np.int64(3)), const("zero", np.int64(0))])
    x = r.standard_normal(4).astype(F32)
    s0 = r.standard_normal(4).astype(F32)
    s = s0.copy()
    rows = []
    for i in range(3):
        start = s + bias if i == 0 else s
        s = start * w + x
        rows.append(s)
    rows = np.stack(rows)
    acc = s0.copy()
    scaled = [None] * 3
    for t in reversed(range(3)):
        acc = acc + rows[t]
        scaled[t] = acc * w
    write(out, "nested_loop_and_scan", model(g, 20),
          [([x, s0], [s, rows, acc, np.stack(scaled[::-1])])])


def attributes_become_inputs(out):
    """Operator versions where attributes became inputs: reductions with
    axes inputs, Pad with axes, Slice, Clip, Squeeze and Unsqueeze."""
    r = rng(4)
    x = r.standard_normal([2, 3, 4]).astype(F32)
    nodes = [
        helper.make_node("ReduceSum", ["x", "ax1"], ["sum1"], keepdims=0),
        helper.make_node("ReduceMax", ["x", "ax02"], ["max02"], keepdims=1),
        helper.make_node("ReduceMean", ["x", "none"], ["mean_all"], keepdims=0),
        helper.make_node("Pad", ["x", "pads", "pad_value", "pad_axes"], ["padded"], mode="constant"),
        helper.make_node("Slice", ["x", "starts", "ends", "slice_axes", "steps"], ["sliced"]),
        helper.make_node("Clip", ["x", "lo", "hi"], ["clipped"]),
        helper.make_node("Unsqueeze", ["sum1", "ax1"], ["unsq"]),
        helper.make_node("Squeeze", ["unsq", "ax1"], ["sq"]),
        helper.make_node("Split", ["x"], ["p0", "p1"], axis=1, num_outputs=2),
    ]
    g = helper.make_graph(
        nodes, "attributes_become_inputs", [helper.make_tensor_value_info("x", FLOAT, [2, 3, 4])],
        [helper.make_tensor_value_info(n, FLOAT, None)
         for n in ["sum1", "max02", "mean_all", "padded", "sliced", "clipped", "sq", "p0", "p1"]],
        [const("ax1", np.array([1], np.int64)), const("ax02", np.array([0, 2], np.int64)),
         const("none", np.zeros([0], np.int64)), const("pads", np.array([1, 2], np.int64)),
         const("pad_value", F32(0.5)), const("pad_axes", np.array([-1], np.int64)),
         const("starts", np.array([3, 0], np.int64)), const("ends", np.array([0, 2], np.int64)),
         const("slice_axes", np.array([2, 1], np.int64)), const("steps", np.array([-2, 1], np.int64)),
         const("lo", F32(-0.5)), const("hi", F32(0.25))])
    sum1 = x.sum(axis=1)
    padded = np.pad(x, [(0, 0), (0, 0), (1, 2)], constant_values=0.5)
    outputs = [sum1, x.max(axis=(0, 2), keepdims=True), np.array(x.mean(), F32), padded,
               x[:, 0:2, 3:0:-2], np.clip(x, -0.5, 0.25), sum1, x[:, 0:2], x[:, 2:3]]
    write(out, "attributes_become_inputs", model(g, 21), [([x], outputs)])


def int8_weight_only(out):
    """Weight-only quantization: int8 weights dequantized into a MatMul
    (runs once the quantized operators are built)."""
    r = rng(5)
    wq = r.integers(-127, 128, size=[6, 5]).astype(np.int8)
    scale = F32(0.02)
    x = r.standard_normal([2, 6]).astype(F32)
    nodes = [helper.make_node("DequantizeLinear", ["wq", "scale", "zp"], ["w"]),
             helper.make_node("MatMul", ["x", "w"], ["y"])]
    g = helper.make_graph(nodes, "int8_weight_only", [helper.make_tensor_value_info("x", FLOAT, [2, 6])],
                          [helper.make_tensor_value_info("y", FLOAT, [2, 5])],
                          [const("wq", wq), const("scale", scale), const("zp", np.int8(0))])
    y = x @ (wq.astype(F32) * scale)
    write(out, "int8_weight_only", model(g, 19, doc="quantized"), [([x], [y.astype(F32)])])


def dynamic_quantization(out):
    """Dynamic quantization as exporters write it: the activations
    quantized at run time, an integer product, the scales multiplied back
    (runs once the quantized operators are built)."""
    r = rng(6)
    wq = r.integers(0, 256, size=[6, 5]).astype(np.uint8)
    w_scale = F32(0.01)
    w_zp = np.uint8(128)
    x = r.standard_normal([3, 6]).astype(F32)
    nodes = [
        helper.make_node("DynamicQuantizeLinear", ["x"], ["xq", "x_scale", "x_zp"]),
        helper.make_node("MatMulInteger", ["xq", "wq", "x_zp", "w_zp"], ["acc"]),
        helper.make_node("Cast", ["acc"], ["acc_f"], to=FLOAT),
        helper.make_node("Mul", ["x_scale", "w_scale"], ["s"]),
        helper.make_node("Mul", ["acc_f", "s"], ["y"]),
    ]
    g = helper.make_graph(nodes, "dynamic_quantization", [helper.make_tensor_value_info("x", FLOAT, [3, 6])],
                          [helper.make_tensor_value_info("y", FLOAT, [3, 5])],
                          [const("wq", wq), const("w_scale", w_scale), const("w_zp", w_zp)])
    lo = min(0.0, float(x.min()))
    hi = max(0.0, float(x.max()))
    x_scale = F32((hi - lo) / 255.0)
    x_zp = np.uint8(np.clip(np.rint(-lo / x_scale), 0, 255))
    xq = np.clip(np.rint(x / x_scale) + x_zp, 0, 255).astype(np.uint8)
    acc = (xq.astype(np.int32) - int(x_zp)) @ (wq.astype(np.int32) - int(w_zp))
    y = acc.astype(F32) * (x_scale * w_scale)
    write(out, "dynamic_quantization", model(g, 20, doc="quantized"), [([x], [y.astype(F32)])])


# --------------------------------------------------------------- special


def save(folder, name, m):
    with open(os.path.join(folder, name + ".onnx"), "wb") as f:
        f.write(m.SerializeToString())


def special_models(folder):
    os.makedirs(folder, exist_ok=True)
    w = np.arange(1, 5, dtype=F32)
    # A rank test over a symbolic length and a run-time test of the data,
    # for streaming along N.
    then_g = helper.make_graph([helper.make_node("Mul", ["x", "w"], ["t"])], "then", [],
                               [helper.make_tensor_value_info("t", FLOAT, None)])
    else_g = helper.make_graph([helper.make_node("Neg", ["x"], ["e"])], "else", [],
                               [helper.make_tensor_value_info("e", FLOAT, None)])
    x_info = helper.make_tensor_value_info("x", FLOAT, [1, "N", 4])
    settled = helper.make_graph(
        [helper.make_node("Shape", ["x"], ["shape"]), helper.make_node("Size", ["shape"], ["rank"]),
         helper.make_node("Equal", ["rank", "three"], ["c"]),
         helper.make_node("If", ["c"], ["y"], then_branch=then_g, else_branch=else_g, name="rank_test")],
        "settled", [x_info], [helper.make_tensor_value_info("y", FLOAT, [1, "N", 4])],
        [const("w", w), const("three", np.int64(3))])
    save(folder, "if_settled_symbolic", model(settled, 18))
    runtime = helper.make_graph(
        [helper.make_node("ReduceMax", ["x", "last"], ["m"], keepdims=0),
         helper.make_node("Greater", ["m", "zero"], ["c"]),
         helper.make_node("If", ["c"], ["y"], then_branch=then_g, else_branch=else_g, name="data_test")],
        "runtime", [x_info], [helper.make_tensor_value_info("y", FLOAT, [1, "N", 4])],
        [const("w", w), const("zero", F32(0)), const("last", np.array([2], np.int64))])
    save(folder, "if_runtime_symbolic", model(runtime, 18))

    # Branches that give different shapes: the output's shape is settled
    # when the branch is.
    short_g = helper.make_graph([helper.make_node("Slice", ["x", "s0", "s2", "ax1"], ["sl"])], "short", [],
                                [helper.make_tensor_value_info("sl", FLOAT, None)])
    long_g = helper.make_graph([helper.make_node("Identity", ["x"], ["id"])], "long", [],
                               [helper.make_tensor_value_info("id", FLOAT, None)])
    shapes = helper.make_graph(
        [helper.make_node("If", ["c"], ["y"], then_branch=short_g, else_branch=long_g, name="pick")],
        "shapes", [helper.make_tensor_value_info("c", BOOL, []), helper.make_tensor_value_info("x", FLOAT, [2, 5])],
        [helper.make_tensor_value_info("y", FLOAT, None)],
        [const("s0", np.array([0], np.int64)), const("s2", np.array([2], np.int64)),
         const("ax1", np.array([1], np.int64))])
    save(folder, "if_branch_shapes_differ", model(shapes, 18))

    # An operator the runtime lacks, at the top and inside a branch.
    top = helper.make_graph([helper.make_node("Bernoulli", ["x"], ["y"], name="coin")], "top",
                            [helper.make_tensor_value_info("x", FLOAT, [4])],
                            [helper.make_tensor_value_info("y", FLOAT, [4])])
    save(folder, "unknown_operator", model(top, 18))
    bad_branch = helper.make_graph([helper.make_node("Bernoulli", ["x"], ["b"], name="inner_coin")], "bad", [],
                                   [helper.make_tensor_value_info("b", FLOAT, None)])
    inside = helper.make_graph(
        [helper.make_node("If", ["c"], ["y"], then_branch=bad_branch, else_branch=long_g, name="outer")], "inside",
        [helper.make_tensor_value_info("c", BOOL, []), helper.make_tensor_value_info("x", FLOAT, [4])],
        [helper.make_tensor_value_info("y", FLOAT, [4])])
    save(folder, "unknown_operator_in_branch", model(inside, 18))

    # Versions past what is read.
    simple = helper.make_graph([helper.make_node("Relu", ["x"], ["y"])], "simple",
                               [helper.make_tensor_value_info("x", FLOAT, [4])],
                               [helper.make_tensor_value_info("y", FLOAT, [4])])
    save(folder, "ir_version_11", model(simple, 18, ir=11))
    save(folder, "opset_22", model(simple, 22))
    save(folder, "ir_version_10_opset_21", model(simple, 21))

    # Subgraphs nested deeper than the runtime allows.
    g = long_g
    for depth in range(20):
        g = helper.make_graph([helper.make_node("If", ["c"], ["n%d" % depth], then_branch=g, else_branch=long_g)],
                              "level%d" % depth, [], [helper.make_tensor_value_info("n%d" % depth, FLOAT, None)])
    deep = helper.make_graph(g.node, "deep", [helper.make_tensor_value_info("c", BOOL, []),
                                              helper.make_tensor_value_info("x", FLOAT, [4])],
                             [helper.make_tensor_value_info("n19", FLOAT, None)])
    save(folder, "nested_too_deep", model(deep, 18))

    # Loops: a trip count past the bound, and one without any bound whose
    # rows pass the size limit.
    body = helper.make_graph(
        [helper.make_node("Identity", ["cond_in"], ["cond_out"]), helper.make_node("Identity", ["big"], ["row"])],
        "body", [helper.make_tensor_value_info("i", INT64, []), helper.make_tensor_value_info("cond_in", BOOL, [])],
        [helper.make_tensor_value_info("cond_out", BOOL, []), helper.make_tensor_value_info("row", FLOAT, None)])
    huge = helper.make_graph(
        [helper.make_node("Loop", ["trips", ""], ["rows"], body=body, name="huge_loop")], "huge",
        [helper.make_tensor_value_info("big", FLOAT, [1024])], [helper.make_tensor_value_info("rows", FLOAT, None)],
        [const("trips", np.int64(1) << 40)])
    save(folder, "loop_huge_trip_count", model(huge, 18))
    endless = helper.make_graph(
        [helper.make_node("Loop", ["", "yes"], ["rows"], body=body, name="endless_loop")], "endless",
        [helper.make_tensor_value_info("big", FLOAT, [1024])], [helper.make_tensor_value_info("rows", FLOAT, None)],
        [const("yes", np.array(True))])
    save(folder, "loop_without_bound", model(endless, 18))
    # Scan of operator set 8: batch first, lengths per entry, read backwards.
    scan_body = helper.make_graph(
        [helper.make_node("Add", ["acc_in", "x_t"], ["acc_out"]), helper.make_node("Identity", ["acc_out"], ["row"])],
        "scan8_body",
        [helper.make_tensor_value_info("acc_in", FLOAT, [1]), helper.make_tensor_value_info("x_t", FLOAT, [1])],
        [helper.make_tensor_value_info("acc_out", FLOAT, [1]), helper.make_tensor_value_info("row", FLOAT, [1])])
    scan8 = helper.make_graph(
        [helper.make_node("Scan", ["lens", "init", "xs"], ["final", "rows"], body=scan_body, num_scan_inputs=1,
                          directions=[1], name="scan8")],
        "scan8",
        [helper.make_tensor_value_info("lens", INT64, [2]), helper.make_tensor_value_info("init", FLOAT, [2, 1]),
         helper.make_tensor_value_info("xs", FLOAT, [2, 3, 1])],
        [helper.make_tensor_value_info("final", FLOAT, [2, 1]), helper.make_tensor_value_info("rows", FLOAT, [2, 3, 1])])
    save(folder, "scan_opset8_lengths", model(scan8, 8, ir=3))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    special_models(sys.argv[2])
    vad_if_over_shapes(out)
    if_at_run_time(out)
    nested_loop_and_scan(out)
    attributes_become_inputs(out)
    int8_weight_only(out)
    dynamic_quantization(out)


if __name__ == "__main__":
    main()
