#!/usr/bin/python3
"""Builds a recogniser pack from the maker's published files of a Parakeet
TDT checkpoint: config.json, processor_config.json, tokenizer.json,
model.safetensors and README.md. The pack's recipe names the checkpoint:

  convert_parakeet_tdt.py --source SRC_DIR --out OUT_DIR --repository OWNER/NAME
                          --commit COMMIT --licence ID [--any-widths]

OUT_DIR (existing, empty) receives the recogniser's model folders
Preprocessor.mlmodelc, Encoder.mlmodelc, Decoder.mlmodelc and
JointDecisionv3.mlmodelc, the vocabulary parakeet_vocab.json, the model's
licence terms LICENSE.txt and source.json. Lines "progress F" (0 to 1) go
to standard output; on any failure the exit status is 1 with one line on
standard error saying what is wrong. The model card must name the
recipe's licence.

Nothing but the named files under SRC_DIR is read, and no code from them
runs: the configuration files are JSON, the checkpoint a safetensors file
that is mapped and checked before use (checkpoint_reader.py), holding
exactly the tensors the configuration implies with the shapes it implies
(conformer_graphs.py). The encoder's matrices are stored in half
precision (a float32 encoder would not fit in one graph).

--any-widths accepts widths the recogniser does not load (a model of
other sizes made for tests).
"""

import hashlib
import json
import os
import re
import sys

try:
    import numpy as np

    from checkpoint_reader import (ConversionError, SafetensorsCheckpoint, cut, field, positive, read_bytes, read_json,
                                   require, shown, source_path)
    from conformer_graphs import (CheckpointGraph, Shape, tdt_decoder_graph, tdt_encoder_graph, tdt_expected_tensors,
                                  tdt_joint_graph)
    from log_mel_front_end import HOP, N_FFT, N_MELS, SAMPLE_RATE, WIN, preprocessor_graph
    from model_folder import write_file, write_folder
except ImportError as missing:
    # The protocol's one line, not a traceback: the packages are the user's
    # system's (Debian's python3-numpy and python3-onnx).
    print("the converter needs Python's numpy and onnx modules (python3-numpy, python3-onnx): %s" % missing,
          file=sys.stderr, flush=True)
    sys.exit(1)

AUTHOR = "NVIDIA (converted by Tirlow)"
CHECKPOINT = "model.safetensors"
PREEMPHASIS = 0.97
# What the recogniser's v3 pack is read as.
RECOGNISER = {"hidden_size": 1024, "decoder_hidden_size": 640, "num_decoder_layers": 2, "vocab_size": 8193,
              "durations": [0, 1, 2, 3, 4]}
USAGE = ("usage: convert_parakeet_tdt.py --source SRC_DIR --out OUT_DIR --repository OWNER/NAME --commit COMMIT "
         "--licence ID [--any-widths]")


def progress(fraction):
    print("progress %.4f" % min(max(fraction, 0.0), 1.0), flush=True)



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


def write_licence(out, checkpoint, terms):
    lines = [
        "Speech recognition model: %s by NVIDIA" % checkpoint["repository"].split("/")[-1],
        "Source: https://huggingface.co/%s (commit %s)" % (checkpoint["repository"], checkpoint["commit"]),
        "Licence: %s" % checkpoint["licence"],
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


def arguments(argv):
    """The folders, the checkpoint the recipe names and --any-widths."""
    args = argv[1:]
    any_widths = "--any-widths" in args
    args = [a for a in args if a != "--any-widths"]
    names = ("--source", "--out", "--repository", "--commit", "--licence")
    values = {}
    for flag, value in zip(args[::2], args[1::2]):
        if flag not in names or flag in values or not value:
            raise ConversionError(USAGE)
        values[flag] = value
    if len(args) != 2 * len(names) or len(values) != len(names):
        raise ConversionError(USAGE)
    checkpoint = {"repository": values["--repository"], "commit": values["--commit"],
                  "licence": values["--licence"]}
    return values["--source"], values["--out"], checkpoint, any_widths


def main(argv):
    source, out, origin, any_widths = arguments(argv)
    if not os.path.isdir(source):
        raise ConversionError("%s: the source folder does not exist" % source)
    if not os.path.isdir(out) or os.listdir(out):
        raise ConversionError("%s: the output folder must exist and be empty" % out)

    progress(0)
    config = read_json(source, "config.json")
    processor = read_json(source, "processor_config.json")
    tokenizer = read_json(source, "tokenizer.json")
    licence, terms = licence_text(read_bytes(source, "README.md"))
    if licence.lower() != origin["licence"].lower():
        raise ConversionError("README.md: the model card names the licence %s, not the %s of the pack's recipe"
                              % (cut(licence), cut(origin["licence"])))
    shape = model_shape(config, processor, any_widths)
    pieces = vocabulary_pieces(tokenizer, shape.vocabulary - 1)
    expected = tdt_expected_tensors(shape)

    total = max(sum(4 * int(np.prod(d)) for d in expected.values()), 1)
    done = [0]

    def on_read(count):
        done[0] += count
        progress(0.02 + 0.9 * done[0] / total)

    checkpoint = SafetensorsCheckpoint(source_path(source, CHECKPOINT), CHECKPOINT, on_read)
    checkpoint.check(expected)
    checked = [0]

    def on_checked(count):
        checked[0] += count
        progress(0.02 * checked[0] / total)

    checkpoint.check_finite(expected, on_checked)
    creator = {"tirlow.sourceRepository": origin["repository"], "tirlow.sourceCommit": origin["commit"]}
    licence_id = origin["licence"]

    def folder(name, graph):
        write_folder(os.path.join(out, name), [("main", graph)], author=AUTHOR, creator=creator, license=licence_id)

    folder("Preprocessor.mlmodelc", preprocessor_graph(normalize=True))
    progress(0.02)
    folder("Encoder.mlmodelc", tdt_encoder_graph(CheckpointGraph("parakeet_encoder", checkpoint, True), shape))
    folder("Decoder.mlmodelc", tdt_decoder_graph(CheckpointGraph("parakeet_decoder", checkpoint, False), shape))
    folder("JointDecisionv3.mlmodelc", tdt_joint_graph(CheckpointGraph("parakeet_joint", checkpoint, False), shape))
    unread = sorted(set(expected) - checkpoint.used)
    if unread:
        raise ConversionError("%s: tensor %s was not converted" % (CHECKPOINT, unread[0]))

    write_file(os.path.join(out, "parakeet_vocab.json"),
               json.dumps({str(i): pieces[i] for i in range(len(pieces))}, ensure_ascii=False, sort_keys=True))
    write_licence(out, origin, terms)
    digests = {name: hashlib.sha256(read_bytes(source, name)).hexdigest()
               for name in ("README.md", "config.json", "processor_config.json", "tokenizer.json")}
    write_file(os.path.join(out, "source.json"),
               json.dumps({"repository": origin["repository"], "commit": origin["commit"], "license": licence_id,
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
