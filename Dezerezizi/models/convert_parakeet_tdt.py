#!/usr/bin/python3
"""Builds the recogniser pack from the maker's published
files of nvidia/parakeet-tdt-0.6b-v3: config.json, processor_config.json,
tokenizer.json, model.safetensors and README.md.

  convert_parakeet_tdt.py --source SRC_DIR --out OUT_DIR [--any-widths]

OUT_DIR (existing, empty) receives the recogniser's model folders
Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc and
JointDecisionv3.mlmodelc, the vocabulary parakeet_vocab.json, the model's
licence terms LICENSE.txt and source.json. Lines "progress F" (0 to 1) go
to standard output; on any failure the exit status is 1
with one line on standard error saying what is wrong.

Nothing but the named files under SRC_DIR is read, and no code from them
runs: the configuration files are JSON, the checkpoint a safetensors file
(an 8-byte little-endian header length, a JSON header naming each tensor's
type, shape and byte range, then the data) that is mapped and checked
before use: every range inside the file, none overlapping, each as long as
its shape and type say, and exactly the tensors the configuration implies
with the shapes it implies. The encoder's matrices are stored in half
precision (a float32 encoder would not fit in one graph).

--any-widths accepts widths the recogniser does not load (a model of
other sizes made for tests).
"""

import hashlib
import json
import mmap
import os
import re
import sys

try:
    import numpy as np

    from conformer_graphs import CheckpointGraph, Shape, tdt_decoder_graph, tdt_encoder_graph, tdt_joint_graph
    from tone_script import HOP, N_FFT, N_MELS, SAMPLE_RATE, WIN, preprocessor_graph, write_file, write_folder
except ImportError as missing:
    # The protocol's one line, not a traceback: the packages are the user's
    # system's (Debian's python3-numpy and python3-onnx).
    print("the converter needs Python's numpy and onnx modules (python3-numpy, python3-onnx): %s" % missing,
          file=sys.stderr, flush=True)
    sys.exit(1)

REPOSITORY = "nvidia/parakeet-tdt-0.6b-v3"
COMMIT = "541d1f99c6b0c3cd0b11a95167540bb8edefd82b"
AUTHOR = "NVIDIA (converted by Tirlow)"
PREEMPHASIS = 0.97
MAX_JSON_BYTES = 64 << 20
MAX_HEADER_BYTES = 100 << 20
# What the recogniser's v3 pack is read as.
RECOGNISER = {"hidden_size": 1024, "decoder_hidden_size": 640, "num_decoder_layers": 2, "vocab_size": 8193,
              "durations": [0, 1, 2, 3, 4]}
ITEM_BYTES = {"F64": 8, "F32": 4, "F16": 2, "BF16": 2, "I64": 8, "I32": 4, "I16": 2, "I8": 1, "U8": 1, "BOOL": 1}


class ConversionError(Exception):
    pass


SHOWN_CHARACTERS = 120


def cut(text):
    """Text for a message, cut when long, so that a list of a million
    entries or a name of a megabyte still gives a line one can read."""
    if len(text) <= SHOWN_CHARACTERS:
        return text
    return "%s... (%d characters)" % (text[:SHOWN_CHARACTERS], len(text))


def shown(value):
    """A value for a message: its JSON text, cut when long."""
    return cut(json.dumps(value))


def progress(fraction):
    print("progress %.4f" % min(max(fraction, 0.0), 1.0), flush=True)


def source_path(source, name):
    """SRC_DIR/name, refused when missing, not a regular file or resolving
    outside SRC_DIR."""
    path = os.path.join(source, name)
    root = os.path.realpath(source)
    real = os.path.realpath(path)
    if os.path.commonpath([root, real]) != root:
        raise ConversionError("%s: lies outside the source folder" % name)
    if not os.path.isfile(real):
        raise ConversionError("%s: missing from the source folder" % name)
    return real


def read_bytes(source, name, limit=MAX_JSON_BYTES):
    path = source_path(source, name)
    size = os.path.getsize(path)
    if size > limit:
        raise ConversionError("%s: %d bytes, more than the %d a file of its kind may have" % (name, size, limit))
    with open(path, "rb") as f:
        return f.read(limit + 1)


