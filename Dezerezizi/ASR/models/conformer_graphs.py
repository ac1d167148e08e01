#!/usr/bin/python3
"""The conformer recognisers' graph code, shared by the bench profiles
(seeded random weights) and the converter of published checkpoints (the
checkpoint's own tensors).

A graph asks for each weight by its published name and shape, in the
checkpoint's own layout (a linear layer's weight is [out, in]); a
BenchGraph ignores the name and draws random values, a CheckpointGraph
reads the tensor. The bench profiles of the other recognisers call the
same layer in its plain form (absolute attention, layer-normalised
convolution module, biases everywhere); the Parakeet TDT form adds what the
published weights need:

- Transformer-XL relative positional attention: sinusoidal embeddings of
  the distances T-1 ... -(T-1), projected per layer without bias, with the
  two learned biases u (content) and v (position) added to the queries;
- batch normalisation (running statistics) in the convolution module;
- padded frames masked: keys out of the attention, frames out of the
  depthwise convolution;
- no biases where the published configuration has none.

Encoder input "mel" [1, n_mels, T], output "encoder" [1, width, ceil(T/8)]
(8x depthwise-separable convolutional subsampling). The prediction network
is the embedding and LSTM layers then the decoder's projection; the joint
adds the encoder's projection, applies ReLU and the head over tokens, blank
and duration bins.
"""

import numpy as np
from onnx import TensorProto, helper

from model_folder import F32, FLOAT, INT32, Graph, int_div
from tone_script import TOP_K  # the width of the joint's best-token outputs, as the scripted joints have it

F16 = np.float16
WIDTH = 1024
HEADS = 8
FF = 4096
CONV_KERNEL = 9
SUB_CHANNELS = 256
PROJECTION = 640
HALF_LIMIT = 65504.0       # the largest finite half-precision value
KEY_MASK = -10000.0        # added to the scores of padded keys


class BenchGraph(Graph):
    """Seeded random weights in call order, stored in half precision."""

    def __init__(self, name, seed, fixed=None):
        super().__init__(name)
        self.rng = np.random.default_rng(seed)
        # Published names whose values are set, not drawn.
        self.fixed = fixed or {}

    def half(self, values):
        """Stored in half precision, computed in single (the cast folds at load)."""
        return self.op("Cast", [self.const(np.asarray(values).astype(F16))], to=FLOAT)

    def weight(self, shape, scale):
        return self.half(self.rng.standard_normal(shape, dtype=np.float32) * np.float32(scale))

    def tensor(self, name, shape, scale):
        if name in self.fixed:
            return self.half(self.fixed[name])
        return self.weight(shape, scale)

    def linear(self, x, n_in, n_out, name=None, bias=True):
        y = self.op("MatMul", [x, self.weight((n_in, n_out), 1.0 / np.sqrt(n_in))])
        if not bias:
            return y
        return self.op("Add", [y, self.tensor((name or "") + ".bias", (n_out,), 0.02)])

    def layer_norm(self, x, width=WIDTH, name=None):
        return self.op("LayerNormalization", [x, self.half(np.ones(width)), self.half(np.zeros(width))], axis=-1)

    def batch_norm(self, x, width, name=None):
        """x [1, width, T], normalised with running statistics."""
        ones, zeros = self.half(np.ones(width)), self.half(np.zeros(width))
        return self.op("BatchNormalization", [x, ones, zeros, zeros, ones], epsilon=1e-5)

    def lstm_weights(self, layer, n_in, hidden):
        """W [1, 4h, n_in], R [1, 4h, h], B [1, 8h] in the runtime's gate order."""
        scale = 1 / np.sqrt(hidden)
        return (self.weight((1, 4 * hidden, n_in), scale), self.weight((1, 4 * hidden, hidden), scale),
                self.weight((1, 8 * hidden), 0.02))

    def swish(self, x):
        return self.op("Mul", [x, self.op("Sigmoid", [x])])


