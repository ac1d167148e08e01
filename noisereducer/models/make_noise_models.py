#!/usr/bin/python3
"""Writes the noise reducer's model archives, byte for byte the same on
every run: fixed random seeds, deterministic graph serialisation, tar
headers without times or owners and a gzip header without a time or name.

Profiles:
  identity          gains of one and a deep filter that passes the input
  temporal          causal and look-ahead convolutions, GRUs and skip
                    connections of unequal delay in all three graphs, with
                    reference inputs and whole-sequence outputs computed
                    here in numpy (temporal/*.pb)
  gate              our hand-designed noise estimator (noise floor per band
                    by minimum statistics, decision-directed a priori SNR,
                    log-spectral-amplitude gains for bands and low bins,
                    mains hum tracked locked to the mains in pauses and
                    through speech, and taken out in the deep filter; under
                    a babble of other talkers, the gains of a small network
                    trained by scripts/train-noise-babble-model, whose
                    weights babble-estimate.json holds), shipped as
                    "NoiseModel3_onnx.tar.gz"
  level_gate        the earlier hand-designed per-band level gate, for
                    tests (level_gate.tar.gz)
  bench             random weights at a realistic width, for timing
  broken/*          one archive per failure the library reports

Usage: make_noise_models.py OUTPUT_DIR DIGEST_HEADER
"""

import hashlib
import io
import json
import math
import os
import struct
import sys
import zlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
F32 = np.float32

# The example configuration: 48 kHz, 10 ms hops, 20 ms windows.
SR = 48000
FFT_SIZE = 960
HOP_SIZE = 480
NB_ERB = 32
NB_DF = 96
MIN_NB_ERB_FREQS = 2
DF_ORDER = 5
DF_LOOKAHEAD = 2
CONV_LOOKAHEAD = 2
NB_FREQS = FFT_SIZE // 2 + 1


# --- Archives ---------------------------------------------------------------

def tar_header(name, size, typeflag=b"0", checksum_offset=0):
    """A POSIX ustar header: mode 0644, owner 0:0, no names, time 0."""
    if len(name.encode()) > 100:
        raise ValueError("name too long for a plain header: " + name)
    header = bytearray(512)

    def put(offset, length, value):
        header[offset:offset + len(value)] = value
        assert len(value) <= length

    put(0, 100, name.encode())
    put(100, 8, b"0000644\0")
    put(108, 8, b"0000000\0")
    put(116, 8, b"0000000\0")
    put(124, 12, b"%011o\0" % size)
    put(136, 12, b"00000000000\0")
    put(148, 8, b"        ")
    put(156, 1, typeflag)
    put(257, 6, b"ustar\0")
    put(263, 2, b"00")
    put(329, 8, b"0000000\0")
    put(337, 8, b"0000000\0")
    checksum = sum(header) + checksum_offset
    put(148, 8, b"%06o\0 " % checksum)
    return bytes(header)


def tar_bytes(members, damaged_checksum=None):
    """members: list of (name, bytes) or (name, bytes, typeflag)."""
    out = io.BytesIO()
    for member in members:
        name, content = member[0], member[1]
        typeflag = member[2] if len(member) > 2 else b"0"
        offset = 1 if name == damaged_checksum else 0
        out.write(tar_header(name, len(content), typeflag, offset))
        out.write(content)
        out.write(b"\0" * ((512 - len(content) % 512) % 512))
    out.write(b"\0" * 1024)
    return out.getvalue()