def read_json(source, name):
    try:
        value = json.loads(read_bytes(source, name).decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise ConversionError("%s: not JSON (%s)" % (name, error))
    if not isinstance(value, dict):
        raise ConversionError("%s: not a JSON object" % name)
    return value


def field(document, path, file, kind):
    """The value at a dotted path, of Python type `kind`."""
    value = document
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            raise ConversionError("%s: %s is missing" % (file, path))
        value = value[key]
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        raise ConversionError("%s: %s is %s, not an integer" % (file, path, shown(value)))
    if kind is float and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise ConversionError("%s: %s is %s, not a number" % (file, path, shown(value)))
    if kind not in (int, float) and not isinstance(value, kind):
        raise ConversionError("%s: %s is %s, not of the expected kind" % (file, path, shown(value)))
    return value


def positive(document, path, file, maximum=1 << 20):
    value = field(document, path, file, int)
    if not 0 < value <= maximum:
        raise ConversionError("%s: %s is %d, outside 1 ... %d" % (file, path, value, maximum))
    return value


def require(document, path, file, expected):
    value = field(document, path, file, type(expected) if not isinstance(expected, float) else float)
    if value != expected:
        raise ConversionError("%s: %s is %s; the converter builds %s" % (file, path, shown(value),
                                                                         shown(expected)))


def model_shape(config, processor, any_widths):
    c, p = "config.json", "processor_config.json"
    require(config, "model_type", c, "parakeet_tdt")
    require(config, "hidden_act", c, "relu")
    require(config, "encoder_config.hidden_act", c, "silu")
    require(config, "encoder_config.scale_input", c, False)
    require(config, "encoder_config.subsampling_factor", c, 8)
    require(config, "encoder_config.subsampling_conv_kernel_size", c, 3)
    require(config, "encoder_config.subsampling_conv_stride", c, 2)
    layers = field(config, "encoder_config.num_hidden_layers", c, int)
    if not 0 <= layers <= 1000:
        raise ConversionError("%s: encoder_config.num_hidden_layers is %d, outside 0 ... 1000" % (c, layers))
    width = positive(config, "encoder_config.hidden_size", c)
    heads = positive(config, "encoder_config.num_attention_heads", c)
    if width % heads or (width // heads) % 2:
        raise ConversionError("%s: encoder_config.hidden_size %d does not split into %d heads of even width"
                              % (c, width, heads))
    if width % 2:
        raise ConversionError("%s: encoder_config.hidden_size %d is odd" % (c, width))
    require(config, "encoder_config.num_key_value_heads", c, heads)
    kernel = positive(config, "encoder_config.conv_kernel_size", c, 1001)
    if kernel % 2 == 0:
        raise ConversionError("%s: encoder_config.conv_kernel_size %d is even" % (c, kernel))
    vocabulary = positive(config, "vocab_size", c)
    require(config, "blank_token_id", c, vocabulary - 1)
    if vocabulary < 2:
        raise ConversionError("%s: vocab_size is %d, it holds no token besides the blank" % (c, vocabulary))
    durations = field(config, "durations", c, list)
    if not durations or any(isinstance(d, bool) or not isinstance(d, int) or d < 0 for d in durations):
        raise ConversionError("%s: durations is %s, not a list of frame counts" % (c, shown(durations)))
    bias = field(config, "encoder_config.attention_bias", c, bool)
    conv_bias = field(config, "encoder_config.convolution_bias", c, bool)
    n_mels = positive(config, "encoder_config.num_mel_bins", c)
    shape = Shape(layers, width, heads, positive(config, "encoder_config.intermediate_size", c), kernel, n_mels,
                  positive(config, "encoder_config.subsampling_conv_channels", c),
                  positive(config, "decoder_hidden_size", c), positive(config, "num_decoder_layers", c, 64),
                  vocabulary, durations, bias, conv_bias)
    # The front end the packs' preprocessor computes.
    for name, expected in (("sampling_rate", SAMPLE_RATE), ("n_fft", N_FFT), ("win_length", WIN),
                           ("hop_length", HOP), ("feature_size", N_MELS)):
        require(processor, "feature_extractor." + name, p, expected)
    require(processor, "feature_extractor.preemphasis", p, PREEMPHASIS)
    require(processor, "feature_extractor.padding_value", p, 0.0)
    if n_mels != N_MELS:
        raise ConversionError("%s: encoder_config.num_mel_bins is %d; the front end gives %d" % (c, n_mels, N_MELS))
    if not any_widths:
        for name, expected in RECOGNISER.items():
            actual = {"hidden_size": width, "decoder_hidden_size": shape.decoder_hidden,
                      "num_decoder_layers": shape.decoder_layers, "vocab_size": vocabulary,
                      "durations": durations}[name]
            if actual != expected:
                raise ConversionError("%s: %s is %s; the recogniser reads %s" % (c, name, shown(actual),
                                                                                 shown(expected)))
    return shape


def expected_tensors(shape):
    """Published name -> shape of every float32 tensor the model has."""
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


def optional_tensor(name):
    """Bookkeeping of training kept beside the weights and never read."""
    return name.endswith(".num_batches_tracked")


class Checkpoint:
    """model.safetensors, mapped and checked; get() copies one tensor out and
    lets the mapped pages go."""
    NAME = "model.safetensors"

    def __init__(self, source, on_read):
        path = source_path(source, self.NAME)
        self.file = open(path, "rb")
        size = os.fstat(self.file.fileno()).st_size
        if size < 8:
            raise ConversionError("%s: %d bytes, too short for a header" % (self.NAME, size))
        self.map = mmap.mmap(self.file.fileno(), 0, access=mmap.ACCESS_READ)
        length = int.from_bytes(self.map[:8], "little")
        if length < 2 or length > min(MAX_HEADER_BYTES, size - 8):
            raise ConversionError("%s: header length %d does not fit the file of %d bytes" % (self.NAME, length, size))
        try:
            header = json.loads(self.map[8:8 + length].decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as error:
            raise ConversionError("%s: the header is not JSON (%s)" % (self.NAME, error))
        if not isinstance(header, dict):
            raise ConversionError("%s: the header is not a JSON object" % self.NAME)
        self.base = 8 + length
        data_bytes = size - self.base
        self.entries = {}
        spans = []
        for name, entry in header.items():
            if name == "__metadata__":
                continue
            where = "%s: tensor %s" % (self.NAME, cut(name))
            if not isinstance(entry, dict):
                raise ConversionError("%s is not described by an object" % where)
            dtype, dims, offsets = entry.get("dtype"), entry.get("shape"), entry.get("data_offsets")
            if dtype not in ITEM_BYTES:
                raise ConversionError("%s has the unknown type %s" % (where, shown(dtype)))
            if not isinstance(dims, list) or any(isinstance(d, bool) or not isinstance(d, int) or d < 0 for d in dims):
                raise ConversionError("%s has the shape %s, not a list of sizes" % (where, shown(dims)))
            if not isinstance(offsets, list) or len(offsets) != 2 or \
                    any(isinstance(o, bool) or not isinstance(o, int) for o in offsets):
                raise ConversionError("%s has the offsets %s, not two integers" % (where, shown(offsets)))
            begin, end = offsets
            if not 0 <= begin <= end <= data_bytes:
                raise ConversionError("%s lies at %d ... %d, outside the %d data bytes" % (where, begin, end,
                                                                                         data_bytes))
            count = 1
            for d in dims:
                count *= d
            if count * ITEM_BYTES[dtype] != end - begin:
                raise ConversionError("%s of shape %s and type %s needs %d bytes, its range holds %d" % (
                    where, dims, dtype, count * ITEM_BYTES[dtype], end - begin))
            self.entries[name] = (dtype, tuple(dims), begin, end)
            if end > begin:
                spans.append((begin, end, name))
        spans.sort()
        for (b0, e0, n0), (b1, e1, n1) in zip(spans, spans[1:]):
            if b1 < e0:
                raise ConversionError("%s: tensors %s and %s overlap" % (self.NAME, cut(n0), cut(n1)))
        self.on_read = on_read
        self.used = set()

    def check(self, expected):
        """Exactly the expected tensors, each float32 of its shape."""
        for name, dims in sorted(expected.items()):
            if name not in self.entries:
                raise ConversionError("%s: tensor %s is missing" % (self.NAME, name))
            dtype, actual, _, _ = self.entries[name]
            if actual != tuple(dims):
                raise ConversionError("%s: tensor %s has shape %s, expected %s" % (
                    self.NAME, name, list(actual), list(dims)))
            if dtype != "F32":
                raise ConversionError("%s: tensor %s is %s, expected F32" % (self.NAME, name, dtype))
        for name in sorted(self.entries):
            if name not in expected and not optional_tensor(name):
                raise ConversionError("%s: tensor %s is not part of the model the configuration describes" % (
                    self.NAME, cut(name)))

    def check_finite(self, names, on_checked):
        """Refuses the first tensor holding a NaN or an infinity: such a
        weight makes every output of its graph a NaN."""
        page = mmap.PAGESIZE
        for name in sorted(names):
            _, _, begin, end = self.entries[name]
            start = self.base + begin
            # In slices, so a large matrix needs no second copy in memory.
            step = 1 << 22
            for first in range(0, (end - begin) // 4, step):
                count = min(step, (end - begin) // 4 - first)
                values = np.frombuffer(self.map, dtype="<f4", count=count, offset=start + 4 * first)
                finite = np.isfinite(values)
                if not finite.all():
                    bad = float(values[np.argmin(finite)])
                    raise ConversionError("%s: tensor %s holds %s, not a number a model can compute with" % (
                        self.NAME, name, "NaN" if bad != bad else ("+Inf" if bad > 0 else "-Inf")))
            if end > begin:
                first_page = start // page * page
                self.map.madvise(mmap.MADV_DONTNEED, first_page, self.base + end - first_page)
            on_checked(end - begin)

    def get(self, name, dims):
        if name not in self.entries:
            raise ConversionError("%s: tensor %s is missing" % (self.NAME, name))
        dtype, actual, begin, end = self.entries[name]
        if actual != tuple(dims) or dtype != "F32":
            raise ConversionError("%s: tensor %s has shape %s, expected %s" % (self.NAME, name, list(actual),
                                                                              list(dims)))
        start = self.base + begin
        values = np.frombuffer(self.map, dtype="<f4", count=(end - begin) // 4, offset=start)
        values = values.astype(np.float32).reshape(dims)
        page = mmap.PAGESIZE
        first = start // page * page
        if end > begin:
            self.map.madvise(mmap.MADV_DONTNEED, first, self.base + end - first)
        self.used.add(name)
        self.on_read(end - begin)
        return values


def vocabulary_pieces(tokenizer, tokens):
    """id -> piece of tokenizer.json's model vocabulary, which must hold
    exactly the ids 0 ... tokens - 1."""
    t = "tokenizer.json"
    vocab = field(tokenizer, "model.vocab", t, dict)
    by_id = {}
    for piece, index in vocab.items():
        if isinstance(index, bool) or not isinstance(index, int):
            raise ConversionError("%s: the piece %s has the id %s" % (t, shown(piece), shown(index)))
        if not 0 <= index < tokens:
            raise ConversionError("%s: the piece %s has the id %d, outside 0 ... %d" % (t, shown(piece), index,
                                                                                       tokens - 1))
        if index in by_id:
            raise ConversionError("%s: the id %d names two pieces" % (t, index))
        by_id[index] = piece
    if len(by_id) != tokens:
        missing = min(set(range(tokens)) - set(by_id))
        raise ConversionError("%s: the vocabulary has no piece of id %d" % (t, missing))
    return by_id


LICENCE_LINE = re.compile(r"^license:\s*(\S+)\s*$", re.MULTILINE)


def licence_text(readme):
    """The licence id of the model card's front matter and the text of its
    licence section."""
    text = readme.decode("utf-8", "replace")
    front = text.split("\n---", 1)[0] if text.startswith("---") else ""
    match = LICENCE_LINE.search(front)
    if not match:
        raise ConversionError("README.md: the model card names no licence")
    section = re.search(r"^#+[^\n]*Licen[cs]e[^\n]*\n(.*?)(?=^#+ |\Z)", text, re.MULTILINE | re.DOTALL)
    terms = section.group(1).strip() if section else ""
    return match.group(1), terms


def write_licence(out, licence, terms):
    lines = [
        "Speech recognition model: parakeet-tdt-0.6b-v3 by NVIDIA",
        "Source: https://huggingface.co/%s (commit %s)" % (REPOSITORY, COMMIT),
        "Licence: %s" % licence.upper(),
        "",
        "Changed by Tirlow: the published weights were converted on this computer into",
        "Tirlow's model format (the encoder's matrices in half precision); nothing was",
        "trained or added.",
        "",
        "The model card's licence terms:",
        "",
        terms or "(the model card gives none beyond the licence named above)",
        "",
    ]
    write_file(os.path.join(out, "LICENSE.txt"), "\n".join(lines))


def main(argv):
    args = argv[1:]
    any_widths = "--any-widths" in args
    args = [a for a in args if a != "--any-widths"]
    if len(args) != 4 or args[0] != "--source" or args[2] != "--out":
        raise ConversionError("usage: convert_parakeet_tdt.py --source SRC_DIR --out OUT_DIR [--any-widths]")
    source, out = args[1], args[3]
    if not os.path.isdir(source):
        raise ConversionError("%s: the source folder does not exist" % source)
    if not os.path.isdir(out) or os.listdir(out):
        raise ConversionError("%s: the output folder must exist and be empty" % out)

    progress(0)
    config = read_json(source, "config.json")
    processor = read_json(source, "processor_config.json")
    tokenizer = read_json(source, "tokenizer.json")
    licence, terms = licence_text(read_bytes(source, "README.md"))
    shape = model_shape(config, processor, any_widths)
    pieces = vocabulary_pieces(tokenizer, shape.vocabulary - 1)
    expected = expected_tensors(shape)

    total = max(sum(4 * int(np.prod(d)) for d in expected.values()), 1)
    done = [0]

    def on_read(count):
        done[0] += count
        progress(0.02 + 0.9 * done[0] / total)

    checkpoint = Checkpoint(source, on_read)
    checkpoint.check(expected)
    checked = [0]

    def on_checked(count):
        checked[0] += count
        progress(0.02 * checked[0] / total)

    checkpoint.check_finite(expected, on_checked)
    creator = {"tirlow.sourceRepository": REPOSITORY, "tirlow.sourceCommit": COMMIT}
    licence_id = licence.upper()

    def folder(name, graph):
        write_folder(os.path.join(out, name), [("main", graph)], author=AUTHOR, creator=creator, license=licence_id)

    folder("Preprocessor.mlmodelc", preprocessor_graph(normalize=True))
    progress(0.02)
    folder("Encoder.mlmodelc", tdt_encoder_graph(CheckpointGraph("parakeet_encoder", checkpoint, True), shape))
    folder("Decoder.mlmodelc", tdt_decoder_graph(CheckpointGraph("parakeet_decoder", checkpoint, False), shape))
    folder("JointDecisionv3.mlmodelc", tdt_joint_graph(CheckpointGraph("parakeet_joint", checkpoint, False), shape))
    unread = sorted(set(expected) - checkpoint.used)
    if unread:
        raise ConversionError("%s: tensor %s was not converted" % (Checkpoint.NAME, unread[0]))

    write_file(os.path.join(out, "parakeet_vocab.json"),
               json.dumps({str(i): pieces[i] for i in range(len(pieces))}, ensure_ascii=False, sort_keys=True))
    write_licence(out, licence, terms)
    digests = {name: hashlib.sha256(read_bytes(source, name)).hexdigest()
               for name in ("README.md", "config.json", "processor_config.json", "tokenizer.json")}
    write_file(os.path.join(out, "source.json"),
               json.dumps({"repository": REPOSITORY, "commit": COMMIT, "license": licence_id,
                           "files": digests}, indent=2, sort_keys=True) + "\n")
    progress(1)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except ConversionError as error:
        print(str(error), file=sys.stderr, flush=True)
        sys.exit(1)
    except MemoryError:
        print("not enough memory to convert the model", file=sys.stderr, flush=True)
        sys.exit(1)
    except OSError as error:
        print("%s: %s" % (error.filename or "conversion", error.strerror or error), file=sys.stderr, flush=True)
        sys.exit(1)
    except Exception as error:  # noqa: BLE001 - any other fault still gives the one line
        text = " ".join(str(error).split())
        print("conversion failed: %s: %s" % (type(error).__name__, text), file=sys.stderr, flush=True)
        sys.exit(1)