class CheckpointGraph(BenchGraph):
    """The checkpoint's own tensors: `weights.get(name, shape)` gives a float32
    array of that shape or raises. Matrices are stored in half precision
    when `half` is set (a float32 encoder would pass the 2 GiB a graph may
    hold) and every value fits; vectors always in single precision."""

    def __init__(self, name, weights, half):
        super().__init__(name, 0)
        self.rng = None
        self.weights = weights
        self.store_half = half

    def stored(self, values):
        values = np.asarray(values, dtype=np.float32)
        if self.store_half and values.ndim >= 2 and np.isfinite(values).all() and \
                float(np.abs(values).max(initial=0)) <= HALF_LIMIT:
            return self.half(values)
        return self.const(np.ascontiguousarray(values))

    def tensor(self, name, shape, scale=None):
        return self.stored(self.weights.get(name, shape))

    def weight(self, shape, scale):
        raise AssertionError("a checkpoint graph reads every weight by its name")

    def linear(self, x, n_in, n_out, name=None, bias=True):
        w = self.weights.get(name + ".weight", (n_out, n_in))
        y = self.op("MatMul", [x, self.stored(w.T)])
        if not bias:
            return y
        return self.op("Add", [y, self.tensor(name + ".bias", (n_out,))])

    def pointwise(self, x, n_in, n_out, name, bias):
        """A kernel-1 convolution [out, in, 1] on [1, T, in] as a product."""
        w = self.weights.get(name + ".weight", (n_out, n_in, 1))[:, :, 0]
        y = self.op("MatMul", [x, self.stored(w.T)])
        if not bias:
            return y
        return self.op("Add", [y, self.tensor(name + ".bias", (n_out,))])

    def layer_norm(self, x, width=WIDTH, name=None):
        return self.op("LayerNormalization", [x, self.tensor(name + ".weight", (width,)),
                                              self.tensor(name + ".bias", (width,))], axis=-1)

    def batch_norm(self, x, width, name=None):
        inputs = [self.tensor(name + "." + part, (width,)) for part in ("weight", "bias", "running_mean", "running_var")]
        return self.op("BatchNormalization", [x] + inputs, epsilon=1e-5)

    def lstm_weights(self, layer, n_in, hidden, prefix="decoder.lstm"):
        # Published gates run input, forget, cell, output; the runtime's
        # input, output, forget, cell.
        order = [0, 3, 1, 2]

        def gates(values):
            return np.concatenate([values.reshape(4, hidden, -1)[i] for i in order], axis=0)
        w = gates(self.weights.get("%s.weight_ih_l%d" % (prefix, layer), (4 * hidden, n_in)))
        r = gates(self.weights.get("%s.weight_hh_l%d" % (prefix, layer), (4 * hidden, hidden)))
        b = np.concatenate([gates(self.weights.get("%s.bias_ih_l%d" % (prefix, layer), (4 * hidden,))),
                            gates(self.weights.get("%s.bias_hh_l%d" % (prefix, layer), (4 * hidden,)))])
        return self.stored(w[None]), self.stored(r[None]), self.const(b.reshape(1, 8 * hidden).astype(np.float32))


def pointwise(g, x, n_in, n_out, name, bias):
    if isinstance(g, CheckpointGraph):
        return g.pointwise(x, n_in, n_out, name, bias)
    return g.linear(x, n_in, n_out, name, bias)


class Published:
    """What a Parakeet TDT layer needs beyond the plain one: its tensors'
    name prefix, the relative position embeddings [2T-1, width], the key
    mask [1, 1, 1, T] (0 or KEY_MASK), the frame mask [1, T, 1] (1 or 0)
    and whether its products carry biases."""

    def __init__(self, prefix, positions, key_mask, frame_mask, bias, conv_bias):
        self.prefix = prefix
        self.positions = positions
        self.key_mask = key_mask
        self.frame_mask = frame_mask
        self.bias = bias
        self.conv_bias = conv_bias