def gzip_bytes(data):
    """RFC 1952 with time 0, no file name, OS unknown."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    body = compressor.compress(data) + compressor.flush()
    header = b"\x1f\x8b\x08\x00" + b"\0\0\0\0" + b"\x02\xff"
    trailer = struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)
    return header + body + trailer


def config_text(sections):
    lines = []
    for section, values in sections:
        lines.append("[%s]" % section)
        for key, value in values:
            lines.append("%s = %s" % (key, value))
        lines.append("")
    return "\n".join(lines).encode()


def example_config(conv_ch, **changes):
    """The example configuration; changes map "section.key" to a value, or
    to None to leave the key out."""
    sections = [
        ("df", [("sr", SR), ("fft_size", FFT_SIZE), ("hop_size", HOP_SIZE), ("nb_erb", NB_ERB),
                ("nb_df", NB_DF), ("min_nb_erb_freqs", MIN_NB_ERB_FREQS), ("norm_tau", 1),
                ("df_order", DF_ORDER), ("df_lookahead", DF_LOOKAHEAD)]),
        ("noisemodel", [("conv_ch", conv_ch), ("conv_lookahead", CONV_LOOKAHEAD)]),
        ("train", [("model", "noisemodel3")]),
    ]
    result = []
    for section, values in sections:
        kept = []
        for key, value in values:
            full = section + "." + key
            if full in changes:
                value = changes.pop(full)
                if value is None:
                    continue
            kept.append((key, value))
        for full in list(changes):
            if full.startswith(section + "."):
                kept.append((full.split(".", 1)[1], changes.pop(full)))
        if ("section." + section) in changes:
            changes.pop("section." + section)
            continue
        result.append((section, kept))
    assert not changes, changes
    return result


# --- Graph building ---------------------------------------------------------

OUTPUT_RANKS = {"e0": 4, "e1": 4, "e2": 4, "e3": 4, "emb": 3, "c0": 4, "lsnr": 3, "m": 4, "coefs": 5}

class GraphBuilder:
    def __init__(self, name):
        self.name = name
        self.nodes = []
        self.initializers = []
        self.inputs = []
        self.outputs = []
        self.counter = 0
        self.extremes = {}   # (value, blocks) -> its largest over that many blocks (block_extreme)

    def input(self, name, shape):
        self.inputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, shape))
        return name

    def output(self, name):
        # The rank only: the library ignores what a file says of its outputs.
        rank = OUTPUT_RANKS[name]
        self.outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [None] * rank))

    def const(self, value, name=None, dtype=F32):
        name = name or self.fresh("w")
        self.initializers.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def ints(self, values):
        return self.const(np.asarray(values, dtype=np.int64), dtype=np.int64)

    def fresh(self, base):
        self.counter += 1
        return "%s_%d" % (base, self.counter)

    def node(self, op, inputs, name=None, **attributes):
        name = name or self.fresh(op.lower())
        self.nodes.append(helper.make_node(op, inputs, [name], name=name, **attributes))
        return name

    def share_repeats(self):
        """Computes each value once: constants of equal type, shape and
        contents become one, then nodes of one operator, attributes and
        inputs become one (in build order, which is topological). Every
        operator here is a pure function of its inputs, so the outputs are
        those of the graph as built, bit for bit, with fewer steps a frame."""
        rename = {}
        kept_constants = []
        by_contents = {}
        for tensor in self.initializers:
            key = (tensor.data_type, tuple(tensor.dims), numpy_helper.to_array(tensor).tobytes())
            if key in by_contents:
                rename[tensor.name] = by_contents[key]
            else:
                by_contents[key] = tensor.name
                kept_constants.append(tensor)
        outputs = {o.name for o in self.outputs}
        kept_nodes = []
        by_form = {}
        for node in self.nodes:
            inputs = [rename.get(i, i) for i in node.input]
            del node.input[:]
            node.input.extend(inputs)
            attributes = tuple(sorted(a.SerializeToString(deterministic=True) for a in node.attribute))
            key = (node.op_type, node.domain, tuple(inputs), attributes, len(node.output))
            if key in by_form and not any(o in outputs for o in node.output):
                for mine, theirs in zip(node.output, by_form[key].output):
                    rename[mine] = theirs
                continue
            by_form.setdefault(key, node)
            kept_nodes.append(node)
        self.initializers = kept_constants
        self.nodes = kept_nodes

    def bytes(self):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs, self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], ir_version=8,
                                  producer_name="tirlow-noise-models")
        onnx.checker.check_model(model)
        return model.SerializeToString(deterministic=True)

    # Layers. Shapes are [batch, channels, time, frequency] unless named.
    def conv(self, x, weight, bias=None, pads=(0, 0, 0, 0), strides=(1, 1), name=None):
        inputs = [x, self.const(weight)] + ([self.const(bias)] if bias is not None else [])
        return self.node("Conv", inputs, name, pads=list(pads), strides=list(strides),
                         kernel_shape=list(weight.shape[2:]))

    def gru(self, x_btf, w, r, b, name=None):
        """x [1, T, F] through a forward GRU; returns [1, T, H]."""
        hidden = r.shape[-1]
        seq = self.node("Transpose", [x_btf], perm=[1, 0, 2])
        y = self.node("GRU", [seq, self.const(w), self.const(r), self.const(b)], hidden_size=hidden)
        squeezed = self.node("Squeeze", [y, self.ints([1])])
        return self.node("Transpose", [squeezed], name, perm=[1, 0, 2])


# --- Numpy references (whole sequences) --------------------------------------

def np_conv(x, weight, bias=None, pads=(0, 0, 0, 0), strides=(1, 1)):
    """ONNX Conv over [N, C, T, F] with pads (t0, f0, t1, f1)."""
    n, c, t, f = x.shape
    o, ci, kt, kf = weight.shape
    assert ci == c
    xp = np.zeros((n, c, t + pads[0] + pads[2], f + pads[1] + pads[3]), dtype=np.float64)
    xp[:, :, pads[0]:pads[0] + t, pads[1]:pads[1] + f] = x
    out_t = (xp.shape[2] - kt) // strides[0] + 1
    out_f = (xp.shape[3] - kf) // strides[1] + 1
    y = np.zeros((n, o, out_t, out_f), dtype=np.float64)
    for a in range(kt):
        for b in range(kf):
            patch = xp[:, :, a:a + strides[0] * out_t:strides[0], b:b + strides[1] * out_f:strides[1]]
            y += np.einsum("nctf,oc->notf", patch, weight[:, :, a, b].astype(np.float64))
    if bias is not None:
        y += bias.reshape(1, -1, 1, 1)
    return y


def np_gru(x_btf, w, r, b):
    """ONNX GRU (forward, linear_before_reset 0), gates z, r, h."""
    hidden = r.shape[-1]
    w = w[0].astype(np.float64)
    r = r[0].astype(np.float64)
    b = b[0].astype(np.float64)
    wz, wr, wh = w[:hidden], w[hidden:2 * hidden], w[2 * hidden:]
    rz, rr, rh = r[:hidden], r[hidden:2 * hidden], r[2 * hidden:]
    wbz, wbr, wbh, rbz, rbr, rbh = np.split(b, 6)
    sig = lambda v: 1.0 / (1.0 + np.exp(-v))
    h = np.zeros(hidden)
    out = []
    for x in x_btf[0]:
        z = sig(wz @ x + rz @ h + wbz + rbz)
        rg = sig(wr @ x + rr @ h + wbr + rbr)
        hh = np.tanh(wh @ x + rh @ (rg * h) + rbh + wbh)
        h = (1 - z) * hh + z * h
        out.append(h)
    return np.asarray(out)[None]


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


# --- Identity ---------------------------------------------------------------

IDENTITY_CONV_CH = 4


def identity_graphs(conv_ch=IDENTITY_CONV_CH, lsnr=10.0):
    """Encoder outputs of zeros and a constant local SNR; ERB gains of one;
    deep-filter coefficients of one on the tap of the frame the ERB stage
    takes (conv_lookahead frames back), zero elsewhere."""
    c = conv_ch
    enc = GraphBuilder("identity_encoder")
    erb = enc.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = enc.input("feat_spec", [1, 2, "S", NB_DF])
    enc.conv(erb, np.zeros((c, 1, 1, 1), F32), name="e0")
    enc.conv(erb, np.zeros((c, 1, 1, 1), F32), strides=(1, 2), name="e1")
    enc.conv(erb, np.zeros((c, 1, 1, 1), F32), strides=(1, 4), name="e2")
    enc.conv(erb, np.zeros((c, 1, 1, 1), F32), strides=(1, 4), name="e3")
    flat = enc.node("Squeeze", [erb, enc.ints([1])])
    enc.node("MatMul", [flat, enc.const(np.zeros((NB_ERB, c * NB_ERB // 4), F32))], "emb")
    enc.conv(df_bins, np.zeros((c, 2, 1, 1), F32), name="c0")
    level = enc.node("MatMul", [flat, enc.const(np.zeros((NB_ERB, 1), F32))])
    enc.node("Add", [level, enc.const(np.asarray([lsnr], F32))], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        enc.output(name)

    dec = GraphBuilder("identity_erb_decoder")
    dec.input("emb", [1, "S", c * NB_ERB // 4])
    dec.input("e3", [1, c, "S", NB_ERB // 4])
    dec.input("e2", [1, c, "S", NB_ERB // 4])
    dec.input("e1", [1, c, "S", NB_ERB // 2])
    e0 = dec.input("e0", [1, c, "S", NB_ERB])
    dec.conv(e0, np.zeros((1, c, 1, 1), F32), np.ones(1, F32), name="m")
    dec.output("m")

    df = GraphBuilder("identity_df_decoder")
    df.input("emb", [1, "S", c * NB_ERB // 4])
    c0 = df.input("c0", [1, c, "S", NB_DF])
    tap = DF_ORDER - 1 - CONV_LOOKAHEAD
    bias = np.zeros(DF_ORDER * 2, F32)
    bias[tap * 2] = 1.0
    planes = df.conv(c0, np.zeros((DF_ORDER * 2, c, 1, 1), F32), bias)
    per_bin = df.node("Transpose", [planes], perm=[0, 2, 3, 1])
    df.node("Reshape", [per_bin, df.ints([0, 0, 0, DF_ORDER, 2])], "coefs")
    df.output("coefs")
    return enc.bytes(), dec.bytes(), df.bytes()


# --- Temporal ---------------------------------------------------------------

TEMPORAL_CONV_CH = 8
TEMPORAL_HIDDEN = 16
TEMPORAL_FRAMES = 24


class Temporal:
    """Every graph looks one frame ahead, so each streams with a delay of
    one frame and the chain with conv_lookahead = 2. Inside, look-ahead and
    causal branches meet in additions (skip connections of unequal delay)."""

    def __init__(self):
        self.rng = np.random.default_rng(20240611)
        c, h = TEMPORAL_CONV_CH, TEMPORAL_HIDDEN
        emb = c * NB_ERB // 4

        def w(*shape, scale=None):
            fan_in = np.prod(shape[1:]) if len(shape) > 1 else shape[0]
            s = scale if scale is not None else 1.0 / math.sqrt(fan_in)
            return (self.rng.standard_normal(shape) * s).astype(F32)

        def gru_weights(inputs):
            return (w(1, 3 * h, inputs, scale=0.5 / math.sqrt(inputs)), w(1, 3 * h, h, scale=0.5 / math.sqrt(h)),
                    w(1, 6 * h, scale=0.1))

        p = {}
        # Encoder.
        p["ahead0"], p["ahead0b"] = w(c, 1, 3, 3), w(c, scale=0.1)  # time pads (1, 1): one frame ahead
        p["causal0"] = w(c, 1, 2, 3)                                  # time pads (1, 0)
        p["down1"] = w(c, c, 1, 3)                                    # frequency stride 2
        p["down2"] = w(c, c, 1, 3)
        p["causal3"] = w(c, c, 2, 3)
        p["enc_gru"] = gru_weights(emb)
        p["enc_out"] = w(h, emb, scale=1.0 / math.sqrt(h))
        p["lsnr"] = w(emb, 1, scale=1.0 / math.sqrt(emb))
        p["spec_ahead"], p["spec_causal"] = w(c, 2, 3, 1), w(c, 2, 1, 3)
        # ERB decoder.
        p["erb_gru"] = gru_weights(emb)
        p["erb_in"] = w(h, emb, scale=1.0 / math.sqrt(h))
        p["erb_causal3"] = w(c, c, 2, 3)
        p["erb_ahead2"] = w(c, c, 3, 1)
        p["up_8_16"] = np.kron(np.eye(8), np.ones((1, 2))).astype(F32)
        p["up_16_32"] = np.kron(np.eye(16), np.ones((1, 2))).astype(F32)
        p["erb_causal1"] = w(c, c, 2, 3)
        p["erb_mask"], p["erb_maskb"] = w(1, c, 1, 3), w(1, scale=0.1)
        # DF decoder.
        p["df_gru"] = gru_weights(emb)
        p["df_out"] = w(h, NB_DF * DF_ORDER * 2, scale=1.0 / math.sqrt(h))
        p["df_ahead"] = w(c, c, 3, 1)
        p["df_causal"] = w(c, c, 2, 1)
        p["df_planes"] = w(DF_ORDER * 2, c, 1, 1)
        self.p = p

    # ---- graphs
    def encoder(self):
        p = self.p
        g = GraphBuilder("temporal_encoder")
        erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
        df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])
        ahead = g.conv(erb, p["ahead0"], p["ahead0b"], pads=(1, 1, 1, 1))
        causal = g.conv(erb, p["causal0"], pads=(1, 1, 0, 1))
        e0 = g.node("Relu", [g.node("Add", [ahead, causal])], "e0")
        e1 = g.node("Relu", [g.conv(e0, p["down1"], pads=(0, 1, 0, 1), strides=(1, 2))], "e1")
        e2 = g.node("Relu", [g.conv(e1, p["down2"], pads=(0, 1, 0, 1), strides=(1, 2))], "e2")
        e3 = g.node("Relu", [g.node("Add", [g.conv(e2, p["causal3"], pads=(1, 1, 0, 1)), e2])], "e3")
        flat = g.node("Reshape", [g.node("Transpose", [e3], perm=[0, 2, 1, 3]), g.ints([0, 0, -1])])
        state = g.gru(flat, *p["enc_gru"])
        emb = g.node("Add", [g.node("MatMul", [state, g.const(p["enc_out"])]), flat], "emb")
        g.node("Sub", [g.node("Mul", [g.node("Sigmoid", [g.node("MatMul", [emb, g.const(p["lsnr"])])]),
                                      g.const(np.asarray([50.0], F32))]),
                       g.const(np.asarray([15.0], F32))], "lsnr")
        spec_ahead = g.conv(df_bins, p["spec_ahead"], pads=(1, 0, 1, 0))
        spec_causal = g.conv(df_bins, p["spec_causal"], pads=(0, 1, 0, 1))
        g.node("Tanh", [g.node("Add", [spec_ahead, spec_causal])], "c0")
        for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
            g.output(name)
        return g.bytes()

    def erb_decoder(self):
        p, c = self.p, TEMPORAL_CONV_CH
        g = GraphBuilder("temporal_erb_decoder")
        emb = g.input("emb", [1, "S", c * NB_ERB // 4])
        e3 = g.input("e3", [1, c, "S", NB_ERB // 4])
        e2 = g.input("e2", [1, c, "S", NB_ERB // 4])
        e1 = g.input("e1", [1, c, "S", NB_ERB // 2])
        e0 = g.input("e0", [1, c, "S", NB_ERB])
        state = g.gru(emb, *p["erb_gru"])
        planes = g.node("Reshape", [g.node("MatMul", [state, g.const(p["erb_in"])]), g.ints([0, 0, c, NB_ERB // 4])])
        d3 = g.node("Add", [g.node("Transpose", [planes], perm=[0, 2, 1, 3]), e3])
        d3 = g.node("Relu", [g.conv(d3, p["erb_causal3"], pads=(1, 1, 0, 1))])
        d2 = g.node("Relu", [g.conv(g.node("Add", [d3, e2]), p["erb_ahead2"], pads=(1, 0, 1, 0))])
        up = g.node("MatMul", [d2, g.const(p["up_8_16"])])
        d1 = g.node("Relu", [g.conv(g.node("Add", [up, e1]), p["erb_causal1"], pads=(1, 1, 0, 1))])
        up = g.node("MatMul", [d1, g.const(p["up_16_32"])])
        g.node("Sigmoid", [g.conv(g.node("Add", [up, e0]), p["erb_mask"], p["erb_maskb"], pads=(0, 1, 0, 1))], "m")
        g.output("m")
        return g.bytes()

    def df_decoder(self):
        p, c = self.p, TEMPORAL_CONV_CH
        g = GraphBuilder("temporal_df_decoder")
        emb = g.input("emb", [1, "S", c * NB_ERB // 4])
        c0 = g.input("c0", [1, c, "S", NB_DF])
        state = g.gru(emb, *p["df_gru"])
        from_state = g.node("Reshape", [g.node("MatMul", [state, g.const(p["df_out"])]),
                                        g.ints([0, 0, NB_DF, DF_ORDER * 2])])
        ahead = g.conv(c0, p["df_ahead"], pads=(1, 0, 1, 0))
        causal = g.conv(c0, p["df_causal"], pads=(1, 0, 0, 0))
        mixed = g.conv(g.node("Relu", [g.node("Add", [ahead, causal])]), p["df_planes"])
        from_conv = g.node("Transpose", [mixed], perm=[0, 2, 3, 1])
        total = g.node("Tanh", [g.node("Add", [from_state, from_conv])])
        g.node("Reshape", [total, g.ints([0, 0, 0, DF_ORDER, 2])], "coefs")
        g.output("coefs")
        return g.bytes()

    # ---- whole-sequence references
    def ref_encoder(self, erb, df_bins):
        p = self.p
        relu = lambda v: np.maximum(v, 0)
        e0 = relu(np_conv(erb, p["ahead0"], p["ahead0b"], (1, 1, 1, 1)) + np_conv(erb, p["causal0"], None, (1, 1, 0, 1)))
        e1 = relu(np_conv(e0, p["down1"], None, (0, 1, 0, 1), (1, 2)))
        e2 = relu(np_conv(e1, p["down2"], None, (0, 1, 0, 1), (1, 2)))
        e3 = relu(np_conv(e2, p["causal3"], None, (1, 1, 0, 1)) + e2)
        flat = e3.transpose(0, 2, 1, 3).reshape(1, e3.shape[2], -1)
        state = np_gru(flat, *p["enc_gru"])
        emb = state @ p["enc_out"] + flat
        lsnr = sigmoid(emb @ p["lsnr"]) * 50 - 15
        c0 = np.tanh(np_conv(df_bins, p["spec_ahead"], None, (1, 0, 1, 0)) + np_conv(df_bins, p["spec_causal"], None, (0, 1, 0, 1)))
        return [e0, e1, e2, e3, emb, c0, lsnr]

    def ref_erb_decoder(self, emb, e3, e2, e1, e0):
        p, c = self.p, TEMPORAL_CONV_CH
        relu = lambda v: np.maximum(v, 0)
        state = np_gru(emb, *p["erb_gru"])
        planes = (state @ p["erb_in"]).reshape(1, emb.shape[1], c, NB_ERB // 4).transpose(0, 2, 1, 3)
        d3 = relu(np_conv(planes + e3, p["erb_causal3"], None, (1, 1, 0, 1)))
        d2 = relu(np_conv(d3 + e2, p["erb_ahead2"], None, (1, 0, 1, 0)))
        d1 = relu(np_conv(d2 @ p["up_8_16"] + e1, p["erb_causal1"], None, (1, 1, 0, 1)))
        return [sigmoid(np_conv(d1 @ p["up_16_32"] + e0, p["erb_mask"], p["erb_maskb"], (0, 1, 0, 1)))]

    def ref_df_decoder(self, emb, c0):
        p = self.p
        t = emb.shape[1]
        state = np_gru(emb, *p["df_gru"])
        from_state = (state @ p["df_out"]).reshape(1, t, NB_DF, DF_ORDER * 2)
        mixed = np_conv(np.maximum(np_conv(c0, p["df_ahead"], None, (1, 0, 1, 0)) +
                                   np_conv(c0, p["df_causal"], None, (1, 0, 0, 0)), 0), p["df_planes"])
        return [np.tanh(from_state + mixed.transpose(0, 2, 3, 1)).reshape(1, t, NB_DF, DF_ORDER, 2)]

    def references(self):
        """Random whole-sequence inputs of each graph with its outputs."""
        rng = np.random.default_rng(99)
        c, t = TEMPORAL_CONV_CH, TEMPORAL_FRAMES
        sample = lambda *shape: rng.standard_normal(shape).astype(F32)
        files = {}
        erb, df_bins = sample(1, 1, t, NB_ERB), sample(1, 2, t, NB_DF)
        files["enc_in"] = [erb, df_bins]
        files["enc_out"] = self.ref_encoder(erb, df_bins)
        dec_in = [sample(1, t, c * NB_ERB // 4), sample(1, c, t, NB_ERB // 4), sample(1, c, t, NB_ERB // 4),
                  sample(1, c, t, NB_ERB // 2), sample(1, c, t, NB_ERB)]
        files["erb_dec_in"] = dec_in
        files["erb_dec_out"] = self.ref_erb_decoder(*dec_in)
        df_in = [sample(1, t, c * NB_ERB // 4), sample(1, c, t, NB_DF)]
        files["df_dec_in"] = df_in
        files["df_dec_out"] = self.ref_df_decoder(*df_in)
        return files


# --- The shipped gate -------------------------------------------------------

def alpha_from_tau(sr, hop, tau):
    c = F32(math.exp(F32(F32(-hop) / F32(sr)) / F32(tau)))
    for d in range(3, 10):
        p = F32(10 ** d)
        a = F32(np.floor(c * p + F32(0.5))) / p
        if a < 1:
            return F32(a)
    return F32(c)


def erb_widths(sr, fft_size, nb_erb, min_nb):
    """The library's band layout, in the same 32-bit float steps."""
    nyquist = F32(sr // 2)
    erb_high = F32(9.265) * F32(np.log(F32(1) + nyquist / F32(228.84552)))
    step = F32(erb_high / F32(nb_erb))
    freq_width = F32(F32(sr) / F32(fft_size))
    widths, prev, over = [], 0, 0
    for i in range(1, nb_erb + 1):
        f = F32((F32(np.exp(F32(F32(i) * step) / F32(9.265))) - F32(1)) * F32(228.84552))
        q = F32(f / freq_width)
        edge = max(int(math.floor(abs(q) + 0.5)) * (1 if q >= 0 else -1), 0)
        w = edge - prev - over
        widths.append(max(w, min_nb))
        over = min_nb - w if w < min_nb else 0
        prev = edge
    widths[-1] += 1
    widths[-1] += fft_size // 2 + 1 - sum(widths)
    return widths


GATE_FLOOR_POINTS = 60   # floor = the lowest of 60 smoothed levels, 20 ms apart
GATE_HOLD_FRAMES = 6     # a band stays open for 50 ms after it was last open
GATE_MIN_GAIN = 0.03     # -30 dB when closed
GATE_SOFTNESS_DB = 1.5


def gate_thresholds(widths):
    """dB above the noise floor at which a band is half open. The floor is a
    minimum over a second of smoothed levels, which lies further below the
    noise's mean level in narrow bands (fewer bins, more spread)."""
    return np.asarray([5.0 + 12.0 / math.sqrt(max(w, 1)) for w in widths], F32)


def gate_graphs():
    """A per-band noise gate computed from the ERB features alone.

    The features are x = alpha (L - M') / 40 with L the band level in dB and
    M' the running mean before this frame (M = (1 - alpha) L + alpha M'), so
    u = 40 x / alpha = L - M' and every level difference inside a window is
    a fixed linear combination of the window's u. One causal convolution
    gives, per band, the 3-frame smoothed levels of the last second relative
    to the newest frame; the floor is their minimum and D = the current
    smoothed level minus the floor. The gate opens smoothly around a
    threshold per band, holds for 50 ms, spreads to neighbouring bands, and
    is applied to the ERB bands (e0 -> mask) and to the low bins that the
    deep filter replaces (c0 -> coefficients on the target frame's tap).
    The whole encoder looks conv_lookahead frames ahead through a crop at
    its input, so its gains belong to the frame the library applies them to.
    """
    alpha = float(alpha_from_tau(SR, HOP_SIZE, 1.0))
    widths = erb_widths(SR, FFT_SIZE, NB_ERB, MIN_NB_ERB_FREQS)
    thresholds = gate_thresholds(widths)
    k = GATE_FLOOR_POINTS
    taps = 2 * k + 1  # y_0 (newest) ... y_{2k}

    # Relative level of the frame m steps back: l_m = y_m - y_0 - (1 - alpha) sum_{i=1..m} y_i.
    def level(m):
        row = np.zeros(taps)
        if m == 0:
            return row
        row[m] += 1
        row[0] -= 1
        row[1:m + 1] -= (1 - alpha)
        return row

    # Channel i: the smoothed level around the frame 1 + 2i steps back.
    kernel = np.zeros((k, 1, taps, 1))
    for i in range(k):
        smoothed = (level(2 * i) + level(2 * i + 1) + level(2 * i + 2)) / 3
        # Conv taps run oldest first: kernel index a meets y_{taps-1-a}.
        kernel[i, 0, :, 0] = smoothed[::-1]
    kernel = kernel.astype(F32)

    g = GraphBuilder("gate_encoder")
    erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])
    ahead = g.node("Pad", [erb, g.ints([0, 0, -CONV_LOOKAHEAD, 0, 0, 0, CONV_LOOKAHEAD, 0])])
    u = g.node("Mul", [ahead, g.const(np.asarray([40.0 / alpha], F32))])
    levels = g.conv(u, kernel, pads=(taps - 1, 0, 0, 0))                      # [1, k, S, 32]
    floor = g.node("Neg", [g.node("ReduceMax", [g.node("Neg", [levels])], axes=[1], keepdims=1)])
    now = g.node("Slice", [levels, g.ints([0]), g.ints([1]), g.ints([1])])
    above = g.node("Sub", [now, floor])                                       # D >= 0, [1, 1, S, 32]
    openness = g.node("Sigmoid", [g.node("Div", [g.node("Sub", [above, g.const(thresholds)]),
                                                 g.const(np.asarray([GATE_SOFTNESS_DB], F32))])])
    # Hold: the largest openness of the last frames, through one-hot taps.
    hold = np.zeros((GATE_HOLD_FRAMES, 1, GATE_HOLD_FRAMES, 1), F32)
    for i in range(GATE_HOLD_FRAMES):
        hold[i, 0, i, 0] = 1
    held = g.node("ReduceMax", [g.conv(openness, hold, pads=(GATE_HOLD_FRAMES - 1, 0, 0, 0))], axes=[1], keepdims=1)
    spread = g.node("MaxPool", [held], kernel_shape=[1, 3], pads=[0, 1, 0, 1])
    gains = g.node("Add", [g.node("Mul", [spread, g.const(np.asarray([1 - GATE_MIN_GAIN], F32))]),
                           g.const(np.asarray([GATE_MIN_GAIN], F32))], "e0")
    band_of_bin = np.zeros((NB_ERB, NB_DF), F32)
    start = 0
    for b, w in enumerate(widths):
        for f in range(start, min(start + w, NB_DF)):
            band_of_bin[b, f] = 1
        start += w
    g.node("MatMul", [gains, g.const(band_of_bin)], "c0")
    g.node("MatMul", [gains, g.const(np.zeros((NB_ERB, NB_ERB // 2), F32))], "e1")
    g.node("MatMul", [gains, g.const(np.zeros((NB_ERB, NB_ERB // 4), F32))], "e2")
    g.node("MatMul", [gains, g.const(np.zeros((NB_ERB, NB_ERB // 4), F32))], "e3")
    squeezed = g.node("Squeeze", [gains, g.ints([1])])
    g.node("MatMul", [squeezed, g.const(np.zeros((NB_ERB, NB_ERB // 4), F32))], "emb")
    # Local SNR: from the mean distance above the floor, kept inside the
    # bounds so that both stages always run (the gate decides on its own).
    mean_above = g.node("ReduceMean", [g.node("Squeeze", [above, g.ints([1])])], axes=[2], keepdims=1)
    estimate = g.node("Sub", [g.node("Mul", [mean_above, g.const(np.asarray([2.0], F32))]),
                              g.const(np.asarray([10.0], F32))])
    g.node("Clip", [estimate, g.const(np.asarray(-15.0, F32)), g.const(np.asarray(35.0, F32))], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        g.output(name)

    return g.bytes(), gate_erb_decoder(), gate_df_decoder()


def gate_erb_decoder():
    """The mask is the encoder's band gains (e0)."""
    d = GraphBuilder("gate_erb_decoder")
    d.input("emb", [1, "S", NB_ERB // 4])
    d.input("e3", [1, 1, "S", NB_ERB // 4])
    d.input("e2", [1, 1, "S", NB_ERB // 4])
    d.input("e1", [1, 1, "S", NB_ERB // 2])
    e0 = d.input("e0", [1, 1, "S", NB_ERB])
    d.node("Clip", [e0, d.const(np.asarray(0.0, F32)), d.const(np.asarray(1.0, F32))], "m")
    d.output("m")
    return d.bytes()


def gate_df_decoder():
    """The bin gains (c0) on the tap of the frame the ERB stage takes."""
    f = GraphBuilder("gate_df_decoder")
    f.input("emb", [1, "S", NB_ERB // 4])
    c0 = f.input("c0", [1, 1, "S", NB_DF])
    per_bin = f.node("Unsqueeze", [f.node("Transpose", [c0], perm=[0, 2, 3, 1]), f.ints([4])])  # [1, S, 96, 1, 1]
    onehot = np.zeros((DF_ORDER, 2), F32)
    onehot[DF_ORDER - 1 - CONV_LOOKAHEAD, 0] = 1
    f.node("Reshape", [f.node("Mul", [per_bin, f.const(onehot)]), f.ints([0, 0, 0, DF_ORDER, 2])], "coefs")
    f.output("coefs")
    return f.bytes()


# --- The shipped estimator --------------------------------------------------

EST_SMOOTH_FRAMES = 5        # band levels averaged over 50 ms around the frame
EST_FLOOR_SMOOTH_FRAMES = 8  # and over 80 ms for the estimator's floor: its lowest mean varies less, so noise
                             # alone stands out of the floor less often and speech can count from lower
EST_MIN_BLOCK = 10           # the floor: lowest smoothed level of 15 blocks of 10 frames (1.5 s)
EST_MIN_BLOCKS = 15
EST_TARGET_DELAY = CONV_LOOKAHEAD   # the frame the gains are for lies this many frames back
EST_DD_FRAMES = 4            # decision-directed rule unrolled over this many frames
EST_DD_ALPHA = 0.92
EST_DD_ALPHA_HUM = 0.8       # where mains hum is found: what the tracker leaves is steady, so the estimate may follow the voice faster
EST_XI_MIN_DB = -25.0
EST_ABSENCE = 0.35           # prior chance that a band holds no speech
EST_GAIN_FLOOR = 1e-4       # the gain of a band that holds no speech (the strength's own limit comes on top)
EST_ACROSS = 0.2            # weight of each neighbouring band's speech presence against the band's own
EST_ACROSS_HUM = 0.0        # the same where mains hum is found, whose lone low bands hold no noise to open
EST_BIAS_SCALE = 0.6         # share of the floor's bias for noise that is added back (speech lifts the minimum)
EST_BIAS_LOW_BANDS = 2       # below 150 Hz, where a voice has little and rumble and brown noise the most,
EST_BIAS_SCALE_LOW = 1.2     # more than the bias for white noise is added back
EST_BIAS_FAR_DB = (30.0, 38.0)   # a band whose speech stands this far above its floor (the loudest 50 ms
EST_BIAS_PEAK_BLOCKS = 15    # of 1.5 s, no longer than the floor's own window, which a reader's pre-roll covers)
EST_BIAS_SCALE_FAR = 1.2     # takes this share: that speech loses nothing to a higher floor
EST_BIAS_SCALE_HUM = 0.5     # the share throughout where mains hum is found
EST_GAIN_BIAS_SCALE = 0.3    # the gains' own floor takes less (more below 150 Hz) than the floor that decides
EST_GAIN_BIAS_SCALE_LOW = 1.6   # whether a frame holds speech: noise alone still finds its frames closed, and
                             # weak speech inside a frame of speech keeps more
EST_GAIN_BIAS_SCALE_HUM = 0.4    # and where mains hum is found, less than its floor's share: the voice over the hum
                                 # keeps more of its weak parts, and the pauses still close
EST_GAIN_BIAS_SCALE_HUM_SPEECH = -1.5   # and in frames of clear speech over 50 Hz hum, in the bands the hum is
                                        # tracked in, less again;
EST_GAIN_BIAS_SCALE_HUM_SPEECH_60 = 0.8  # over 60 Hz hum, whose tracker leaves more of it under a voice, higher
EST_HUM_SPEECH_DB = (3.0, 6.0)   # clear speech: the mean level above the floor (as for the presence),
                                 # fully from the second
EST_BIN_DETAIL = 0.3         # exponent of a bin's share of its band's power in its own SNR
EST_PRESENCE_DB = 0.8        # mean level above the floor from which a frame counts as speech,
EST_PRESENCE_RAMP_DB = 1.5   # fully so this much higher,
EST_PRESENCE_RAMP_LOUD_DB = 1.0   # or this much in loud noise (below),
EST_PRESENCE_RAMP_HUM_DB = 3.0   # or this much where mains hum is found
EST_PRESENCE_HOLD = 12       # frames a frame of speech keeps the gains open, over most gaps between words
EST_PRESENCE_HOLD_LONG = 28  # the same in loud noise without mains hum
EST_LOUD_PEAK_DB = (7.0, 9.0)   # loud noise: the loudest 50 ms of the last 1.5 s stands less than the first
                                # above the floor (fully; not at all from the second), as the mean of the bands
EST_STEADY_FRAMES = 10       # a band as steady as a tone over this many frames is kept
EST_STEADY_DB = 0.15         # mean change of level per frame, in dB
EST_STEADY_SOFTNESS_DB = 0.02
EST_SMOOTH_SLOPE = 50.0      # gain smoothing: closes with z = 0.8
EST_SMOOTH_LIMIT = math.log(4.0)
HUM_WINDOW = 150            # frames over which a bin's correlations across frames are averaged (1.5 s)
HUM_DETECT_LAG = 4           # coherence at this lag tells a steady tone (white noise and speech stay low)
HUM_FLAG_FROM, HUM_FLAG_TO = 0.45, 0.75   # coherence in 50 ... 200 Hz that marks mains hum
HUM_BIN_FROM, HUM_BIN_TO = 0.1, 0.4       # share of a bin's power its prediction explains, from which it is used
HUM_NEAR_FLOOR_DB = (4.0, 8.0)   # a band this close to its floor holds only the noise
HUM_LOADING = 0.01           # diagonal loading of the predictor's correlations
HUM_FLAG_BINS = (1, 5)       # bins of 50 ... 200 Hz
HUM_TRACK_BINS = 24          # bins the hum is tracked in through speech (up to 1.15 kHz)
HUM_TRACK_KEEP = 0.85        # the tracked hum keeps this much of itself a frame near the floor (all of it above),
HUM_TRACK_KEEP_60 = 0.93     # and at 60 Hz, whose five steps need a longer average to part
HUM_TRACK_NEAR_DB = (2.0, 5.0)   # a band this close to its floor updates the tracked hum
HUM_TURN_KEEP = 0.9          # the mean turn over ten frames keeps this much of itself a frame
HUM_TURN_LIMIT = 0.3         # the most a bin's hum turns a frame beyond its step
HUM_TRACK_HELD = (0.08, 0.2)   # the tracked hum's power as a share of the bin's near the floor, from which it is used
HUM_TRACK_FRAME_DB = (3.0, 5.0)   # the same for the power of all tracked bins together
HUM_TRACK_SCALE = 1e-3       # the tracker's state is held this small, where tanh is linear
HUM_BIN_OVER_DB = (3.0, 6.0)   # a bin this far above its hum near the floor holds a voice
HUM_SPEECH_TAKE = 0.02       # under speech the tracked hum takes in this much of a frame, times its share of the floor
HUM_LEFT_SHARE_60 = 0.05     # at 60 Hz the tracked hum takes a bin's level at most this far below the prediction's
HUM_SPEECH_TAKE_60 = 0.04    # and at 60 Hz, whose parts, held to their harmonics' shapes, take in less of a voice
HUM_ROOT_SCALE = 1e-3        # the same for the mean magnitude of the features
EST_CLEAN_PEAK_BLOCKS = 30   # the loudest 50 ms of the last 3 s
EST_CLEAN_FROM_DB, EST_CLEAN_TO_DB = 36.0, 44.0   # its height above the floor from which the sound is left alone
EST_QUIET_BAND_FROM_DB, EST_QUIET_BAND_TO_DB = 48.0, 56.0   # the same for each band on its own
EST_QUIET_BELOW_FROM_DB, EST_QUIET_BELOW_TO_DB = 50.0, 58.0  # a band's floor below the loudest band's peak,
EST_QUIET_HEARD_FROM_DB, EST_QUIET_HEARD_TO_DB = 16.0, 24.0  # where speech stands this far above it in the band
EST_CLEAN_WAIT_FRAMES = 360  # frames of signal before that rule applies (longer than its window)
EST_LEVEL_SCALE = 1e-4       # recurrent states hold levels this small, where tanh is linear
EST_GAIN_SCALE = 1e-3


BABBLE_WEIGHTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "babble-estimate.json")
BABBLE_LOGIT = (0.0, 2.0)    # the babble presence's logit, its mean over
BABBLE_PRESENCE_FRAMES = 50  # 0.5 s, over which the trained gains take over
BABBLE_SNR_DB = (0.0, 10.0)  # the estimated SNR (mean over 0.5 s) over which the trained gains come to count fully


def babble_estimate(g, raw_level, smoothed, floor, ready):
    """The trained estimate for a babble of other talkers
    (scripts/train-noise-babble-model): a network of one hidden layer over
    each band's levels (before the hum is taken out) above its floor (the
    lowest 50 ms mean of 1.5 s): the 50 ms mean, the loudest 50 ms of
    1.5 s, the means over 0.5 s and 1.5 s, the lowest 50 ms mean of 0.5 s,
    the newest three frames, and the floor's shape across bands. It gives
    the gains of the frame conv_lookahead frames back, the logit of the
    chance that the noise is a babble, and the SNR.

    Returns the gains, which count the less the lower the SNR (over 0.5 s;
    not at all at BABBLE_SNR_DB[0], where any gain costs the voice more
    than the noise), and how far they are used: 0 below the presence's
    threshold, for steady noise and clean speech, and until `ready`."""
    with open(BABBLE_WEIGHTS) as f:
        weights = json.load(f)
    n_feat, scale, hidden = weights["features"], weights["feature_scale"], weights["hidden"]
    w1 = np.asarray(weights["w1"], np.float64).reshape(NB_ERB, n_feat, hidden)
    b1 = np.asarray(weights["b1"], np.float64)
    w2 = np.asarray(weights["w2"], np.float64)
    b2 = np.asarray(weights["b2"], np.float64)
    assert n_feat == 9 and w2.shape == (hidden, NB_ERB + 2)
    c = lambda v: g.const(np.asarray(v, F32))

    def back(k):
        one_hot = np.zeros((1, 1, k + 1, 1), F32)
        one_hot[0, 0, 0, 0] = 1
        return g.conv(raw_level, one_hot, pads=(k, 0, 0, 0))

    # The levels as they are, the floor last: each feature's difference
    # from the floor (and the floor's shape) is folded into the weights.
    negated_low = block_extreme(g, g.node("Neg", [smoothed]), 5)
    levels = [smoothed, block_extreme(g, smoothed, EST_MIN_BLOCKS), running_mean(g, raw_level, 50),
              running_mean(g, raw_level, 150), negated_low, raw_level, back(1), back(2), floor]
    first = w1 * scale                                  # [band, feature, hidden]
    folded = np.zeros((n_feat, NB_ERB, hidden))
    for f in range(n_feat - 1):
        folded[f] = -first[:, f] if f == 4 else first[:, f]
    shape = first[:, n_feat - 1]
    folded[n_feat - 1] = -first[:, :n_feat - 1].sum(axis=1) + shape - shape.sum(axis=0) / NB_ERB
    x = g.node("Concat", levels, axis=3)
    h = g.node("Relu", [g.node("Add", [g.node("MatMul", [x, c(folded.reshape(n_feat * NB_ERB, hidden))]), c(b1)])])
    # Outputs, each made ready for its use: the gains' logits negated, the
    # presence as its ramp, the SNR as minus the share of the gains.
    lo, hi = BABBLE_SNR_DB
    out_scale = np.concatenate([-np.ones(NB_ERB), [1.0 / (BABBLE_LOGIT[1] - BABBLE_LOGIT[0])],
                                [-1.0 / (scale * (hi - lo))]])
    out_shift = np.concatenate([np.zeros(NB_ERB), [-BABBLE_LOGIT[0] / (BABBLE_LOGIT[1] - BABBLE_LOGIT[0])],
                                [lo / (hi - lo)]])
    out = g.node("Add", [g.node("MatMul", [h, c(w2 * out_scale)]), c(b2 * out_scale + out_shift)])
    piece = lambda i, j: g.node("Slice", [out, g.ints([i]), g.ints([j]), g.ints([3])])
    minus_share = g.node("Clip", [running_mean(g, piece(NB_ERB + 1, NB_ERB + 2), 50), c(-1.0), c(0.0)])
    # sigmoid(z) ** share = exp(-share softplus(-z))
    gains = g.node("Exp", [g.node("Mul", [g.node("Softplus", [piece(0, NB_ERB)]), minus_share])])
    # A babble goes on: a few frames alike (of a voice alone) do not count.
    present = g.node("Clip", [running_mean(g, piece(NB_ERB, NB_ERB + 1), BABBLE_PRESENCE_FRAMES), c(0.0), c(1.0)])
    return gains, g.node("Mul", [present, ready])


def band_of_bin_matrix(widths):
    """[nb_erb, nb_df]: 1 where a deep-filter bin lies in a band."""
    m = np.zeros((NB_ERB, NB_DF), F32)
    start = 0
    for b, w in enumerate(widths):
        for f in range(start, min(start + w, NB_DF)):
            m[b, f] = 1
        start += w
    return m


def stft_band_levels(signal, widths):
    """Band levels in dB of the library's analysis (window, scale, bands)."""
    n = np.arange(FFT_SIZE)
    window = np.sin(0.5 * np.pi * np.sin(0.5 * np.pi * (n + 0.5) / (FFT_SIZE // 2)) ** 2)
    frames = (len(signal) - FFT_SIZE) // HOP_SIZE
    idx = np.arange(FFT_SIZE)[None, :] + HOP_SIZE * np.arange(frames)[:, None]
    spectrum = np.fft.rfft(signal[idx] * window, axis=1) * (2.0 * HOP_SIZE / FFT_SIZE ** 2)
    power = np.abs(spectrum) ** 2
    edges = np.concatenate([[0], np.cumsum(widths)])
    bands = np.stack([power[:, edges[b]:edges[b + 1]].mean(axis=1) for b in range(NB_ERB)], axis=1)
    return 10 * np.log10(bands + 1e-10)


def floor_bias_db(widths):
    """How far the tracked floor (the lowest 80 ms mean of dB levels over
    1.5 s) lies below the mean noise power, per band, for white noise
    through the library's own analysis: the bias the estimator corrects."""
    rng = np.random.default_rng(1234)
    levels = stft_band_levels(rng.standard_normal(SR * 60) * 0.05, widths)
    mean_db = 10 * np.log10(np.mean(10 ** (levels / 10), axis=0))
    k = EST_FLOOR_SMOOTH_FRAMES
    smoothed = np.stack([levels[i:len(levels) - k + 1 + i] for i in range(k)]).mean(axis=0)
    window = EST_MIN_BLOCK * EST_MIN_BLOCKS
    lows = np.stack([smoothed[i:len(smoothed) - window + 1 + i] for i in range(window)]).min(axis=0)
    return np.round(mean_db - lows.mean(axis=0), 2).astype(F32)


def estimator_graphs():
    """A noise estimator per ERB band and per low bin, from the ERB and
    complex features alone.

    Levels: the ERB features are x = (L - M) / 40 with L the band level in
    dB and M its running mean, which moves by 40 x (1 - alpha) / alpha per
    frame from a known start. An LSTM whose gates are always open sums
    those steps (tanh is linear at the scale used), so L = M + 40 x.

    Noise floor (minimum statistics): the lowest 80 ms mean level of the
    last 1.5 s, found as the minimum of 15 block minima through one-hot and
    dilated causal convolutions, plus part of the bias that minimum has for
    white noise: less than all of it, so that the weak parts of the speech
    stay, but all of it where the band's speech stands far above the floor
    and more than all of it below 150 Hz, where a voice has little and
    rumble most of its power; where mains hum is found, one share
    throughout, as a steady tone's floor has no bias. The gains are
    measured against a floor with less of the bias (more below 150 Hz)
    than the one that tells frames of speech (where mains hum is found
    too), which keeps noise alone closed.

    Gains: a posteriori SNR of the last frames against the floor (for the
    low bins, the band's SNR weighted by the bin's share of the band's
    power), the decision-directed a priori SNR unrolled over four frames,
    and the log-spectral-amplitude gain where speech is present, mixed in
    the log domain with a low floor by the chance of speech (smoothed
    across bands and across bins, so that no lone band opens). Gains are
    closed in frames where no band stands out of its floor (held open
    120 ms after speech; in loud noise, where speech stands little out of
    the floor, 280 ms, and the frames open sooner), smoothed
    in time (they open at once and close
    through a GRU over a few frames), and kept open in bands as steady as
    a tone, in bands whose noise lies far below their speech or below the
    loudest band's speech, and in a recording whose noise does. The gains
    are for the frame conv_lookahead frames back, which is the frame the
    library applies them to; the last two frames serve as look-ahead. The
    floor of the gains is the attenuation limit, which the library mixes
    in. Band gains go to the ERB stage (e0 -> m), bin gains to the deep
    filter (c0 -> coefs), which filters each low bin across its five
    frames (multi_frame_filter) where a voice stands out of the noise.

    Babble: where the noise is a babble of other talkers (and the recording
    is not clean), the gains are those of a small trained network
    (babble_estimate), and the low bins take their band's gain without the
    filter across frames.

    Hum: before any of that, the tone in each low bin is predicted from the
    frames around it (hum_stage); the levels and bin powers are those of
    what the prediction leaves. The deep filter takes the hum tracked
    locked to the mains (hum_tracker) out of every target frame, in pauses
    and under speech (c0 carries the removal).
    """
    alpha = float(alpha_from_tau(SR, HOP_SIZE, 1.0))
    widths = erb_widths(SR, FFT_SIZE, NB_ERB, MIN_NB_ERB_FREQS)
    white_bias = floor_bias_db(widths)
    scale = np.full(NB_ERB, EST_BIAS_SCALE, F32)
    scale[:EST_BIAS_LOW_BANDS] = EST_BIAS_SCALE_LOW
    bias = white_bias * scale
    bias_with_hum = white_bias * F32(EST_BIAS_SCALE_HUM)
    start_mean = np.asarray([-60.0 - (30.0 / (NB_ERB - 1)) * i for i in range(NB_ERB)], F32)
    band_of_bin = band_of_bin_matrix(widths)
    width = NB_ERB + NB_DF
    db_to_ln = math.log(10.0) / 10.0
    g = GraphBuilder("estimator_encoder")
    c = lambda v: g.const(np.asarray(v, F32))
    erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])

    def per_band_sequence(x):
        """[1, 1, S, n] -> [S, n, 1]: each band a batch row of a recurrent layer."""
        return g.node("Squeeze", [g.node("Transpose", [x], perm=[2, 3, 0, 1]), g.ints([3])])

    def from_sequence(y):
        """[S, 1, n, 1] -> [1, 1, S, n]."""
        return g.node("Transpose", [y], perm=[1, 3, 0, 2])

    # Band levels L [1, 1, S, 32].
    step = 40.0 * (1.0 - alpha) / alpha * EST_LEVEL_SCALE
    gates_open = 30.0
    w = np.asarray([0.0, 0.0, 0.0, step], F32).reshape(1, 4, 1)           # gates i, o, f, c
    r = np.zeros((1, 4, 1), F32)
    b = np.asarray([gates_open, gates_open, gates_open, 0, 0, 0, 0, 0], F32).reshape(1, 8)
    summed = g.node("LSTM", [per_band_sequence(erb), c(w), c(r), c(b)], hidden_size=1)
    y = from_sequence(summed)
    cubed = g.node("Mul", [g.node("Mul", [y, y]), y])
    moved = g.node("Mul", [g.node("Add", [y, g.node("Mul", [cubed, c([1.0 / 3.0])])]), c([1.0 / EST_LEVEL_SCALE])])
    level = g.node("Add", [g.node("Add", [moved, c(start_mean)]), g.node("Mul", [erb, c([40.0])])])

    # Mains hum, and any steady tone while hum is present, is predicted in
    # each low bin from the frames around it and subtracted: the level and
    # bin powers below are those of what remains.
    hum = hum_stage(g, df_bins, level, band_of_bin)
    raw_level = level
    level = g.node("Add", [level, hum["band_correction_db"]])

    # Noise floor in dB: the minimum is taken as the maximum of the negated
    # levels, so that the zeros before the signal (0 dB, louder than any
    # band) never win.
    k = EST_FLOOR_SMOOTH_FRAMES
    negated = g.node("Neg", [g.conv(level, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))])
    block = np.zeros((EST_MIN_BLOCK, 1, EST_MIN_BLOCK, 1), F32)
    for i in range(EST_MIN_BLOCK):
        block[i, 0, i, 0] = 1
    block_low = g.node("ReduceMax", [g.conv(negated, block, pads=(EST_MIN_BLOCK - 1, 0, 0, 0))], axes=[1], keepdims=1)
    blocks = np.zeros((EST_MIN_BLOCKS, 1, EST_MIN_BLOCKS, 1), F32)
    for i in range(EST_MIN_BLOCKS):
        blocks[i, 0, i, 0] = 1
    span = EST_MIN_BLOCK * (EST_MIN_BLOCKS - 1)
    spread = g.node("Conv", [block_low, c(blocks)], pads=[span, 0, 0, 0], dilations=[EST_MIN_BLOCK, 1],
                    kernel_shape=[EST_MIN_BLOCKS, 1])
    # Where mains hum is found, every band takes the same share: a steady
    # tone's floor has no bias, and the voice over the hum in the lowest
    # bands is kept whole.
    # Above the lowest bands, a band whose speech stands far above its
    # floor takes the whole bias (where hum is found, the share above).
    hum_bias = g.node("Mul", [hum["present"], c(bias_with_hum - bias)])
    lowest = g.node("Neg", [g.node("ReduceMax", [spread], axes=[1], keepdims=1)])
    peak = block_extreme(g, hum["smoothed_db"], EST_BIAS_PEAK_BLOCKS)
    far = ramp(g, g.node("Sub", [peak, lowest]), *EST_BIAS_FAR_DB)
    far_bias = white_bias * F32(EST_BIAS_SCALE_FAR - EST_BIAS_SCALE)
    far_bias[:EST_BIAS_LOW_BANDS] = 0
    no_hum = g.node("Sub", [c([1.0]), hum["present"]])
    far = g.node("Mul", [g.node("Mul", [far, no_hum]), c(far_bias)])
    noise_db = g.node("Add", [lowest, g.node("Add", [g.node("Add", [hum_bias, far]), c(bias)])])
    # The gains' own floor: the same less the difference of the two shares
    # (where the band's speech stands far above its floor too, so that its
    # weak parts keep more); where hum is found, the smaller share of the
    # two kept for it.
    gain_scale = np.full(NB_ERB, EST_GAIN_BIAS_SCALE, F32)
    gain_scale[:EST_BIAS_LOW_BANDS] = EST_GAIN_BIAS_SCALE_LOW
    gain_shift = g.node("Add", [g.node("Mul", [no_hum, c(white_bias * (gain_scale - scale))]),
                                g.node("Mul", [hum["present"],
                                               c(white_bias * F32(EST_GAIN_BIAS_SCALE_HUM - EST_BIAS_SCALE_HUM))])])
    gain_noise_db = g.node("Add", [noise_db, gain_shift])

    # Speech presence of the target frame: the mean of the bands' smoothed
    # levels above the floor (each counted up to 20 dB), held 120 ms.
    k = EST_SMOOTH_FRAMES
    smoothed = g.conv(level, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))
    above = g.node("Clip", [g.node("Sub", [smoothed, noise_db]), c(0.0), c(20.0)])
    score = g.node("ReduceMean", [above], axes=[3], keepdims=1)              # [1, 1, S, 1]
    # Where mains hum is found, what the tracker leaves of it stands out of
    # the floor unevenly in the pauses: there the presence rises more slowly.
    slope = g.node("Sub", [c([1.0 / EST_PRESENCE_RAMP_DB]),
                           g.node("Mul", [hum["present"], c([1.0 / EST_PRESENCE_RAMP_DB - 1.0 / EST_PRESENCE_RAMP_HUM_DB])])])
    # In loud broadband noise, where even the loudest speech of the last
    # 1.5 s stands little out of the floor, the presence rises sooner.
    loud = g.node("Mul", [g.node("Sub", [c([1.0]), ramp(g, block_extreme(g, score, EST_MIN_BLOCKS), *EST_LOUD_PEAK_DB)]),
                          no_hum])
    slope = g.node("Add", [slope, g.node("Mul", [loud, c([1.0 / EST_PRESENCE_RAMP_LOUD_DB - 1.0 / EST_PRESENCE_RAMP_DB])])])
    presence = g.node("Clip", [g.node("Mul", [g.node("Sub", [score, c([EST_PRESENCE_DB])]), slope]), c(0.0), c(1.0)])
    # In frames of clear speech over mains hum, the gains' floor in the bands
    # the hum is tracked in lies lower still: there the hum is taken out by
    # the deep filter, and a floor that carries the hum's bias closes the
    # voice's weak low parts. Pauses, and the frames of the hold after a
    # syllable, keep the floor above, so they still close. Over 60 Hz hum,
    # whose tracker leaves more of it under a voice, the floor is raised
    # instead.
    to_sixty = EST_GAIN_BIAS_SCALE_HUM_SPEECH_60 - EST_GAIN_BIAS_SCALE_HUM_SPEECH
    speech_share = g.node("Add", [c([EST_GAIN_BIAS_SCALE_HUM_SPEECH - EST_GAIN_BIAS_SCALE_HUM]),
                                  g.node("Mul", [hum["sixty"], c([to_sixty])])])
    hum_bands = (band_of_bin[:, :HUM_TRACK_BINS].sum(axis=1) > 0).astype(F32)
    clear_speech = ramp(g, score, *EST_HUM_SPEECH_DB)
    speech_shift = g.node("Mul", [g.node("Mul", [g.node("Mul", [hum["present"], clear_speech]), speech_share]),
                                  c(white_bias * hum_bands)])
    gain_noise_db = g.node("Add", [gain_noise_db, speech_shift])

    # The last frames up to the target, oldest first, as channels.
    n_dd = EST_DD_FRAMES
    taps = EST_TARGET_DELAY + n_dd
    stack = np.zeros((n_dd, 1, taps, 1), F32)
    for i in range(n_dd):
        stack[i, 0, i, 0] = 1
    recent = lambda v: g.conv(v, stack, pads=(taps - 1, 0, 0, 0))
    # The levels of the last frames, oldest first, for the steady bands below
    # too; the newest of them up to the target are the ones recent() gives.
    n_st = EST_STEADY_FRAMES + 1
    last = np.zeros((n_st, 1, n_st, 1), F32)
    for i in range(n_st):
        last[i, 0, i, 0] = 1
    levels_back = g.conv(level, last, pads=(n_st - 1, 0, 0, 0))
    assert n_st >= taps
    recent_level = g.node("Slice", [levels_back, g.ints([n_st - taps]), g.ints([n_st - taps + n_dd]), g.ints([1])])
    band_snr = g.node("Exp", [g.node("Mul", [g.node("Sub", [recent_level, gain_noise_db]), c([db_to_ln])])])
    # A bin's power against its band's mean power, from the complex features.
    bin_power = hum["bin_power"]
    counts = band_of_bin.sum(axis=1, keepdims=True)
    band_mean = (band_of_bin.T @ (band_of_bin / np.maximum(counts, 1))).astype(F32)   # [96, 96]
    share = g.node("Div", [bin_power, g.node("Add", [g.node("MatMul", [bin_power, c(band_mean)]), c([1e-12])])])
    detail = g.node("Pow", [g.node("Add", [recent(share), c([1e-6])]), c([EST_BIN_DETAIL])])
    bin_snr = g.node("Mul", [g.node("MatMul", [band_snr, c(band_of_bin)]), detail])
    # The low bins' gains go to the filter across frames: they see its
    # output's SNR against the target frame's (given for the target frame,
    # two frames back, so the newest four are the last four targets).
    noise_mean_db = g.node("Add", [lowest, c(white_bias * F32(MF_NOISE_BIAS))])
    taps, output_snr = multi_frame_filter(g, hum, share, level, noise_mean_db, band_of_bin, clear_speech)
    last_targets = np.zeros((n_dd, 1, n_dd, 1), F32)
    for i in range(n_dd):
        last_targets[i, 0, i, 0] = 1
    bin_snr = g.node("Mul", [bin_snr, g.conv(output_snr, last_targets, pads=(n_dd - 1, 0, 0, 0))])
    snr = g.node("Concat", [band_snr, bin_snr], axis=3)                    # [1, 4, S, 128]

    def frame(v, i):
        return g.node("Slice", [v, g.ints([i]), g.ints([i + 1]), g.ints([1])])

    xi_min = 10 ** (EST_XI_MIN_DB / 10)

    def lsa_gain(xi, post):
        """xi / (1 + xi) exp(E1(v) / 2), v = xi post / (1 + xi), with
        E1(v) ~ exp(-v) ln(1 + 1 / v)."""
        wiener = g.node("Div", [xi, g.node("Add", [xi, c([1.0])])])
        v = g.node("Max", [g.node("Mul", [wiener, post]), c([1e-6])])
        e1 = g.node("Mul", [g.node("Exp", [g.node("Neg", [v])]),
                            g.node("Log", [g.node("Add", [g.node("Div", [c([1.0]), v]), c([1.0])])])])
        gain = g.node("Mul", [wiener, g.node("Exp", [g.node("Mul", [e1, c([0.5])])])])
        return g.node("Min", [gain, c([1.0])])

    def excess(post):
        return g.node("Max", [g.node("Sub", [post, c([1.0])]), c([0.0])])

    # The factor of the decision-directed rule, lower where mains hum is found.
    dd_alpha = g.node("Sub", [c([EST_DD_ALPHA]), g.node("Mul", [hum["present"], c([EST_DD_ALPHA - EST_DD_ALPHA_HUM])])])
    dd_new = g.node("Sub", [c([1.0]), dd_alpha])
    post = frame(snr, 0)
    xi = g.node("Max", [excess(post), c([xi_min])])
    for i in range(1, n_dd):
        gain = lsa_gain(xi, post)
        kept = g.node("Mul", [g.node("Mul", [g.node("Mul", [gain, gain]), post]), dd_alpha])
        post = frame(snr, i)
        xi = g.node("Max", [g.node("Add", [kept, g.node("Mul", [excess(post), dd_new])]), c([xi_min])])
    # Speech presence per band and bin, from the a priori and a posteriori
    # SNR with a fixed prior; the gain is the LSA gain where speech is
    # present and the floor where it is absent, mixed in the log domain.
    wiener = g.node("Div", [xi, g.node("Add", [xi, c([1.0])])])
    v = g.node("Mul", [wiener, post])
    odds = g.node("Mul", [g.node("Add", [xi, c([1.0])]), g.node("Exp", [g.node("Neg", [v])])])
    present = g.node("Div", [c([1.0]), g.node("Add", [g.node("Mul", [odds, c([EST_ABSENCE / (1 - EST_ABSENCE)])]), c([1.0])])])
    # The presence is smoothed across bands and across bins (each part on
    # its own), so that no lone band or bin opens; where mains hum is found,
    # less so.
    def across_matrix(weight):
        across = np.zeros((width, width), F32)
        for lo, hi in [(0, NB_ERB), (NB_ERB, width)]:
            for i in range(lo, hi):
                neighbours = [j for j in (i - 1, i, i + 1) if lo <= j < hi]
                for j in neighbours:
                    across[j, i] = 1.0 if j == i else weight
                across[:, i] /= across[:, i].sum()
        return across

    shared = g.node("MatMul", [present, c(across_matrix(EST_ACROSS))])
    shared_hum = present if EST_ACROSS_HUM == 0 else g.node("MatMul", [present, c(across_matrix(EST_ACROSS_HUM))])
    present = g.node("Add", [shared, g.node("Mul", [hum["present"], g.node("Sub", [shared_hum, shared])])])
    log_gain = g.node("Log", [g.node("Max", [lsa_gain(xi, post), c([EST_GAIN_FLOOR])])])
    floor_log = math.log(EST_GAIN_FLOOR)
    gains = g.node("Exp", [g.node("Add", [g.node("Mul", [g.node("Sub", [log_gain, c([floor_log])]), present]),
                                          c([floor_log])])])                   # [1, 1, S, 128]

    def held_for(frames):
        hold = np.zeros((frames, 1, frames, 1), F32)
        for i in range(frames):
            hold[i, 0, i, 0] = 1
        return g.node("ReduceMax", [g.conv(presence, hold, pads=(frames - 1, 0, 0, 0))], axes=[1], keepdims=1)

    def held_longer(short, frames):
        """The largest presence of the last `frames` frames from that of the
        last n: the short hold now, every n frames back and frames - n
        frames back (the presence is never below the 0 before the signal)."""
        n = EST_PRESENCE_HOLD
        lags = list(range(0, frames - n, n)) + [frames - n]
        taps = frames - n + 1
        pick = np.zeros((len(lags), 1, taps, 1), F32)
        for ch, back in enumerate(lags):
            pick[ch, 0, taps - 1 - back, 0] = 1
        return g.node("ReduceMax", [g.conv(short, pick, pads=(taps - 1, 0, 0, 0))], axes=[1], keepdims=1)

    held = held_for(EST_PRESENCE_HOLD)
    # In loud noise the hold lasts longer: there the weak ends of words and
    # the short gaps inside a phrase stand out of the floor too little to
    # count as speech, and closing them chops the voice; the gains inside
    # the hold still follow the noise. Speech that stands well out of its
    # noise keeps the short hold, so that its pauses close soon.
    held = g.node("Add", [held, g.node("Mul", [g.node("Sub", [held_longer(held, EST_PRESENCE_HOLD_LONG), held]), loud])])
    gated = g.node("Mul", [gains, held])

    # In time: h = z h + (1 - z) gain with z = sigmoid(slope (h - gain)),
    # the gate's argument clipped so that z stays within 0.2 ... 0.8; a
    # gain that rises is taken at once, one that falls closes over a few
    # frames.
    s = EST_GAIN_SCALE
    slope = EST_SMOOTH_SLOPE / s
    w = np.asarray([-slope, 0.0, 1.0], F32).reshape(1, 3, 1)
    r = np.asarray([slope, 0.0, 0.0], F32).reshape(1, 3, 1)
    b = np.zeros((1, 6), F32)
    smoothed_gains = g.node("GRU", [per_band_sequence(g.node("Mul", [gated, c([s])])), c(w), c(r), c(b)], hidden_size=1,
                            clip=EST_SMOOTH_LIMIT)
    final = g.node("Mul", [from_sequence(smoothed_gains), c([1.0 / s])])
    final = g.node("Max", [final, gated])                                   # opening at once

    # Bands as steady as a tone over the last frames keep their level.
    change = g.node("ReduceMean", [g.node("Abs", [g.node("Sub", [
        g.node("Slice", [levels_back, g.ints([1]), g.ints([n_st]), g.ints([1])]),
        g.node("Slice", [levels_back, g.ints([0]), g.ints([n_st - 1]), g.ints([1])])])])], axes=[1], keepdims=1)
    steady = g.node("Sigmoid", [g.node("Mul", [g.node("Sub", [c([EST_STEADY_DB]), change]),
                                               c([1.0 / EST_STEADY_SOFTNESS_DB])])])
    steady = g.node("Concat", [steady, g.node("MatMul", [steady, c(band_of_bin)])], axis=3)
    final = g.node("Max", [final, steady])
    # The rules below wait until a full window of signal has been seen: 1
    # once every frame of the wait is signal (the padding before it is 0).
    wait = EST_CLEAN_WAIT_FRAMES
    one = g.node("Add", [g.node("Mul", [g.node("Slice", [erb, g.ints([0]), g.ints([1]), g.ints([3])]), c([0.0])]),
                         c([1.0])])
    ready = ramp(g, running_mean(g, one, wait), 1.0 - 0.5 / wait, 1.0 - 0.25 / wait)
    clean = clean_recording(g, raw_level, widths, ready)
    final = g.node("Max", [final, clean])
    final = g.node("Max", [final, quiet_bands(g, hum["smoothed_db"], hum["floor_db"], band_of_bin, ready)])
    # Under a babble of other talkers, whose pauses fill each other's, no
    # floor tells the voice from the noise: there the trained estimate's
    # gains take over, by how sure it is that the noise is a babble (not at
    # all for steady noise and a clean recording, which keep the gains above),
    # and each low bin takes its band's gain without the filter across
    # frames, which smears a voice among voices.
    babble_gains, babble = babble_estimate(g, raw_level, hum["smoothed_db"], hum["floor_db"], ready)
    babble = g.node("Mul", [babble, g.node("Sub", [c([1.0]), clean])])
    babble_gains = g.node("Concat", [babble_gains, g.node("MatMul", [babble_gains, c(band_of_bin)])], axis=3)
    final = g.node("Add", [final, g.node("Mul", [babble, g.node("Sub", [babble_gains, final])])])
    target_tap = np.zeros((1, 2 * DF_ORDER, 1, 1), F32)
    target_tap[0, DF_ORDER - 1 - CONV_LOOKAHEAD] = 1
    taps = g.node("Add", [taps, g.node("Mul", [babble, g.node("Sub", [c(target_tap), taps])])])

    # Channels: e0 carries the band gains in its first plane; c0 the bin
    # gains, four unused planes and the tracked hum's removal t (real,
    # imaginary).
    band_gains = g.node("Slice", [final, g.ints([0]), g.ints([NB_ERB]), g.ints([3])])
    e0 = g.node("Concat", [band_gains] * EST_CONV_CH, "e0", axis=1)
    bin_gains = g.node("Slice", [final, g.ints([NB_ERB]), g.ints([width]), g.ints([3])])
    # c0: per tap, oldest first, real and imaginary, the tracked hum's
    # removal taken from the target tap, times the bin gains.
    t_re, t_im = hum["coefficients"][4], hum["coefficients"][5]
    order = np.zeros((2 * DF_ORDER, 2 * DF_ORDER + 2, 1, 1), F32)
    for i in range(DF_ORDER):
        order[2 * i, i] = order[2 * i + 1, DF_ORDER + i] = 1
    target = DF_ORDER - 1 - CONV_LOOKAHEAD
    order[2 * target, 2 * DF_ORDER] = order[2 * target + 1, 2 * DF_ORDER + 1] = -1
    arranged = g.conv(g.node("Concat", [taps, t_re, t_im], axis=1), order)
    g.node("Mul", [arranged, bin_gains], "c0")
    g.node("MatMul", [e0, c(np.zeros((NB_ERB, NB_ERB // 2), F32))], "e1")
    g.node("MatMul", [e0, c(np.zeros((NB_ERB, NB_ERB // 4), F32))], "e2")
    g.node("MatMul", [e0, c(np.zeros((NB_ERB, NB_ERB // 4), F32))], "e3")
    g.node("MatMul", [g.node("Squeeze", [band_gains, g.ints([1])]),
                      c(np.zeros((NB_ERB, EST_CONV_CH * NB_ERB // 4), F32))], "emb")
    # Local SNR from the presence score, kept inside the bounds so that both
    # stages always run (the estimator decides on its own).
    estimate = g.node("Sub", [g.node("Mul", [g.node("Squeeze", [score, g.ints([1])]), c([2.0])]), c([10.0])])
    g.node("Clip", [estimate, c(-15.0), c(35.0)], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        g.output(name)
    g.share_repeats()
    return g.bytes(), estimator_erb_decoder(), estimator_df_decoder()


EST_CONV_CH = 10            # c0: the deep filter's five taps, real and imaginary
MF_SMOOTH_FRAMES = 3        # the correlations across frames averaged over this many target frames
MF_LOADING = 0.3            # diagonal loading of the noise's correlation across frames
MF_NOISE_BIAS = 0.3         # share of the floor's bias for the noise's mean power in a bin
MF_POST_FROM_TO = (1.5, 3.0)   # a bin's a posteriori SNR from which the filter across frames is used,
MF_POST_UNTIL = (10.0, 30.0)   # and up to which (above, the noise is not heard and the voice is kept whole)
MF_USE_60 = 0.2             # the share of the filter's output in frames of clear speech over 60 Hz hum
                            # (the target frame the rest)
MF_OUTPUT_SHARE = 0.5       # exponent of the filter's output SNR against the target frame's in the low bins' gains
MF_OUTPUT_MOST = 4.0        # the most the output's power may stand above the target frame's


def multi_frame_correlation():
    """The noise's correlation between neighbouring frames in a bin, for
    white noise through the library's analysis (window and hop), once the
    bin's own turn of 180 degrees a frame in odd bins is taken out."""
    n = np.arange(FFT_SIZE)
    window = np.sin(0.5 * np.pi * np.sin(0.5 * np.pi * (n + 0.5) / (FFT_SIZE // 2)) ** 2)
    return float(np.dot(window[HOP_SIZE:], window[:FFT_SIZE - HOP_SIZE]) / np.dot(window, window))


def multi_frame_filter(g, hum, share, level, noise_mean_db, band_of_bin, clear_speech):
    """A filter across the five frames the deep filter sees (the target
    and two either side), per low bin: the minimum-variance distortionless
    filter for the speech's correlation across frames, which keeps the
    harmonics of a voice that stay in their bin while noise averages down.

    The speech's correlations at lags 0 ... 2 come from the noisy ones,
    averaged over the pairs of the five frames and a few target frames,
    less the noise's (its power from the floor, its correlation that of
    white noise through the window); the noise's correlation matrix is
    loaded on its diagonal. Where the bin's a posteriori SNR is low or
    high, or mains hum is found (the tracker handles those tones), the
    filter falls back to the target frame alone; in frames of clear speech
    over 60 Hz hum it takes a share of the output. Returns the taps, oldest
    first, as channels, real parts then imaginary ([1, 10, S, 96], the
    filter applied as y = sum c_i x_i), and the output's SNR against the
    target frame's to the power MF_OUTPUT_SHARE."""
    c = lambda v: g.const(np.asarray(v, F32))
    add, sub, mul, div = (lambda a, b, op=op: g.node(op, [a, b]) for op in ("Add", "Sub", "Mul", "Div"))
    re, im = hum["re"], hum["im"]          # by lag from the newest frame
    n_taps = DF_ORDER
    middle = n_taps // 2
    sign = np.where(np.arange(NB_DF) % 2 == 1, -1.0, 1.0).astype(F32)
    # The newest frame's power and its products with the two frames before,
    # Z_t conj(Z_t-d), and the bin's a posteriori SNR.
    power = add(mul(re[0], re[0]), mul(im[0], im[0]))
    planes = [power]
    for d in (1, 2):
        planes += [add(mul(re[0], re[d]), mul(im[0], im[d])), sub(mul(im[0], re[d]), mul(re[0], im[d]))]
    db_to_ln = math.log(10.0) / 10.0
    band_post = g.node("Exp", [mul(sub(level, noise_mean_db), c([db_to_ln]))])
    planes.append(mul(g.node("MatMul", [band_post, c(band_of_bin)]), share))
    # Averaged over the pairs within the five frames (5 - d of them at lag
    # d) and then over MF_SMOOTH_FRAMES target frames: one kernel per plane.
    k = MF_SMOOTH_FRAMES
    length = n_taps + k - 1
    spans = [n_taps, n_taps - 1, n_taps - 1, n_taps - 2, n_taps - 2, n_taps]
    weight = np.zeros((len(spans), len(spans), length, 1), F32)
    for ch, span in enumerate(spans):
        kernel = np.convolve(np.full(span, 1.0 / span), np.full(k, 1.0 / k))
        weight[ch, ch, length - len(kernel):, 0] = kernel
    # the bin's own turn of 180 degrees a frame in odd bins taken out at lag 1
    turn = np.ones((1, len(spans), 1, NB_DF), F32)
    turn[0, 1:3, 0, :] = sign
    joined = mul(g.conv(g.node("Concat", planes, axis=1), weight, pads=(length - 1, 0, 0, 0)), c(turn))
    piece = lambda lo, hi: g.node("Slice", [joined, g.ints([lo]), g.ints([hi]), g.ints([1])])
    phi0 = add(piece(0, 1), c([1e-20]))
    post_window = piece(5, 6)
    inverse = div(c([1.0]), g.node("Max", [post_window, c([1.0 + 1e-3])]))
    keep = div(c([1.0]), sub(c([1.0]), inverse))
    rho = multi_frame_correlation()
    # gamma at lags 1 and 2 (real, imaginary), the noise's share taken out.
    noise_share = np.asarray([rho, 0.0, 0.0, 0.0], F32).reshape(1, 4, 1, 1)
    gamma = mul(sub(div(piece(1, 5), phi0), mul(inverse, c(noise_share))), keep)     # [1, 4, S, 96]
    # no more correlated than a tone
    pairs = np.asarray([[1, 1, 0, 0], [0, 0, 1, 1]], F32).reshape(2, 4, 1, 1)
    size = g.node("Sqrt", [add(g.conv(mul(gamma, gamma), pairs), c([1e-12]))])
    limit = div(c([1.0]), g.node("Max", [size, c([1.0])]))
    gamma = mul(gamma, g.conv(limit, np.ascontiguousarray(pairs.transpose(1, 0, 2, 3))))
    # The vector over the taps, gamma(-d) = conj(gamma(d)), from [1, gamma]:
    # real parts in channels 0 ... 4, imaginary in 5 ... 9.
    source = g.node("Concat", [add(mul(phi0, c([0.0])), c([1.0])), gamma], axis=1)   # [1, 5, S, 96]
    spread = np.zeros((2 * n_taps, 5, 1, 1), F32)
    for i in range(n_taps):
        d = i - middle
        if d == 0:
            spread[i, 0] = 1
        else:
            lag = abs(d)
            spread[i, 1 + 2 * (lag - 1)] = 1
            spread[n_taps + i, 2 + 2 * (lag - 1)] = 1 if d > 0 else -1
    r = np.eye(n_taps) * (1.0 + MF_LOADING)
    for i in range(n_taps - 1):
        r[i, i + 1] = r[i + 1, i] = rho
    r_inv = np.linalg.inv(r)
    blocks = np.zeros((2 * n_taps, 2 * n_taps))
    blocks[:n_taps, :n_taps] = blocks[n_taps:, n_taps:] = r_inv
    solved = (blocks @ spread[:, :, 0, 0]).astype(F32).reshape(2 * n_taps, 5, 1, 1)
    stacked, num = g.conv(source, spread), g.conv(source, solved)                        # [1, 10, S, 96]
    den = g.node("Max", [g.node("ReduceSum", [mul(stacked, num), g.ints([1])], keepdims=1), c([1e-6])])
    # Used where the bin stands out of its noise but not far, and no mains
    # hum is found; in frames of clear speech over 60 Hz hum, whose tracker
    # leaves little of its shape in the low bins, in part: the other frames'
    # hum, which only the target's removal takes out, comes through the
    # filter, in the pauses and, at the strongest setting, under speech.
    sixty_speech = mul(mul(hum["sixty"], clear_speech), c([MF_USE_60]))
    use = mul(ramp(g, post_window, *MF_POST_FROM_TO), sub(c([1.0]), mul(hum["present"], sub(c([1.0]), sixty_speech))))
    use = mul(use, sub(c([1.0]), ramp(g, post_window, *MF_POST_UNTIL)))
    unused = sub(c([1.0]), use)
    # conj(w), the bin's turn put back at odd distances from the target.
    turn_back = np.ones((1, 2 * n_taps, 1, NB_DF), F32)
    for i in range(n_taps):
        if abs(i - middle) % 2:
            turn_back[0, i, 0, :] = turn_back[0, n_taps + i, 0, :] = sign
    turn_back[0, n_taps:] *= -1
    target = np.zeros((1, 2 * n_taps, 1, 1), F32)
    target[0, middle] = 1
    w = add(mul(mul(num, div(use, den)), c(turn_back)), mul(unused, c(target)))
    # The output's SNR against the target frame's: the noise falls by den,
    # the power by what the filter keeps of it, high where a harmonic
    # holds its bin from frame to frame, low where noise averages down.
    pick = np.zeros((2 * n_taps, 2, n_taps, 1), F32)
    for i in range(n_taps):
        pick[i, 0, i, 0] = pick[n_taps + i, 1, i, 0] = 1
    swapped = np.concatenate([pick[n_taps:], pick[:n_taps]])
    assert n_taps == HUM_DETECT_LAG + 1
    frames = hum["frames"]                                                  # [1, 10, S, 96], oldest first
    frames_swapped = g.conv(hum["features"], swapped, pads=(n_taps - 1, 0, 0, 0))
    signs = np.concatenate([np.ones(n_taps), -np.ones(n_taps)]).astype(F32).reshape(1, 2 * n_taps, 1, 1)
    y_re = g.conv(mul(w, frames), signs)                  # sum w_re z_re - w_im z_im
    y_im = g.conv(mul(w, frames_swapped), np.ones((1, 2 * n_taps, 1, 1), F32))   # sum w_re z_im + w_im z_re
    ratio = div(add(add(mul(y_re, y_re), mul(y_im, y_im)), c([1e-20])),
                add(add(mul(re[middle], re[middle]), mul(im[middle], im[middle])), c([1e-20])))
    ratio = mul(g.node("Max", [den, c([1.0])]), g.node("Min", [ratio, c([MF_OUTPUT_MOST])]))
    return w, g.node("Pow", [add(mul(ratio, use), unused), c([MF_OUTPUT_SHARE])])


def quiet_bands(g, smoothed, floor, band_of_bin, ready):
    """Per band (and its low bins), 1 where the band's loudest moments of
    the last 3 s stand more than EST_QUIET_BAND_TO_DB above its floor, or
    the loudest band's stand more than EST_QUIET_BELOW_TO_DB above it while
    its own stand EST_QUIET_HEARD_TO_DB above it (all of the levels before
    the hum is taken out): noise that far below the speech in its band, or
    below the speech at all where the voice is heard in the band, is not
    heard, and closing the band would only take away the weak parts of the
    speech (the high bands under hum, the top of brown noise). Only once
    `ready`."""
    c = lambda v: g.const(np.asarray(v, F32))
    peak = block_extreme(g, smoothed, EST_CLEAN_PEAK_BLOCKS)
    # The three ramps share one span, so the larger of the band's own rule
    # and the smaller of the other two is one ramp of one height above the
    # floor: fewer nodes a frame.
    span = EST_QUIET_BAND_TO_DB - EST_QUIET_BAND_FROM_DB
    assert span == EST_QUIET_BELOW_TO_DB - EST_QUIET_BELOW_FROM_DB == EST_QUIET_HEARD_TO_DB - EST_QUIET_HEARD_FROM_DB
    top = g.node("ReduceMax", [peak], axes=[3], keepdims=1)
    below_and_heard = g.node("Min", [g.node("Add", [top, c([-EST_QUIET_BELOW_FROM_DB])]),
                                     g.node("Add", [peak, c([-EST_QUIET_HEARD_FROM_DB])])])
    height = g.node("Max", [below_and_heard, g.node("Add", [peak, c([-EST_QUIET_BAND_FROM_DB])])])
    quiet = g.node("Clip", [g.node("Mul", [g.node("Sub", [height, floor]), c([1.0 / span])]), c(0.0), c(1.0)])
    quiet = g.node("Mul", [quiet, ready])
    return g.node("Concat", [quiet, g.node("MatMul", [quiet, c(band_of_bin)])], axis=3)


def block_extreme(g, v, blocks):
    """The largest value of [1, 1, S, n] over the last `blocks` blocks of
    EST_MIN_BLOCK frames, through one-hot and dilated causal convolutions.
    Where the largest over half as many blocks of v is at hand, it is that
    and the same half a window before (the frames before the signal are 0
    either way)."""
    known = g.extremes
    half = known.get((v, blocks // 2)) if blocks % 2 == 0 else None
    if half is not None:
        span = EST_MIN_BLOCK * blocks // 2
        halves = np.zeros((2, 1, 2, 1), F32)
        halves[0, 0, 0, 0] = halves[1, 0, 1, 0] = 1
        both = g.node("Conv", [half, g.const(halves)], pads=[span, 0, 0, 0], dilations=[span, 1], kernel_shape=[2, 1])
        known[(v, blocks)] = g.node("ReduceMax", [both], axes=[1], keepdims=1)
        return known[(v, blocks)]
    block = np.zeros((EST_MIN_BLOCK, 1, EST_MIN_BLOCK, 1), F32)
    for i in range(EST_MIN_BLOCK):
        block[i, 0, i, 0] = 1
    within = g.node("ReduceMax", [g.conv(v, block, pads=(EST_MIN_BLOCK - 1, 0, 0, 0))], axes=[1], keepdims=1)
    # Blocks in groups (the largest of a few neighbouring blocks, then of
    # those groups): far fewer products than one tap per block.
    group = next((k for k in (3, 2) if blocks % k == 0 and blocks > k), blocks)
    for count, step in ((group, EST_MIN_BLOCK), (blocks // group, EST_MIN_BLOCK * group)):
        if count == 1:
            continue
        across = np.zeros((count, 1, count, 1), F32)
        for i in range(count):
            across[i, 0, i, 0] = 1
        spread = g.node("Conv", [within, g.const(across)], pads=[step * (count - 1), 0, 0, 0], dilations=[step, 1],
                        kernel_shape=[count, 1])
        within = g.node("ReduceMax", [spread], axes=[1], keepdims=1)
    known[(v, blocks)] = within
    return within


def clean_recording(g, level, widths, ready):
    """1 where the recording's loudest moments of the last 3 s stand more
    than EST_CLEAN_TO_DB above its floor: noise that far below the speech
    is not heard, and taking it out would only change the recording; only
    once `ready`, a full window of signal seen.

    Levels are of all bands together; the floor is the lowest 50 ms mean
    of 1.5 s, the peak the highest of 3 s."""
    c = lambda v: g.const(np.asarray(v, F32))
    db_to_ln = math.log(10.0) / 10.0
    power = g.node("MatMul", [g.node("Exp", [g.node("Mul", [level, c([db_to_ln])])]),
                              c(np.asarray(widths, F32).reshape(NB_ERB, 1))])
    total = g.node("Mul", [g.node("Log", [g.node("Add", [power, c([1e-12])])]), c([1.0 / db_to_ln])])
    k = EST_SMOOTH_FRAMES
    smoothed = g.conv(total, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))

    floor = g.node("Neg", [block_extreme(g, g.node("Neg", [smoothed]), EST_MIN_BLOCKS)])
    peak = block_extreme(g, smoothed, EST_CLEAN_PEAK_BLOCKS)
    quiet = ramp(g, g.node("Sub", [peak, floor]), EST_CLEAN_FROM_DB, EST_CLEAN_TO_DB)
    return g.node("Mul", [quiet, ready])


def ramp(g, v, lo, hi):
    return g.node("Clip", [g.node("Mul", [g.node("Sub", [v, g.const(np.asarray([lo], F32))]),
                                          g.const(np.asarray([1.0 / (hi - lo)], F32))]),
                           g.const(np.asarray(0.0, F32)), g.const(np.asarray(1.0, F32))])


def hum_stage(g, df_bins, level, band_of_bin):
    """Steady tones in the low bins, from the unit-normalised complex
    features Z (plane 0 real, plane 1 imaginary).

    A tone turns its bin's phase by the same step every frame, so a bin
    holding one or two tones is predicted from the two frames before it,
    Z_t ~ a1 Z_t-1 + a2 Z_t-2, with a1 and a2 solved per bin from the
    correlations at lags 0, 1 and 2 over the last 1.5 s. Only frames where
    the bin's band lies near its floor count (and those alike, whatever
    their level; the diagonal loaded a little), so that the prediction
    follows the hum and not the harmonics of a voice over it. How much of
    the power that prediction explains tells a tone from speech, whose
    harmonics glide, and from noise. Mains hum is taken to be present when
    a bin of 50 ... 200 Hz keeps its phase step over four frames, which
    neither noise nor speech does; then each bin's prediction is used with
    the weight its own predictability gives, else none is.

    Returns the coefficient planes (four unused, then the removal of the
    tracked hum, hum_tracker, from every target frame), the bin powers and
    the band level corrections (dB) of what
    is left of the newest frame once its tone, predicted from the two
    frames before, is taken out."""
    c = lambda v: g.const(np.asarray(v, F32))
    add, sub, mul, div = (lambda a, b, op=op: g.node(op, [a, b]) for op in ("Add", "Sub", "Mul", "Div"))
    lags = [0, 1, 2, 3, HUM_DETECT_LAG]
    taps = HUM_DETECT_LAG + 1
    # The frames oldest first, real parts then imaginary, as the filter
    # across frames reads them too.
    assert lags == list(range(taps))
    pick = np.zeros((2 * taps, 2, taps, 1), F32)
    for i in range(taps):
        pick[i, 0, i, 0] = pick[taps + i, 1, i, 0] = 1
    lagged = g.conv(df_bins, pick, pads=(taps - 1, 0, 0, 0))                  # [1, 10, S, 96]
    part = lambda i: g.node("Slice", [lagged, g.ints([i]), g.ints([i + 1]), g.ints([1])])
    re = {d: part(taps - 1 - d) for d in lags}
    im = {d: part(2 * taps - 1 - d) for d in lags}
    power = {d: add(mul(re[d], re[d]), mul(im[d], im[d])) for d in lags}

    def product(d, scale):
        """Z_t conj(Z_t-d) times scale."""
        return (mul(add(mul(re[0], re[d]), mul(im[0], im[d])), scale),
                mul(sub(mul(im[0], re[d]), mul(re[0], im[d])), scale))

    # Frames near the floor: a band within HUM_NEAR_FLOOR_DB of its lowest
    # 50 ms mean of 1.5 s, fully so below the first bound.
    k = EST_SMOOTH_FRAMES
    smoothed = g.conv(level, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))
    floor = g.node("Neg", [block_extreme(g, g.node("Neg", [smoothed]), EST_MIN_BLOCKS)])
    lo, hi = HUM_NEAR_FLOOR_DB
    near = sub(c([1.0]), ramp(g, sub(level, floor), lo, hi))
    near = g.node("MatMul", [near, c(band_of_bin)])                            # [1, 1, S, 96]
    # The tracker's own judgement of the floor is made on the mean power of
    # each frame and the one before: a band holding harmonics of 50 Hz of
    # both parities beats by up to 10 dB between even and odd frames, as
    # the harmonics' phases fall, and weighed frame by frame that beat
    # leaves a bias in the tracked parts of one step against the other.
    db_to_ln = math.log(10.0) / 10.0
    pair = g.conv(g.node("Exp", [mul(level, c([db_to_ln]))]), np.full((1, 1, 2, 1), 0.5, F32), pads=(1, 0, 0, 0))
    paired = mul(g.node("Log", [add(pair, c([1e-20]))]), c([1.0 / db_to_ln]))
    pair_floor = g.node("Neg", [block_extreme(g, g.node("Neg", [
        g.conv(paired, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))]), EST_MIN_BLOCKS)])
    at_floor = g.node("MatMul", [sub(c([1.0]), ramp(g, sub(paired, pair_floor), *HUM_TRACK_NEAR_DB)), c(band_of_bin)])
    # and the frame's power over the tracked bins lies at its own floor:
    # within a word one band may dip to its floor while the voice goes on.
    tracked_bands = band_of_bin[:, :HUM_TRACK_BINS].sum(axis=1)
    total = g.node("MatMul", [pair, c(tracked_bands.reshape(NB_ERB, 1))])
    total = mul(g.node("Log", [add(total, c([1e-20]))]), c([1.0 / db_to_ln]))
    total_floor = g.node("Neg", [block_extreme(g, g.node("Neg", [
        g.conv(total, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))]), EST_MIN_BLOCKS)])
    at_floor = mul(at_floor, sub(c([1.0]), ramp(g, sub(total, total_floor), *HUM_TRACK_FRAME_DB)))
    local = mul(div(c([3.0]), add(add(add(power[0], power[1]), power[2]), c([1e-12]))), near)
    q0 = mul(power[0], local)
    q1_re, q1_im = product(1, local)
    q2_re, q2_im = product(2, local)
    far_re, far_im = product(HUM_DETECT_LAG, div(c([2.0]), add(add(power[0], power[HUM_DETECT_LAG]), c([1e-12]))))
    low = lambda v: g.node("Slice", [v, g.ints([HUM_FLAG_BINS[0]]), g.ints([HUM_FLAG_BINS[1]]), g.ints([3])])
    far_re, far_im = low(far_re), low(far_im)
    # One running mean over the planes side by side in frequency.
    planes = [q0, q1_re, q1_im, q2_re, q2_im, far_re, far_im]
    mean = running_mean(g, g.node("Concat", planes, axis=3), HUM_WINDOW)
    band = lambda i: g.node("Slice", [mean, g.ints([i * NB_DF]), g.ints([(i + 1) * NB_DF]), g.ints([3])])
    r0 = mul(add(band(0), c([1e-6])), c([1.0 + HUM_LOADING]))
    r1_re, r1_im, r2_re, r2_im = (band(i) for i in range(1, 5))
    n_low = HUM_FLAG_BINS[1] - HUM_FLAG_BINS[0]
    f_re = g.node("Slice", [mean, g.ints([5 * NB_DF]), g.ints([5 * NB_DF + n_low]), g.ints([3])])
    f_im = g.node("Slice", [mean, g.ints([5 * NB_DF + n_low]), g.ints([5 * NB_DF + 2 * n_low]), g.ints([3])])

    coherence = g.node("Sqrt", [add(add(mul(f_re, f_re), mul(f_im, f_im)), c([1e-12]))])
    present = ramp(g, g.node("ReduceMax", [coherence], axes=[3], keepdims=1), HUM_FLAG_FROM, HUM_FLAG_TO)

    # [r0 conj(r1); r1 r0] [a1; a2] = [r1; r2].
    det = sub(mul(r0, r0), add(mul(r1_re, r1_re), mul(r1_im, r1_im)))
    cr_re = add(mul(r1_re, r2_re), mul(r1_im, r2_im))          # conj(r1) r2
    cr_im = sub(mul(r1_re, r2_im), mul(r1_im, r2_re))
    a1_re, a1_im = div(sub(mul(r0, r1_re), cr_re), det), div(sub(mul(r0, r1_im), cr_im), det)
    sq_re, sq_im = sub(mul(r1_re, r1_re), mul(r1_im, r1_im)), mul(c([2.0]), mul(r1_re, r1_im))
    a2_re, a2_im = div(sub(mul(r0, r2_re), sq_re), det), div(sub(mul(r0, r2_im), sq_im), det)
    explained = div(add(add(mul(a1_re, r1_re), mul(a1_im, r1_im)), add(mul(a2_re, r2_re), mul(a2_im, r2_im))), r0)
    weight = mul(ramp(g, explained, HUM_BIN_FROM, HUM_BIN_TO), present)
    a1_re, a1_im, a2_re, a2_im = (mul(v, weight) for v in (a1_re, a1_im, a2_re, a2_im))

    # How far a voice stands above the floor, as a share of power (1 at the
    # floor): under speech the tracker still takes in each frame, weighted
    # by it, so that it follows the hum through long turns.
    below = g.node("Exp", [mul(g.node("Min", [sub(pair_floor, paired), c([0.0])]), c([db_to_ln]))])
    below = g.node("MatMul", [below, c(band_of_bin)])
    # Which mains, from the lag-4 turn of the 50 Hz bin: none for 50 Hz,
    # 0.4 turn for 60 Hz.
    cos_far = div(g.node("Slice", [f_re, g.ints([0]), g.ints([1]), g.ints([3])]),
                  g.node("Slice", [coherence, g.ints([0]), g.ints([1]), g.ints([3])]))
    sixty = ramp(g, g.node("Neg", [cos_far]), -0.3, 0.3)
    # The tracked hum is taken out of every frame, in pauses as under
    # speech: locked to the mains and averaged over many frames, it holds
    # less of a voice than a prediction from the neighbouring frames, which
    # carry it.
    carried, (newest_re, newest_im) = hum_tracker(g, re, im, at_floor, below, present, sixty)

    # The newest frame less its prediction from the two frames before.
    left_re = sub(sub(re[0], sub(mul(a1_re, re[1]), mul(a1_im, im[1]))), sub(mul(a2_re, re[2]), mul(a2_im, im[2])))
    left_im = sub(sub(im[0], add(mul(a1_re, im[1]), mul(a1_im, re[1]))), add(mul(a2_re, im[2]), mul(a2_im, re[2])))
    left = g.node("Min", [add(mul(left_re, left_re), mul(left_im, left_im)), power[0]])
    # At 60 Hz a bin holds three harmonics or more, which two frames do not
    # predict; there the tracked hum, where it leaves less, tells what is
    # left, down to a share of what the prediction leaves (below it, the
    # pauses' levels fell under what the gains must still close).
    n = HUM_TRACK_BINS
    tracked_re = sub(g.node("Slice", [re[0], g.ints([0]), g.ints([n]), g.ints([3])]), newest_re)
    tracked_im = sub(g.node("Slice", [im[0], g.ints([0]), g.ints([n]), g.ints([3])]), newest_im)
    low_left = g.node("Slice", [left, g.ints([0]), g.ints([n]), g.ints([3])])
    better = g.node("Min", [low_left, add(mul(tracked_re, tracked_re), mul(tracked_im, tracked_im))])
    better = g.node("Max", [better, mul(low_left, c([HUM_LEFT_SHARE_60]))])
    low_left = add(low_left, mul(sixty, sub(better, low_left)))
    left = g.node("Concat", [low_left, g.node("Slice", [left, g.ints([n]), g.ints([NB_DF]), g.ints([3])])], axis=3)
    # Per band: what is left of the band's power (bands above the low bins keep all).
    to_bands = np.ascontiguousarray(band_of_bin.T)
    kept = div(add(g.node("MatMul", [left, c(to_bands)]), c([1e-12])),
               add(g.node("MatMul", [power[0], c(to_bands)]), c([1e-12])))
    correction = mul(g.node("Log", [g.node("Max", [kept, c([1e-4])])]), c([10.0 / math.log(10.0)]))
    unused = mul(re[0], c([0.0]))
    return {"coefficients": [unused] * 4 + carried, "bin_power": left, "re": re, "im": im, "features": df_bins,
            "frames": lagged,
            "band_correction_db": correction, "smoothed_db": smoothed, "floor_db": floor, "present": present,
            "sixty": sixty}


def hum_tracker(g, re, im, near, below, present, sixty):
    """Mains hum carried through speech: at 48 kHz with 10 ms hops a tone
    of 50 Hz or any of its harmonics turns by 0 or 180 degrees a frame, and
    one of 60 Hz or its harmonics by a multiple of 72 degrees, so each low
    bin's hum is the sum of six parts that turn by those six fixed steps.
    Each part is tracked by a recurrent layer whose fixed weights turn it
    by its step: near the floor it follows the bin (an average over twenty
    frames, in which parts of other steps and noise cancel), above it, where
    a voice stands, it keeps turning by its step and by the wander of the
    mains frequency, measured on the fundamental, and takes in each frame
    only a little, the less the more the voice stands above the floor (the
    voice, not locked to the mains, averages out). The parts of 60 Hz are
    used where they hold more than those of 50 Hz do, and the other way
    round.

    re, im: the unit-normalised bins at lags 0 ... 4; near: 1 where the
    bin's band lies at its floor; below: the floor's share of the bin's
    band power; present: 1 where mains hum is found; sixty: 1 where the
    mains is 60 Hz, 0 where it is 50 Hz. Returns the target frame's removal t (real,
    imaginary planes over all low bins; zero above the tracked ones): the
    deep filter keeps X (1 - t)."""
    c = lambda v: g.const(np.asarray(v, F32))
    add, sub, mul, div = (lambda a, b, op=op: g.node(op, [a, b]) for op in ("Add", "Sub", "Mul", "Div"))
    n = HUM_TRACK_BINS
    lows = {}

    def low(v):
        """The tracked bins of v, sliced once."""
        if v not in lows:
            lows[v] = g.node("Slice", [v, g.ints([0]), g.ints([n]), g.ints([3])])
        return lows[v]

    steps = [0.0, math.pi] + [2 * math.pi * k / 5 for k in range(1, 5)]
    # The features are each bin divided by the root of its running mean
    # magnitude, so a steady hum shrinks in them while a voice raises that
    # mean. The root itself is close to the running mean of the features'
    # magnitude (same time constant); the tracker works on the features
    # times it, in which the hum keeps its size through speech.
    root = unit_norm_root(g, low(re[0]), low(im[0]), n)
    x_re, x_im = mul(low(re[0]), root), mul(low(im[0]), root)
    # The mains frequency wanders, and every harmonic by the same share of
    # its frequency, so each bin's hum turns a little more or less than its
    # fixed step: by phi a frame, the fundamental's times the bin's
    # frequency over the mains frequency (b for 50 Hz, 5 b / 6 for 60 Hz).
    # The fundamental's is measured in the 50 Hz bin, which a voice leaves
    # alone, so it follows the mains through speech too: a tenth of the
    # bin's turn over ten frames (after which every step is a whole number
    # of turns), averaged over the last frames.
    first = lambda v: g.node("Slice", [v, g.ints([1]), g.ints([2]), g.ints([3])])
    ten = np.zeros((2, 2, 11, 1), F32)
    ten[0, 0, 0, 0] = ten[1, 1, 0, 0] = 1
    z0 = g.node("Concat", [first(re[0]), first(im[0])], axis=1)
    z10 = g.conv(z0, ten, pads=(10, 0, 0, 0))
    re10 = g.node("Slice", [z10, g.ints([0]), g.ints([1]), g.ints([1])])
    im10 = g.node("Slice", [z10, g.ints([1]), g.ints([2]), g.ints([1])])
    turn_re = add(mul(first(re[0]), re10), mul(first(im[0]), im10))
    turn_im = sub(mul(first(im[0]), re10), mul(first(re[0]), im10))
    # Each frame's turn counts alike: weighed by the bin's power, the loud
    # frames, where a voice's lowest harmonic leaks into the bin, would
    # steer the mean.
    size = g.node("Sqrt", [add(add(mul(turn_re, turn_re), mul(turn_im, turn_im)), c([1e-20]))])
    unit = div(c([HUM_TRACK_SCALE]), add(size, c([1e-12])))
    turn_in = mul(g.node("Concat", [turn_re, turn_im], axis=1), unit)                   # [1, 2, S, 1]
    t_w = np.zeros((1, 6, 2), F32)
    t_w[0, 4, 0] = t_w[0, 5, 1] = 1.0
    t_b = np.zeros((1, 12), F32)
    t_b[0, 0:2] = math.log(HUM_TURN_KEEP / (1.0 - HUM_TURN_KEEP))          # update gate: keep
    turn = g.node("GRU", [g.node("Squeeze", [g.node("Transpose", [turn_in], perm=[2, 3, 0, 1]), g.ints([2])]),
                          c(t_w), c(np.zeros((1, 6, 2), F32)), c(t_b)], hidden_size=2)
    turn = g.node("Transpose", [turn], perm=[1, 3, 0, 2])                     # [1, 2, S, 1]
    mean_re = g.node("Slice", [turn, g.ints([0]), g.ints([1]), g.ints([1])])
    mean_im = g.node("Slice", [turn, g.ints([1]), g.ints([2]), g.ints([1])])
    fundamental = mul(g.node("Atan", [div(mean_im, add(g.node("Abs", [mean_re]), c([1e-20])))]), c([0.1]))
    phi = mul(mul(fundamental, c(np.arange(n, dtype=F32))), sub(c([1.0]), mul(sixty, c([1.0 / 6.0]))))
    phi = g.node("Clip", [phi, c(-HUM_TURN_LIMIT), c(HUM_TURN_LIMIT)])
    # Each part turns by the wander of its own harmonic: at 60 Hz the bins
    # lie between the harmonics, and a bin's part of one step holds the
    # harmonic of that step nearest the bin, whose number the bin's
    # frequency over 60 Hz misses by up to half a harmonic.
    step_phi = mul(fundamental, add(c(np.arange(n, dtype=F32)), mul(sixty, c(sixty_harmonic_shift(steps, n)))))
    step_phi = g.node("Clip", [step_phi, c(-HUM_TURN_LIMIT), c(HUM_TURN_LIMIT)])        # [1, 6, S, n]
    cos_phi, sin_phi = g.node("Cos", [step_phi]), g.node("Sin", [step_phi])

    # The tracker: per step a part a and a copy b of it, so that the reset
    # gates (g1 on a, g2 on b) turn the state by phi as well as by the
    # fixed step R: (R - k jR) g1 a + 2k jR g2 b = R a (1 - l) e^(j phi) for
    # g1 = (1 - l) cos(phi) and g2 = (1 - l) (sin(phi) / 2k + cos(phi) / 2),
    # with l how much of the newest frame is taken in.
    kappa = 0.5
    keep = add(c([HUM_TRACK_KEEP]), mul(sixty, c([HUM_TRACK_KEEP_60 - HUM_TRACK_KEEP])))
    # Near the floor a bin takes in the frame only while it holds no more
    # than the hum there: the bin's power (of this frame and the one before,
    # in which the parts of 0 and 180 degrees no longer beat) against its
    # mean in the frames near the floor of the last 1.5 s. A voice a few dB
    # over the floor would otherwise be taken for hum.
    power = add(mul(x_re, x_re), mul(x_im, x_im))
    paired = g.conv(power, np.full((1, 1, 2, 1), 0.5, F32), pads=(1, 0, 0, 0))
    means = running_mean(g, g.node("Concat", [mul(power, low(near)), low(near)], axis=3), HUM_WINDOW)
    held_power = div(add(g.node("Slice", [means, g.ints([0]), g.ints([n]), g.ints([3])]), c([1e-20])),
                     add(g.node("Slice", [means, g.ints([n]), g.ints([2 * n]), g.ints([3])]), c([1e-3])))
    over = mul(g.node("Log", [div(add(paired, c([1e-20])), held_power)]), c([10.0 / math.log(10.0)]))
    clear = sub(c([1.0]), ramp(g, over, *HUM_BIN_OVER_DB))
    leave = add(mul(mul(low(near), clear), sub(c([1.0]), keep)),
                mul(mul(sub(c([1.0]), low(near)), low(below)),
                    add(c([HUM_SPEECH_TAKE]), mul(sixty, c([HUM_SPEECH_TAKE_60 - HUM_SPEECH_TAKE])))))
    stay = sub(c([1.0]), leave)
    g1 = mul(stay, cos_phi)
    half = g.node("Sin", [mul(step_phi, c([0.5]))])
    g1_gap = add(leave, mul(stay, mul(mul(half, half), c([2.0]))))
    g2 = mul(stay, add(mul(sin_phi, c([0.5 / kappa])), mul(cos_phi, c([0.5]))))
    logit = lambda v, gap: g.node("Log", [div(add(v, c([1e-12])), add(gap, c([1e-12])))])
    scaled = mul(leave, c([HUM_TRACK_SCALE]))
    planes = g.node("Concat", [mul(x_re, scaled), mul(x_im, scaled), logit(g1, g1_gap), logit(g2, sub(c([1.0]), g2))],
                    axis=1)                                                   # [1, 2 + 12, S, n]
    n_in = 2 + 2 * len(steps)
    sequence = g.node("Squeeze", [g.node("Transpose", [planes], perm=[2, 3, 0, 1]), g.ints([2])])   # [S, n, 14]
    hidden = 4 * len(steps)
    w = np.zeros((1, 3 * hidden, n_in), F32)
    r = np.zeros((1, 3 * hidden, hidden), F32)
    b = np.zeros((1, 6 * hidden), F32)
    b[0, :hidden] = -30.0                        # update gate shut: the state is the candidate
    turn_j = np.asarray([[0.0, -1.0], [1.0, 0.0]])
    for i, step in enumerate(steps):
        w[0, hidden + 4 * i:hidden + 4 * i + 2, 2 + i] = 1.0                  # reset gates g1 of a
        w[0, hidden + 4 * i + 2:hidden + 4 * i + 4, 2 + len(steps) + i] = 1.0  # and g2 of b
        rot = np.asarray([[math.cos(step), -math.sin(step)], [math.sin(step), math.cos(step)]])
        for row in (2 * hidden + 4 * i, 2 * hidden + 4 * i + 2):
            w[0, row, 0] = w[0, row + 1, 1] = 1.0
            r[0, row:row + 2, 4 * i:4 * i + 2] = rot - kappa * turn_j @ rot
            r[0, row:row + 2, 4 * i + 2:4 * i + 4] = 2 * kappa * turn_j @ rot
    state = g.node("GRU", [sequence, c(w), c(r), c(b)], hidden_size=hidden)              # [S, 1, n, 24]
    # Which mains: the parts of 180 degrees (50 Hz) against those of 72
    # and 144 (60 Hz), summed over the bins; matrices over the state's last
    # axis keep the nodes few.
    energy = g.node("ReduceSum", [mul(state, state), g.ints([2])], keepdims=1)          # [S, 1, 1, 24]
    pick = np.zeros((hidden, 2), F32)
    pick[4:6, 0] = 1.0
    pick[8:, 1] = 0.25
    pick[[10, 11, 14, 15, 18, 19, 22, 23], 1] = 0.0                                      # the copies b
    energy = g.node("MatMul", [energy, c(pick)])
    odd = g.node("Slice", [energy, g.ints([0]), g.ints([1]), g.ints([3])])
    odd50 = div(odd, add(g.node("ReduceSum", [energy, g.ints([3])], keepdims=1), c([1e-24])))
    at50 = ramp(g, odd50, 0.6, 0.8)
    at60 = sub(c([1.0]), ramp(g, odd50, 0.2, 0.4))
    spread = np.zeros((3, 2 * len(steps)), F32)
    spread[0, 0:2] = spread[1, 2:4] = 1.0
    spread[2, 4:] = 1.0
    mains_weights = g.node("Concat", [g.node("Max", [at50, at60]), at50, at60], axis=3)      # [S, 1, 1, 3]
    chosen = g.node("MatMul", [mains_weights, c(spread)])
    # The hum in the target frame, CONV_LOOKAHEAD frames before the newest:
    # each part turned back by its step, weighed by its mains and summed.
    back = np.zeros((hidden, 2 * len(steps)), F32)
    for i, step in enumerate(steps):
        k_re, k_im = math.cos(-step * CONV_LOOKAHEAD) / HUM_TRACK_SCALE, math.sin(-step * CONV_LOOKAHEAD) / HUM_TRACK_SCALE
        back[4 * i:4 * i + 2, 2 * i:2 * i + 2] = [[k_re, k_im], [-k_im, k_re]]
    total = np.tile(np.eye(2, dtype=F32), (len(steps), 1))
    parts = g.node("MatMul", [state, c(back)])                                         # [S, 1, n, 12]
    # At 60 Hz a harmonic lies between the bins and spreads over three or
    # four of them by the window's transform; a part whose bins do not keep
    # that shape is no tone, and taken out it leaves its error between the
    # harmonics. So each part of a 60 Hz step is held to the shapes of the
    # harmonics of its step (least squares over the bins).
    by_step = g.node("Reshape", [g.node("Transpose", [parts], perm=[0, 1, 3, 2]), g.ints([0, len(steps), 1, 2 * n])])
    to_harmonics, from_harmonics, shaped = sixty_harmonic_shapes(steps, n)
    fitted = g.node("MatMul", [g.node("MatMul", [by_step, c(to_harmonics)]), c(from_harmonics)])
    weight = mul(g.node("Transpose", [sixty], perm=[2, 1, 0, 3]), c(shaped))            # [S, 6, 1, 1]
    by_step = add(by_step, mul(weight, sub(fitted, by_step)))
    parts = g.node("Transpose", [g.node("Reshape", [by_step, g.ints([0, 1, 2 * len(steps), n])])], perm=[0, 1, 3, 2])
    hum = g.node("MatMul", [mul(parts, chosen), c(total)])                            # [S, 1, n, 2]
    hum = g.node("Transpose", [hum], perm=[1, 3, 0, 2])                                  # [1, 2, S, n]
    h_re = g.node("Slice", [hum, g.ints([0]), g.ints([1]), g.ints([1])])
    h_im = g.node("Slice", [hum, g.ints([1]), g.ints([2]), g.ints([1])])
    # A bin's tracked hum is used where its parts hold much of the bin's
    # power near the floor: a tone's parts keep their size, noise's average
    # out to a fraction of it. (Judged by how well the frames before predict
    # the bin, the hum stayed in the bins where a voice is strongest.) The
    # parts' power, summed over the chosen mains' steps, does not beat
    # between frames as their sum does.
    groups = np.zeros((hidden, 3), F32)
    groups[[0, 1], 0] = groups[[4, 5], 1] = 1.0
    groups[[8, 9, 12, 13, 16, 17, 20, 21], 2] = 1.0
    held_parts = g.node("MatMul", [g.node("MatMul", [mul(state, state), c(groups)]),
                                   g.node("Transpose", [mains_weights], perm=[0, 1, 3, 2])])     # [S, 1, n, 1]
    held_parts = mul(g.node("Transpose", [held_parts], perm=[1, 3, 0, 2]), c([1.0 / HUM_TRACK_SCALE ** 2]))
    tracked = div(held_parts, held_power)
    u = mul(ramp(g, tracked, *HUM_TRACK_HELD), present)
    back_re = g.node("Cos", [mul(phi, c([-float(CONV_LOOKAHEAD)]))])
    back_im = g.node("Sin", [mul(phi, c([-float(CONV_LOOKAHEAD)]))])
    h_re, h_im = sub(mul(h_re, back_re), mul(h_im, back_im)), add(mul(h_re, back_im), mul(h_im, back_re))
    h_re, h_im = mul(h_re, u), mul(h_im, u)
    # The same hum in the newest frame, each part turned on again by its
    # step, in the features' scale.
    forward = np.zeros((2 * len(steps), 2 * len(steps)), F32)
    for i, step in enumerate(steps):
        k_re, k_im = math.cos(step * CONV_LOOKAHEAD), math.sin(step * CONV_LOOKAHEAD)
        forward[2 * i:2 * i + 2, 2 * i:2 * i + 2] = [[k_re, k_im], [-k_im, k_re]]
    newest = g.node("MatMul", [mul(g.node("MatMul", [parts, c(forward)]), chosen), c(total)])
    newest = g.node("Transpose", [newest], perm=[1, 3, 0, 2])                            # [1, 2, S, n]
    to_features = div(u, root)
    newest_re = mul(g.node("Slice", [newest, g.ints([0]), g.ints([1]), g.ints([1])]), to_features)
    newest_im = mul(g.node("Slice", [newest, g.ints([1]), g.ints([2]), g.ints([1])]), to_features)
    delay = np.zeros((1, 1, CONV_LOOKAHEAD + 1, 1), F32)
    delay[0, 0, 0, 0] = 1
    root_target = g.conv(root, delay, pads=(CONV_LOOKAHEAD, 0, 0, 0))
    z_re, z_im = mul(low(re[CONV_LOOKAHEAD]), root_target), mul(low(im[CONV_LOOKAHEAD]), root_target)
    held = add(add(mul(z_re, z_re), mul(z_im, z_im)), c([1e-12]))
    # t = H conj(Z) / |Z|^2.
    t_re = div(add(mul(h_re, z_re), mul(h_im, z_im)), held)
    t_im = div(sub(mul(h_im, z_re), mul(h_re, z_im)), held)
    rest = g.node("Mul", [g.node("Slice", [re[0], g.ints([n]), g.ints([NB_DF]), g.ints([3])]), c([0.0])])
    return [g.node("Concat", [t_re, rest], axis=3), g.node("Concat", [t_im, rest], axis=3)], (newest_re, newest_im)


def sixty_harmonic_shift(steps, n):
    """[1, len(steps), 1, n]: for each step and tracked bin, the number of
    the 60 Hz harmonic of that step nearest the bin less the bin's own
    number (the factor of the fundamental's wander at 50 Hz). Steps that no
    60 Hz harmonic takes keep the bin's frequency over 60 Hz."""
    shift = np.zeros((1, len(steps), 1, n), F32)
    bins = np.arange(n, dtype=np.float64)
    for i, step in enumerate(steps):
        numbers = [k for k in range(1, 2 * n) if abs(math.remainder(2 * math.pi * 0.6 * k - step, 2 * math.pi)) < 1e-6]
        if not numbers:
            shift[0, i, 0, :] = -bins / 6.0
            continue
        for b in range(n):
            nearest = min(numbers, key=lambda k: abs(1.2 * k - b))
            shift[0, i, 0, b] = nearest - b
    return shift


def sixty_harmonic_shapes(steps, n):
    """Least squares of a step's part over the tracked bins by the 60 Hz
    harmonics of that step, each the window's transform at its offset from
    the bins. Rows act on [real of the n bins, imaginary of them]: returns
    the map to the harmonics' amplitudes [len(steps), 2n, 2K], back to the
    bins [len(steps), 2K, 2n], and which steps are so held [1, len(steps),
    1, 1]. Bin 0 is real and holds the fundamental's mirror too: left out."""
    window = np.sin(0.5 * np.pi * np.sin(0.5 * np.pi * (np.arange(FFT_SIZE) + 0.5) / (FFT_SIZE // 2)) ** 2)
    bins = np.arange(n)
    freq = SR / FFT_SIZE
    per_step = []
    for step in steps:
        numbers = [k for k in range(1, 2 * n)
                   if abs(math.remainder(2 * math.pi * 0.6 * k - step, 2 * math.pi)) < 1e-6 and 60.0 * k / freq < n + 1.5]
        per_step.append(numbers)
    k_max = max(len(v) for v in per_step)
    to_h = np.zeros((len(steps), 2 * n, 2 * k_max + 2), F32)
    from_h = np.zeros((len(steps), 2 * k_max + 2, 2 * n), F32)
    shaped = np.zeros((1, len(steps), 1, 1), F32)
    t = np.arange(FFT_SIZE)
    for i, numbers in enumerate(per_step):
        if not numbers:
            continue
        shaped[0, i, 0, 0] = 1.0
        u = np.zeros((n, len(numbers)), complex)
        for j, k in enumerate(numbers):
            offset = bins - 60.0 * k / freq
            u[:, j] = [np.sum(window * np.exp(-2j * np.pi * d * t / FFT_SIZE)) for d in offset]
        u[0, :] = 0.0
        coef = np.linalg.solve(u.conj().T @ u, u.conj().T)      # amplitudes = coef z
        # Row vectors [re, im]: z -> A z is [re, im] @ [[Ar^T, Ai^T], [-Ai^T, Ar^T]].
        def rows(a):
            return np.block([[a.real.T, a.imag.T], [-a.imag.T, a.real.T]])
        m = len(numbers)
        a_rows, b_rows = rows(coef), rows(u)                     # [2n, 2m], [2m, 2n]
        to_h[i][:, :m] = a_rows[:, :m]
        to_h[i][:, k_max:k_max + m] = a_rows[:, m:]
        from_h[i][:m, :] = b_rows[:m, :]
        from_h[i][k_max:k_max + m, :] = b_rows[m:, :]
        # Bin 0 keeps its own part, passed through the last two columns.
        from_h[i][:, 0] = from_h[i][:, n] = 0.0
        to_h[i][0, 2 * k_max] = to_h[i][n, 2 * k_max + 1] = 1.0
        from_h[i][2 * k_max, 0] = from_h[i][2 * k_max + 1, n] = 1.0
    return to_h, from_h, shaped


def unit_norm_root(g, z_re, z_im, n):
    """The root of the library's unit-norm state of the first n bins,
    [1, 1, S, n]: the state is s = alpha s' + (1 - alpha) |X| with X = Z
    root(s), so its root r solves r^2 = alpha r'^2 + (1 - alpha) |Z| r,
    r = r' q with q = ((1 - alpha) w + sqrt((1 - alpha)^2 w^2 + 4 alpha)) / 2
    and w = |Z| / r'. To first order in (1 - alpha) w that is
    r = sqrt(alpha) r' + (1 - alpha) |Z| / 2, within a per cent of r as a
    voice rises 30 dB over the hum; a plain running mean of |Z| (alpha,
    1 - alpha) runs up to 40 % high under a voice and as low after it. The
    recursion is an LSTM whose gates are fixed (tanh is linear at the
    scale used), started from the library's first state through an
    impulse in the first frame."""
    c = lambda v: g.const(np.asarray(v, F32))
    alpha = float(alpha_from_tau(SR, HOP_SIZE, 1.0))
    logit = lambda p: math.log(p / (1.0 - p))
    start = np.asarray([0.001 - (0.0009 / (NB_DF - 1)) * j for j in range(n)], F32)
    magnitude = g.node("Sqrt", [g.node("Add", [g.node("Add", [g.node("Mul", [z_re, z_re]), g.node("Mul", [z_im, z_im])]),
                                              c([1e-20])])])
    ones = g.node("Add", [g.node("Mul", [z_re, c([0.0])]), c([1.0])])
    before = np.asarray([1.0, 0.0], F32).reshape(1, 1, 2, 1)
    first = g.node("Sub", [ones, g.conv(ones, before, pads=(1, 0, 0, 0))])   # 1 in the first frame only
    keep, take = math.sqrt(alpha), (1.0 - alpha) / 2.0
    first = g.node("Mul", [first, c(np.sqrt(start) * (keep / take))])
    x = g.node("Mul", [g.node("Add", [magnitude, first]), c([HUM_ROOT_SCALE])])
    sequence = g.node("Squeeze", [g.node("Transpose", [x], perm=[2, 3, 0, 1]), g.ints([3])])   # [S, n, 1]
    w = np.asarray([0.0, 0.0, 0.0, 1.0], F32).reshape(1, 4, 1)           # gates i, o, f, c
    b = np.asarray([logit(take), 30.0, logit(keep), 0, 0, 0, 0, 0], F32).reshape(1, 8)
    mean = g.node("LSTM", [sequence, c(w), c(np.zeros((1, 4, 1), F32)), c(b)], hidden_size=1)
    mean = g.node("Transpose", [mean], perm=[1, 3, 0, 2])                  # [1, 1, S, n]
    return g.node("Mul", [mean, c([1.0 / HUM_ROOT_SCALE])])


def running_mean(g, x, frames):
    """x [1, 1, S, n] averaged over the last `frames` frames (a multiple of
    EST_MIN_BLOCK): block means, then the mean of the blocks through a
    dilated convolution, cheaper than one long kernel."""
    k = EST_MIN_BLOCK
    blocks = frames // k
    within = g.conv(x, np.full((1, 1, k, 1), 1.0 / k, F32), pads=(k - 1, 0, 0, 0))
    return g.node("Conv", [within, g.const(np.full((1, 1, blocks, 1), 1.0 / blocks, F32))],
                  pads=[k * (blocks - 1), 0, 0, 0], dilations=[k, 1], kernel_shape=[blocks, 1])


def estimator_erb_decoder():
    """The mask is the first plane of the encoder's e0, the band gains."""
    c = EST_CONV_CH
    d = GraphBuilder("estimator_erb_decoder")
    d.input("emb", [1, "S", c * NB_ERB // 4])
    d.input("e3", [1, c, "S", NB_ERB // 4])
    d.input("e2", [1, c, "S", NB_ERB // 4])
    d.input("e1", [1, c, "S", NB_ERB // 2])
    e0 = d.input("e0", [1, c, "S", NB_ERB])
    gains = d.node("Slice", [e0, d.ints([0]), d.ints([1]), d.ints([1])])
    d.node("Clip", [gains, d.const(np.asarray(0.0, F32)), d.const(np.asarray(1.0, F32))], "m")
    d.output("m")
    return d.bytes()


def estimator_df_decoder():
    """The coefficients are c0's planes: per tap, oldest first, real and
    imaginary (the bin gains, the filter across frames and the removal of
    the tracked hum already in them)."""
    ch = EST_CONV_CH
    f = GraphBuilder("estimator_df_decoder")
    f.input("emb", [1, "S", ch * NB_ERB // 4])
    c0 = f.input("c0", [1, ch, "S", NB_DF])
    per_bin = f.node("Transpose", [c0], perm=[0, 2, 3, 1])
    f.node("Reshape", [per_bin, f.ints([0, 0, 0, DF_ORDER, 2])], "coefs")
    f.output("coefs")
    return f.bytes()


# --- Bench ------------------------------------------------------------------

BENCH_CONV_CH = 64
BENCH_HIDDEN = 256


def bench_graphs():
    """A realistic shape of network with random weights: convolutions of 64
    channels down and up the bands, GRUs of 256, linear projections. The
    encoder looks conv_lookahead frames ahead at its input; the rest is
    causal."""
    rng = np.random.default_rng(7)
    c, h = BENCH_CONV_CH, BENCH_HIDDEN
    emb_width = c * NB_ERB // 4

    def w(*shape, fan_in=None):
        fan = fan_in or int(np.prod(shape[1:]))
        return (rng.standard_normal(shape) / math.sqrt(fan)).astype(F32)

    def bias(n):
        return (rng.standard_normal(n) * 0.05).astype(F32)

    def gru(inputs):
        return (w(1, 3 * h, inputs, fan_in=inputs), w(1, 3 * h, h, fan_in=h), bias(6 * h)[None])

    g = GraphBuilder("bench_encoder")
    erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])
    crop = g.ints([0, 0, -CONV_LOOKAHEAD, 0, 0, 0, CONV_LOOKAHEAD, 0])
    erb = g.node("Pad", [erb, crop])
    df_bins = g.node("Pad", [df_bins, crop])
    e0 = g.node("Relu", [g.conv(erb, w(c, 1, 3, 3), bias(c), pads=(2, 1, 0, 1))], "e0")
    e1 = g.node("Relu", [g.conv(e0, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1), strides=(1, 2))], "e1")
    e2 = g.node("Relu", [g.conv(e1, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1), strides=(1, 2))], "e2")
    e3 = g.node("Relu", [g.conv(e2, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1))], "e3")
    c0 = g.node("Relu", [g.conv(df_bins, w(c, 2, 3, 3), bias(c), pads=(2, 1, 0, 1))], "c0")
    c_down = g.node("Relu", [g.conv(c0, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1), strides=(1, 12))])
    both = g.node("Add", [e3, c_down])
    flat = g.node("Reshape", [g.node("Transpose", [both], perm=[0, 2, 1, 3]), g.ints([0, 0, -1])])
    squeezed = g.node("Relu", [g.node("Add", [g.node("MatMul", [flat, g.const(w(emb_width, h, fan_in=emb_width))]),
                                              g.const(bias(h))])])
    state = g.gru(squeezed, *gru(h))
    emb = g.node("Relu", [g.node("MatMul", [state, g.const(w(h, emb_width, fan_in=h))])], "emb")
    g.node("Sub", [g.node("Mul", [g.node("Sigmoid", [g.node("MatMul", [emb, g.const(w(emb_width, 1, fan_in=emb_width))])]),
                                  g.const(np.asarray([50.0], F32))]), g.const(np.asarray([15.0], F32))], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        g.output(name)

    d = GraphBuilder("bench_erb_decoder")
    emb = d.input("emb", [1, "S", emb_width])
    e3 = d.input("e3", [1, c, "S", NB_ERB // 4])
    e2 = d.input("e2", [1, c, "S", NB_ERB // 4])
    e1 = d.input("e1", [1, c, "S", NB_ERB // 2])
    e0 = d.input("e0", [1, c, "S", NB_ERB])
    state = d.gru(emb, *gru(emb_width))
    planes = d.node("Reshape", [d.node("MatMul", [state, d.const(w(h, emb_width, fan_in=h))]),
                                d.ints([0, 0, c, NB_ERB // 4])])
    x = d.node("Relu", [d.node("Add", [d.node("Transpose", [planes], perm=[0, 2, 1, 3]), e3])])
    x = d.node("Relu", [d.node("Add", [d.conv(x, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1)), e2])])
    x = d.node("ConvTranspose", [x, d.const(w(c, c, 1, 2, fan_in=c * 2)), d.const(bias(c))],
               kernel_shape=[1, 2], strides=[1, 2])
    x = d.node("Relu", [d.node("Add", [d.conv(x, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1)), e1])])
    x = d.node("ConvTranspose", [x, d.const(w(c, c, 1, 2, fan_in=c * 2)), d.const(bias(c))],
               kernel_shape=[1, 2], strides=[1, 2])
    x = d.node("Relu", [d.node("Add", [d.conv(x, w(c, c, 1, 3), bias(c), pads=(0, 1, 0, 1)), e0])])
    d.node("Sigmoid", [d.conv(x, w(1, c, 1, 3), bias(1), pads=(0, 1, 0, 1))], "m")
    d.output("m")

    f = GraphBuilder("bench_df_decoder")
    emb = f.input("emb", [1, "S", emb_width])
    c0 = f.input("c0", [1, c, "S", NB_DF])
    state = f.gru(emb, *gru(emb_width))
    from_state = f.node("Reshape", [f.node("MatMul", [state, f.const(w(h, NB_DF * DF_ORDER * 2, fan_in=h))]),
                                    f.ints([0, 0, NB_DF, DF_ORDER * 2])])
    from_conv = f.node("Transpose", [f.conv(c0, w(DF_ORDER * 2, c, 1, 1), bias(DF_ORDER * 2))], perm=[0, 2, 3, 1])
    total = f.node("Tanh", [f.node("Add", [from_state, from_conv])])
    f.node("Reshape", [total, f.ints([0, 0, 0, DF_ORDER, 2])], "coefs")
    f.output("coefs")
    return g.bytes(), d.bytes(), f.bytes()


# --- Graphs that prepare but fail when they run, or fail to prepare -----------

def identity_with(encoder=None, erb_decoder=None, df_decoder=None):
    enc, erb, df = identity_graphs()
    return encoder or enc, erb_decoder or erb, df_decoder or df


def empty_lsnr_encoder():
    """The identity encoder whose lsnr output has no values."""
    c = IDENTITY_CONV_CH
    g = GraphBuilder("empty_lsnr_encoder")
    erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])
    for name, stride in [("e0", 1), ("e1", 2), ("e2", 4), ("e3", 4)]:
        g.conv(erb, np.zeros((c, 1, 1, 1), F32), strides=(1, stride), name=name)
    flat = g.node("Squeeze", [erb, g.ints([1])])
    g.node("MatMul", [flat, g.const(np.zeros((NB_ERB, c * NB_ERB // 4), F32))], "emb")
    g.conv(df_bins, np.zeros((c, 2, 1, 1), F32), name="c0")
    g.node("MatMul", [flat, g.const(np.zeros((NB_ERB, 0), F32))], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        g.output(name)
    return g.bytes()


def wide_mask_erb_decoder():
    """A mask [1, 2, S, 16]: its axis 1 is not of length 1."""
    c = IDENTITY_CONV_CH
    d = GraphBuilder("wide_mask_erb_decoder")
    d.input("emb", [1, "S", c * NB_ERB // 4])
    d.input("e3", [1, c, "S", NB_ERB // 4])
    d.input("e2", [1, c, "S", NB_ERB // 4])
    e1 = d.input("e1", [1, c, "S", NB_ERB // 2])
    d.input("e0", [1, c, "S", NB_ERB])
    d.conv(e1, np.zeros((2, c, 1, 1), F32), np.ones(2, F32), name="m")
    d.output("m")
    return d.bytes()


def short_coefs_df_decoder():
    """Coefficients for four taps where the configuration has five."""
    c = IDENTITY_CONV_CH
    f = GraphBuilder("short_coefs_df_decoder")
    f.input("emb", [1, "S", c * NB_ERB // 4])
    c0 = f.input("c0", [1, c, "S", NB_DF])
    planes = f.conv(c0, np.zeros((8, c, 1, 1), F32), np.ones(8, F32))
    f.node("Transpose", [planes], "coefs", perm=[0, 2, 3, 1])
    f.output("coefs")
    return f.bytes()


def whole_sequence_encoder():
    """An encoder whose lsnr averages over all frames: it cannot stream."""
    c = IDENTITY_CONV_CH
    g = GraphBuilder("whole_sequence_encoder")
    erb = g.input("feat_erb", [1, 1, "S", NB_ERB])
    df_bins = g.input("feat_spec", [1, 2, "S", NB_DF])
    for name, stride in [("e0", 1), ("e1", 2), ("e2", 4), ("e3", 4)]:
        g.conv(erb, np.zeros((c, 1, 1, 1), F32), strides=(1, stride), name=name)
    flat = g.node("Squeeze", [erb, g.ints([1])])
    g.node("MatMul", [flat, g.const(np.zeros((NB_ERB, c * NB_ERB // 4), F32))], "emb")
    g.conv(df_bins, np.zeros((c, 2, 1, 1), F32), name="c0")
    level = g.node("MatMul", [flat, g.const(np.zeros((NB_ERB, 1), F32))])
    g.node("Add", [level, g.node("ReduceMean", [level], axes=[1], keepdims=1)], "lsnr")
    for name in ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]:
        g.output(name)
    return g.bytes()


# --- Output -----------------------------------------------------------------

def members(graphs, config):
    enc, erb, df = graphs
    return [("enc.onnx", enc), ("erb_dec.onnx", erb), ("df_dec.onnx", df), ("config.ini", config)]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def archive(path, member_list, **tar_options):
    data = gzip_bytes(tar_bytes(member_list, **tar_options))
    write(path, data)
    return data


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, digest_header = sys.argv[1], sys.argv[2]

    identity = identity_graphs()
    identity_config = config_text(example_config(IDENTITY_CONV_CH))
    archive(os.path.join(out, "identity.tar.gz"), members(identity, identity_config))

    temporal = Temporal()
    temporal_graphs = (temporal.encoder(), temporal.erb_decoder(), temporal.df_decoder())
    archive(os.path.join(out, "temporal.tar.gz"),
            members(temporal_graphs, config_text(example_config(TEMPORAL_CONV_CH))))
    for name, tensors in temporal.references().items():
        for i, tensor in enumerate(tensors):
            proto = numpy_helper.from_array(np.asarray(tensor, dtype=F32), "%s_%d" % (name, i))
            write(os.path.join(out, "temporal", "%s_%d.pb" % (name, i)), proto.SerializeToString(deterministic=True))

    gate = archive(os.path.join(out, "NoiseModel3_onnx.tar.gz"),
                   members(estimator_graphs(), config_text(example_config(EST_CONV_CH))))
    archive(os.path.join(out, "level_gate.tar.gz"), members(gate_graphs(), config_text(example_config(1))))
    archive(os.path.join(out, "bench.tar.gz"), members(bench_graphs(), config_text(example_config(BENCH_CONV_CH))))

    # One archive per failure, each a variant of the identity archive.
    broken = os.path.join(out, "broken")
    cfg = lambda **changes: config_text(example_config(IDENTITY_CONV_CH, **changes))
    plain = members(identity, identity_config)
    write(os.path.join(broken, "not_gzip.tar.gz"), b"This is a text file, not a gzip-compressed tar archive.\n")
    whole = gzip_bytes(tar_bytes(plain))
    write(os.path.join(broken, "truncated.tar.gz"), whole[:len(whole) // 2])
    write(os.path.join(broken, "empty.tar.gz"), b"")
    archive(os.path.join(broken, "damaged_header.tar.gz"), plain, damaged_checksum="erb_dec.onnx")
    archive(os.path.join(broken, "config_not_utf8.tar.gz"),
            members(identity, identity_config.replace(b"noisemodel3", b"noisemodel3\xff\xfe")))
    archive(os.path.join(broken, "config_syntax.tar.gz"),
            members(identity, identity_config + b"this line has no separator\n"))
    archive(os.path.join(broken, "in_folder.tar.gz"), [("model/" + name, data) for name, data in plain])
    archive(os.path.join(broken, "dot_prefix.tar.gz"), [("./" + name, data) for name, data in plain])
    archive(os.path.join(broken, "with_readme.tar.gz"), plain + [("README.md", b"Our noise model.\n")])
    archive(os.path.join(broken, "no_df_dec.tar.gz"), [m for m in plain if m[0] != "df_dec.onnx"])
    archive(os.path.join(broken, "no_config.tar.gz"), [m for m in plain if m[0] != "config.ini"])
    archive(os.path.join(broken, "duplicate_enc.tar.gz"), plain + [("enc.onnx", identity[0])])
    archive(os.path.join(broken, "model_v2.tar.gz"), members(identity, cfg(**{"train.model": "noisemodel2"})))
    archive(os.path.join(broken, "model_capitals.tar.gz"), members(identity, cfg(**{"train.model": "NoiseModel3"})))
    archive(os.path.join(broken, "no_train.tar.gz"), members(identity, cfg(**{"section.train": True})))
    archive(os.path.join(broken, "no_sr.tar.gz"), members(identity, cfg(**{"df.sr": None})))
    archive(os.path.join(broken, "nb_erb_fraction.tar.gz"), members(identity, cfg(**{"df.nb_erb": "32.0"})))
    archive(os.path.join(broken, "nb_erb_negative.tar.gz"), members(identity, cfg(**{"df.nb_erb": "-32"})))
    archive(os.path.join(broken, "nb_erb_empty.tar.gz"), members(identity, cfg(**{"df.nb_erb": ""})))
    archive(os.path.join(broken, "nb_erb_plus.tar.gz"), members(identity, cfg(**{"df.nb_erb": "+32"})))
    archive(os.path.join(broken, "df_order_in_noisemodel.tar.gz"),
            members(identity, cfg(**{"df.df_order": None, "noisemodel.df_order": 6})))
    archive(os.path.join(broken, "df_order_in_both.tar.gz"),
            members(identity, cfg(**{"noisemodel.df_order": 7})))
    archive(os.path.join(broken, "norm_alpha.tar.gz"), members(identity, cfg(**{"df.norm_alpha": "0.5"})))
    archive(os.path.join(broken, "norm_tau_zero.tar.gz"), members(identity, cfg(**{"df.norm_tau": "0"})))
    archive(os.path.join(broken, "lookahead_too_long.tar.gz"), members(identity, cfg(**{"df.df_lookahead": 5})))
    archive(os.path.join(broken, "hop_too_long.tar.gz"), members(identity, cfg(**{"df.hop_size": 481})))
    archive(os.path.join(broken, "nb_df_too_large.tar.gz"), members(identity, cfg(**{"df.nb_df": 500})))
    archive(os.path.join(broken, "enc_not_onnx.tar.gz"),
            members(identity_with(encoder=b"\x08\x07garbage that is no ONNX model"), identity_config))
    archive(os.path.join(broken, "shape_mismatch.tar.gz"), members(identity, cfg(**{"df.nb_erb": 30})))
    archive(os.path.join(broken, "not_streamable.tar.gz"),
            members(identity_with(encoder=whole_sequence_encoder()), identity_config))
    archive(os.path.join(broken, "empty_lsnr.tar.gz"),
            members(identity_with(encoder=empty_lsnr_encoder()), identity_config))
    archive(os.path.join(broken, "wide_mask.tar.gz"),
            members(identity_with(erb_decoder=wide_mask_erb_decoder()), identity_config))
    archive(os.path.join(broken, "short_coefs.tar.gz"),
            members(identity_with(df_decoder=short_coefs_df_decoder()), identity_config))

    digest = hashlib.sha256(gate).hexdigest()
    header = ("/* Generated by the build from noisereducer/models/make_noise_models.py: the\n"
              " * noise model archive that the program ships, and its SHA-256. */\n"
              "#ifndef NOISEREDUCER_NOISE_MODEL_DIGEST_H\n"
              "#define NOISEREDUCER_NOISE_MODEL_DIGEST_H\n\n"
              "#define NOISE_MODEL_ARCHIVE_NAME \"NoiseModel3_onnx.tar.gz\"\n"
              "#define NOISE_MODEL_ARCHIVE_SHA256 \"%s\"\n"
              "/* Where the build writes it. */\n"
              "#define NOISE_MODEL_ARCHIVE_BUILD_PATH \"%s\"\n\n"
              "#endif\n") % (digest, os.path.abspath(os.path.join(out, "NoiseModel3_onnx.tar.gz")))
    write(digest_header, header.encode())


if __name__ == "__main__":
    main()
