#!/usr/bin/python3
"""The graphs of a generated or converted model and the folder they are
written to: one ONNX graph per function under weights/, the metadata in
coremldata.bin and the program text in model.mil, as the runtime loads
them.

Imported by the generators and converters of every family.
"""

import json
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
F32 = np.float32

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