def relative_positions(frames, width):
    """Sinusoidal embeddings [2T-1, width] of the distances T-1 down to
    -(T-1): sines in the even columns, cosines in the odd ones."""
    distance = np.arange(frames - 1, -frames, -1, dtype=np.float64)[:, None]
    rate = np.exp(np.arange(0, width, 2, dtype=np.float64) * -(np.log(10000.0) / width))
    table = np.zeros((2 * frames - 1, width), dtype=np.float64)
    table[:, 0::2] = np.sin(distance * rate)
    table[:, 1::2] = np.cos(distance * rate)
    return table.astype(np.float32)


def relative_shift(g, scores, frames, heads):
    """[1, H, T, 2T-1] scores of query i against distance index k -> [1, H, T, T]
    of query i against key j, taking k = T-1-i+j (the distance i-j)."""
    padded = g.op("Pad", [scores, g.ints([0, 0, 0, 1, 0, 0, 0, 0])])
    rows = g.op("Reshape", [padded, g.ints([1, heads, 2 * frames, frames])])
    rows = g.slice(rows, 1, 2 * frames, 2)
    shifted = g.op("Reshape", [rows, g.ints([1, heads, frames, 2 * frames - 1])])
    return g.slice(shifted, 0, frames, 3)


def conformer_layer(g, x, frames, width=WIDTH, heads=HEADS, ff=FF, kernel=CONV_KERNEL, cache=None, published=None):
    """x [1, frames, width] -> the layer's output. With `cache` (a dict of
    "channel": the attention cache [1, C, width], "cached": C, "mask": its
    additive mask [1, 1, 1, C + frames], "time": the convolution cache
    [1, width, kernel - 1], "commit": the leading frames that enter the next
    caches) the attention also reads
    the cached frames, the convolution runs on from the cached ones, and the
    result is (output, new attention cache, new convolution cache). With
    `published` (Published) the layer is the Parakeet TDT layer."""
    p = published.prefix if published else ""
    bias = published.bias if published else True
    conv_bias = published.conv_bias if published else True

    def feed_forward(h, name):
        n = g.layer_norm(h, width, p + "norm_" + name)
        y = g.linear(g.swish(g.linear(n, width, ff, p + name + ".linear1", bias)), ff, width, p + name + ".linear2",
                     bias)
        return g.op("Add", [h, g.op("Mul", [y, g.const(np.array(0.5, dtype=F32))])])

    x = feed_forward(x, "feed_forward1")
    # Self-attention over the frames (and the cached ones).
    n = g.layer_norm(x, width, p + "norm_self_att")
    head = width // heads
    context_frames = frames
    keys = n
    if cache:
        keys = g.op("Concat", [cache["channel"], n], axis=1)
        context_frames = frames + cache["cached"]

    def split(t, count, perm):
        return g.op("Transpose", [g.op("Reshape", [t, g.ints([1, count, heads, head])])], perm=perm)

    a = p + "self_attn."
    q = split(g.linear(n, width, width, a + "q_proj", bias), frames, [0, 2, 1, 3])
    k = split(g.linear(keys, width, width, a + "k_proj", bias), context_frames, [0, 2, 3, 1])
    v = split(g.linear(keys, width, width, a + "v_proj", bias), context_frames, [0, 2, 1, 3])
    if published:
        def query_bias(name):
            return g.op("Reshape", [g.tensor(a + name, (heads, head), 0.02), g.ints([1, heads, 1, head])])
        content = g.op("MatMul", [g.op("Add", [q, query_bias("bias_u")]), k])
        # The positions' projection is a constant of the layer (folded at load).
        pos = g.linear(published.positions, width, width, a + "relative_k_proj", False)
        pos = g.op("Transpose", [g.op("Reshape", [pos, g.ints([2 * frames - 1, heads, head])])], perm=[1, 2, 0])
        position = relative_shift(g, g.op("MatMul", [g.op("Add", [q, query_bias("bias_v")]), pos]), frames, heads)
        scale = g.const(np.array(1 / np.sqrt(head), dtype=F32))
        scores = g.op("Add", [g.op("Mul", [g.op("Add", [content, position]), scale]), published.key_mask])
    else:
        scores = g.op("Mul", [g.op("MatMul", [q, k]), g.const(np.array(1 / np.sqrt(head), dtype=F32))])
    if cache:
        scores = g.op("Add", [scores, cache["mask"]])
    context = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
    context = g.op("Reshape", [g.op("Transpose", [context], perm=[0, 2, 1, 3]), g.ints([1, frames, width])])
    x = g.op("Add", [x, g.linear(context, width, width, a + "o_proj", bias)])
    # Convolution module: pointwise, gated, depthwise, normalised, pointwise.
    c = p + "conv."
    h = pointwise(g, g.layer_norm(x, width, p + "norm_conv"), width, 2 * width, c + "pointwise_conv1", conv_bias)
    h = g.op("Mul", [g.slice(h, 0, width, 2), g.op("Sigmoid", [g.slice(h, width, 2 * width, 2)])])
    if published:
        h = g.op("Mul", [h, published.frame_mask])
    h = g.op("Transpose", [h], perm=[0, 2, 1])
    pads = [kernel // 2, kernel // 2]
    gated = h
    if cache:
        h = g.op("Concat", [cache["time"], h], axis=2)
        pads = [0, 0]
    conv = [h, g.tensor(c + "depthwise_conv.weight", (width, 1, kernel), 1.0 / np.sqrt(kernel))]
    if conv_bias:
        conv.append(g.tensor(c + "depthwise_conv.bias", (width,), 0.02))
    h = g.op("Conv", conv, group=width, kernel_shape=[kernel], pads=pads)
    if published:
        h = g.op("Transpose", [g.batch_norm(h, width, c + "norm")], perm=[0, 2, 1])
        h = g.swish(h)
    else:
        h = g.op("Transpose", [h], perm=[0, 2, 1])
        h = g.swish(g.layer_norm(h, width))
    x = g.op("Add", [x, pointwise(g, h, width, width, c + "pointwise_conv2", conv_bias)])
    x = feed_forward(x, "feed_forward2")
    x = g.layer_norm(x, width, p + "norm_out")
    if not cache:
        return x
    commit, cached = cache["commit"], cache["cached"]
    new_channel = g.slice(g.op("Concat", [cache["channel"], g.slice(n, 0, commit, 1)], axis=1), commit,
                          commit + cached, 1)
    new_time = g.slice(g.op("Concat", [cache["time"], g.slice(gated, 0, commit, 2)], axis=2), commit,
                       commit + kernel - 1, 2)
    return x, new_channel, new_time


def subsampled(length):
    """Frames after one 3-wide, stride-2 convolution padded by 1."""
    return (length - 1) // 2 + 1


def subsampling(g, mel, width, mel_frames, n_mels=128, channels=SUB_CHANNELS, prefix="encoder.subsampling."):
    """mel [1, n_mels, T] -> [1, ceil(T/8), width]: a 3x3 convolution, two
    depthwise-separable 3x3 ones (all stride 2, ReLU after each) over time and
    frequency, the channels and remaining bands flattened into one linear
    layer."""
    frames, bands = mel_frames, n_mels
    for _ in range(3):
        frames, bands = subsampled(frames), subsampled(bands)
    s = prefix + "layers."
    x = g.op("Transpose", [mel], perm=[0, 2, 1])
    x = g.op("Unsqueeze", [x, g.ints([1])])
    x = g.op("Relu", [g.op("Conv", [x, g.tensor(s + "0.weight", (channels, 1, 3, 3), 1 / 3.0),
                                    g.tensor(s + "0.bias", (channels,), 0.02)],
                             kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
    for depthwise, pointwise_ in ((2, 3), (5, 6)):
        x = g.op("Conv", [x, g.tensor(s + "%d.weight" % depthwise, (channels, 1, 3, 3), 1 / 3.0),
                          g.tensor(s + "%d.bias" % depthwise, (channels,), 0.02)],
                 group=channels, kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])
        x = g.op("Conv", [x, g.tensor(s + "%d.weight" % pointwise_, (channels, channels, 1, 1), 1 / 16.0),
                          g.tensor(s + "%d.bias" % pointwise_, (channels,), 0.02)],
                 kernel_shape=[1, 1])
        x = g.op("Relu", [x])
    # [1, C, frames, bands] -> [1, frames, C * bands] -> width.
    x = g.op("Reshape", [g.op("Transpose", [x], perm=[0, 2, 1, 3]), g.ints([1, frames, channels * bands])])
    return g.linear(x, channels * bands, width, prefix + "linear", True), frames


def bench_encoder_body(g, mel, layers, width=WIDTH, heads=HEADS, ff=FF, kernel=CONV_KERNEL, mel_frames=1501,
                       input_skip=False):
    """mel [1, 128, mel_frames] -> [1, ceil(mel_frames / 8), width]: 8x
    convolutional subsampling and `layers` plain conformer layers (the CTC,
    Canary and unified bench encoders share it). Random layers make every
    frame's output nearly the same; with `input_skip` the subsampled input
    is added to the output, so that frames still differ as a trained
    encoder's do."""
    x, frames = subsampling(g, mel, width, mel_frames)
    subsampled_input = x
    for _ in range(layers):
        x = conformer_layer(g, x, frames, width, heads, ff, kernel)
    if input_skip:
        x = g.op("Add", [x, g.layer_norm(subsampled_input, width)])
    return x


# --- The Parakeet TDT graphs ---------------------------------------------------


class Shape:
    """The widths of one Parakeet TDT model (config.json's names)."""

    def __init__(self, layers, width=WIDTH, heads=HEADS, ff=FF, kernel=CONV_KERNEL, n_mels=128,
                 sub_channels=SUB_CHANNELS, decoder_hidden=PROJECTION, decoder_layers=2, vocabulary=8193,
                 durations=(0, 1, 2, 3, 4), bias=False, conv_bias=False):
        self.layers = layers
        self.width = width
        self.heads = heads
        self.ff = ff
        self.kernel = kernel
        self.n_mels = n_mels
        self.sub_channels = sub_channels
        self.decoder_hidden = decoder_hidden
        self.decoder_layers = decoder_layers
        self.vocabulary = vocabulary        # tokens and the blank, the last
        self.durations = list(durations)
        self.bias = bias
        self.conv_bias = conv_bias


def tdt_expected_tensors(shape):
    """Published name -> shape of every float32 tensor the Parakeet TDT graphs
    below read, as the checkpoint must hold them."""
    w, h, v = shape.width, shape.decoder_hidden, shape.vocabulary
    t = {}
    s = "encoder.subsampling."
    ch = shape.sub_channels
    bands = shape.n_mels
    for _ in range(3):
        bands = (bands - 1) // 2 + 1
    t[s + "layers.0.weight"], t[s + "layers.0.bias"] = (ch, 1, 3, 3), (ch,)
    for dw, pw in ((2, 3), (5, 6)):
        t[s + "layers.%d.weight" % dw], t[s + "layers.%d.bias" % dw] = (ch, 1, 3, 3), (ch,)
        t[s + "layers.%d.weight" % pw], t[s + "layers.%d.bias" % pw] = (ch, ch, 1, 1), (ch,)
    t[s + "linear.weight"], t[s + "linear.bias"] = (w, ch * bands), (w,)
    for layer in range(shape.layers):
        p = "encoder.layers.%d." % layer
        for norm in ("norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"):
            t[p + norm + ".weight"], t[p + norm + ".bias"] = (w,), (w,)
        for ff in ("feed_forward1", "feed_forward2"):
            t[p + ff + ".linear1.weight"], t[p + ff + ".linear2.weight"] = (shape.ff, w), (w, shape.ff)
            if shape.bias:
                t[p + ff + ".linear1.bias"], t[p + ff + ".linear2.bias"] = (shape.ff,), (w,)
        a = p + "self_attn."
        for proj in ("q_proj", "k_proj", "v_proj", "o_proj"):
            t[a + proj + ".weight"] = (w, w)
            if shape.bias:
                t[a + proj + ".bias"] = (w,)
        t[a + "relative_k_proj.weight"] = (w, w)
        t[a + "bias_u"] = t[a + "bias_v"] = (shape.heads, w // shape.heads)
        c = p + "conv."
        t[c + "pointwise_conv1.weight"] = (2 * w, w, 1)
        t[c + "depthwise_conv.weight"] = (w, 1, shape.kernel)
        t[c + "pointwise_conv2.weight"] = (w, w, 1)
        if shape.conv_bias:
            t[c + "pointwise_conv1.bias"], t[c + "depthwise_conv.bias"] = (2 * w,), (w,)
            t[c + "pointwise_conv2.bias"] = (w,)
        for stat in ("weight", "bias", "running_mean", "running_var"):
            t[c + "norm." + stat] = (w,)
    t["decoder.embedding.weight"] = (v, h)
    for layer in range(shape.decoder_layers):
        for kind, width in (("ih", h), ("hh", h)):
            t["decoder.lstm.weight_%s_l%d" % (kind, layer)] = (4 * h, width)
            t["decoder.lstm.bias_%s_l%d" % (kind, layer)] = (4 * h,)
    t["decoder.decoder_projector.weight"], t["decoder.decoder_projector.bias"] = (h, h), (h,)
    t["encoder_projector.weight"], t["encoder_projector.bias"] = (h, w), (h,)
    t["joint.head.weight"] = (v + len(shape.durations), h)
    t["joint.head.bias"] = (v + len(shape.durations),)
    return t


def tdt_encoder_graph(g, shape, mel_frames=1501):
    """"mel" [1, n_mels, mel_frames] and "mel_length" [1] -> "encoder"
    [1, width, ceil(mel_frames / 8)] and "encoder_length" [1]."""
    x, frames = subsampling(g, "mel", shape.width, mel_frames, shape.n_mels, shape.sub_channels)
    length = int_div(g, "mel_length", 7, 8)
    length = g.op("Min", [length, g.const(np.array([frames], dtype=np.int32))], "encoder_length")
    valid = g.op("Cast", [g.op("Less", [g.const(np.arange(frames, dtype=np.int32)), length])], to=FLOAT)
    frame_mask = g.op("Reshape", [valid, g.ints([1, frames, 1])])
    key_mask = g.op("Mul", [g.op("Sub", [g.const(np.array(1, dtype=F32)), valid]),
                            g.const(np.array(KEY_MASK, dtype=F32))])
    key_mask = g.op("Reshape", [key_mask, g.ints([1, 1, 1, frames])])
    positions = g.const(relative_positions(frames, shape.width))
    for layer in range(shape.layers):
        published = Published("encoder.layers.%d." % layer, positions, key_mask, frame_mask, shape.bias,
                              shape.conv_bias)
        x = conformer_layer(g, x, frames, shape.width, shape.heads, shape.ff, shape.kernel, published=published)
    g.op("Transpose", [x], "encoder", perm=[0, 2, 1])
    return g.serialise([("mel", FLOAT, [1, shape.n_mels, mel_frames]), ("mel_length", INT32, [1])],
                       [("encoder", FLOAT, [1, shape.width, frames]), ("encoder_length", INT32, [1])], consume=True)


def tdt_decoder_graph(g, shape):
    """"targets" [1, 1], "target_length" [1] (read by no node), "h_in" and
    "c_in" [layers, 1, hidden] -> "decoder" [1, 1, hidden] (the prediction
    network's output after its projection), "h_out", "c_out"."""
    hidden = shape.decoder_hidden
    index = g.op("Cast", [g.op("Reshape", ["targets", g.ints([1, 1])])], to=TensorProto.INT64)
    # [1, 1, hidden]: sequence, batch, width.
    x = g.op("Gather", [g.tensor("decoder.embedding.weight", (shape.vocabulary, hidden), 0.5), index])
    states_h, states_c = [], []
    for layer in range(shape.decoder_layers):
        h0 = g.slice("h_in", layer, layer + 1, 0)
        c0 = g.slice("c_in", layer, layer + 1, 0)
        y, yh, yc = g.fresh("y"), g.fresh("yh"), g.fresh("yc")
        w, r, b = g.lstm_weights(layer, hidden, hidden)
        g.nodes.append(helper.make_node("LSTM", [x, w, r, b, "", h0, c0], [y, yh, yc], hidden_size=hidden))
        x = g.op("Reshape", [y, g.ints([1, 1, hidden])])
        states_h.append(yh)
        states_c.append(yc)
    g.op("Identity", [g.linear(x, hidden, hidden, "decoder.decoder_projector", True)], "decoder")
    g.op("Concat", states_h, "h_out", axis=0)
    g.op("Concat", states_c, "c_out", axis=0)
    state = [shape.decoder_layers, 1, hidden]
    return g.serialise([("targets", INT32, [1, 1]), ("target_length", INT32, [1]), ("h_in", FLOAT, state),
                        ("c_in", FLOAT, state)],
                       [("decoder", FLOAT, [1, 1, hidden]), ("h_out", FLOAT, state), ("c_out", FLOAT, state)],
                       consume=True)


def tdt_joint_graph(g, shape):
    """"encoder_step" [1, width, 1] and "decoder_step" [1, hidden, 1] ->
    "token_id", "token_prob" (the arg-max over tokens and blank, and its
    probability), "duration" (the arg-max over the duration bins), and the
    TOP_K best tokens and their logits ("top_k_ids", "top_k_logits")."""
    hidden = shape.decoder_hidden
    enc = g.linear(g.op("Reshape", ["encoder_step", g.ints([1, shape.width])]), shape.width, hidden,
                   "encoder_projector", True)
    dec = g.op("Reshape", ["decoder_step", g.ints([1, hidden])])
    h = g.op("Relu", [g.op("Add", [enc, dec])])
    outputs = shape.vocabulary + len(shape.durations)
    logits = g.linear(h, hidden, outputs, "joint.head", True)
    tokens = g.slice(logits, 0, shape.vocabulary, 1)
    bins = g.slice(logits, shape.vocabulary, outputs, 1)
    best = g.op("ArgMax", [tokens], axis=1, keepdims=1)
    g.op("Cast", [g.op("Reshape", [best, g.ints([1, 1, 1])])], "token_id", to=INT32)
    probability = g.op("ReduceMax", [g.op("Softmax", [tokens], axis=1)], axes=[1], keepdims=1)
    g.op("Reshape", [probability, g.ints([1, 1, 1])], "token_prob")
    g.op("Cast", [g.op("Reshape", [g.op("ArgMax", [bins], axis=1, keepdims=1), g.ints([1, 1, 1])])], "duration",
         to=INT32)
    top = min(TOP_K, shape.vocabulary)
    values, ids = g.fresh("top_values"), g.fresh("top_ids")
    g.nodes.append(helper.make_node("TopK", [tokens, g.ints([top])], [values, ids], axis=1))
    g.op("Identity", [values], "top_k_logits")
    g.op("Cast", [ids], "top_k_ids", to=INT32)
    return g.serialise([("encoder_step", FLOAT, [1, shape.width, 1]), ("decoder_step", FLOAT, [1, hidden, 1])],
                       [("token_id", INT32, [1, 1, 1]), ("token_prob", FLOAT, [1, 1, 1]), ("duration", INT32, [1, 1, 1]),
                        ("top_k_ids", INT32, [1, top]), ("top_k_logits", FLOAT, [1, top])], consume=True)
