#!/usr/bin/python3
"""Writes the Paraformer recogniser's model folders, byte for byte the same
on every run.

No trained weights exist. The scripted models hear the tone script of the
SenseVoice generator on the same 60 ms feature frames (its preprocessor):

  encoder  "speech" [1, B, 560], "speech_lengths" -> "enc_out" [1, B, 512]:
           one-hot frames, channel 0 quiet, 1 ... 24 the symbol heard.
  CIF      "enc_out" -> "alphas" [1, B]: each symbol's designed weight
           (WEIGHTS: whole tokens 1.0, split halves 0.5 that fire on their
           second frame, a tail symbol 0.6 that fires only with the tail).
  decoder  "enc", "elen", "ac" [1, 128, 512], "tn" -> "logits" [1, 128, V]:
           each acoustic embedding's loudest channel (the lower on a tie)
           picks its script token at 10; rows from "tn" on and quiet rows
           give the reserved id 0.

Layout under OUTPUT_DIR:
  scripted/all/      preprocessor, both encoders (fp16 Float32 frames, int8
                     Float16 frames), CIF model, both decoders (fp16 Float32
                     logits, int8 Float16), vocab.json
  scripted/package/  the int8 encoder only as a package
  broken/<failure>/  one pack per failure the recogniser reports
  paraformer-models.json  the symbol pieces and weights

The bench profile (real widths, seeded random weights, float16 in the
files) is made only when a benchmark asks for it:
  make_paraformer_models.py --bench OUTPUT_DIR [BLOCKS]
writes the scripted preprocessor, an encoder of BLOCKS (50) memory blocks of
512 (those of the SenseVoice bench), a CIF predictor (a convolution of
kernel 3 and a sigmoid weight per frame) and a decoder of 16 blocks of 512
with self-attention, cross-attention over the 512 encoder rows and a
feed-forward of 2048, over 8,404 classes.

Usage: make_paraformer_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

# The graph modules and generators this one borrows from, by their folder in the package.
PACKAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path[:0] = [os.path.join(PACKAGE_DIR, folder) for folder in ("models", "ASR/models", "SenseVoice/models", "Vad/models")]
from make_sensevoice_models import (BENCH_FF, BENCH_HEADS, BUCKETS, FEATURES, attention, heard_symbols, memory_block,
                                    one_hot_rows, preprocessor_graph)
from make_voice_models import serialise, write_described, write_package
from tone_script import F32, FLOAT, INT32, SYMBOLS, Graph, write_file

FLOAT16 = TensorProto.FLOAT16
AUTHOR = "Tirlow scripted Paraformer"
WIDTH = 512
TOKENS = 128
CHANNELS = SYMBOLS + 1
VOCAB = 64

PIECES = ["\u4f60", "\u597d", "\u4e16", "\u754c", "\u2581hello", "\u2581wor@@", "ld", "\u2581", "\u4eca", "\u5929",
          "\u5f88", "\u6674", "un@@", "believ@@", "able", "\u3002", "\u6625", "\u6625", "\u3002", "\u2581ok",
          "\u4e00", "\u4e8c", "\u4e09", "\u56db"]
# Symbols 17 and 18 are the two halves of one token; 19 fires with the tail.
WEIGHTS = [0.0] + [0.5 if s in (17, 18) else 0.6 if s == 19 else 1.0 for s in range(1, CHANNELS)]


def pieces():
    table = ["<blank>", "<s>", "</s>"] + PIECES
    while len(table) < VOCAB:
        table.append("\u2581p%d" % len(table))
    return table


def symbol_tokens():
    return [0] + [3 + i for i in range(SYMBOLS)]


def encoder_graph(dtype=FLOAT, output="enc_out", width=WIDTH):
    g = Graph("paraformer_encoder", producer="tirlow-paraformer-models")
    channels = heard_symbols(g, "speech", "speech_lengths")
    frames = one_hot_rows(g, channels, width, value=1.0)
    if dtype != FLOAT:
        frames = g.op("Cast", [frames], to=dtype)
    g.op("Identity", [frames], output)
    inputs = [("speech", FLOAT, [1, BUCKETS, FEATURES]), ("speech_lengths", INT32, [1])]
    return serialise(g, inputs, [(output, dtype, [1, "c", width])]), inputs, [(output, dtype, [1, "c", width])]


def cif_graph(output="alphas", keep=None):
    g = Graph("paraformer_cif", producer="tirlow-paraformer-models")
    select = np.zeros((WIDTH, 1), dtype=F32)
    select[:CHANNELS, 0] = np.array(WEIGHTS, dtype=F32)
    alphas = g.op("Squeeze", [g.op("MatMul", ["enc_out", g.const(select)]), g.ints([2])])   # [1, B]
    if keep:
        alphas = g.slice(alphas, 0, keep, 1)
    g.op("Identity", [alphas], output)
    inputs = [("enc_out", FLOAT, [1, "c", WIDTH])]
    return serialise(g, inputs, [(output, FLOAT, [1, "c"])]), inputs, [(output, FLOAT, [1, "c"])]


def decoder_graph(dtype=FLOAT, output="logits", keep=None):
    g = Graph("paraformer_decoder", producer="tirlow-paraformer-models")
    heard = g.slice("ac", 0, CHANNELS, 2)                                       # [1, 128, 25]
    loudest = g.op("ArgMax", [heard], axis=2, keepdims=0)                       # [1, 128]
    index = g.const(np.arange(TOKENS, dtype=np.int64).reshape(1, TOKENS))
    live = g.op("Less", [index, g.op("Cast", ["tn"], to=TensorProto.INT64)])
    channel = g.op("Where", [live, loudest, g.const(np.array(0, dtype=np.int64))])
    tokens = g.op("Gather", [g.const(np.array(symbol_tokens(), dtype=np.int64)), channel])
    logits = one_hot_rows(g, tokens, VOCAB, value=10.0)
    # The encoder rows take part so that the decoder reads "enc" and "elen".
    seen = g.op("ReduceSum", [g.op("Mul", ["enc", g.const(np.array(0, dtype=F32))]), g.ints([1, 2])], keepdims=1)
    logits = g.op("Add", [logits, g.op("Mul", [seen, g.op("Cast", ["elen"], to=FLOAT)])])
    if keep:
        logits = g.slice(logits, 0, keep, 1)
    if dtype != FLOAT:
        logits = g.op("Cast", [logits], to=dtype)
    g.op("Identity", [logits], output)
    rows = keep or TOKENS
    inputs = [("enc", FLOAT, [1, 512, WIDTH]), ("elen", INT32, [1]), ("ac", FLOAT, [1, TOKENS, WIDTH]),
              ("tn", INT32, [1])]
    return serialise(g, inputs, [(output, dtype, [1, rows, VOCAB])]), inputs, [(output, dtype, [1, rows, VOCAB])]


def write_pack(folder, models=None, vocabulary=True):
    """models: file name -> model, over the full set."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    full = {"ParaformerPreprocessor": preprocessor_graph(), "ParaformerEncoder": encoder_graph(),
            "ParaformerEncoder_int8": encoder_graph(dtype=FLOAT16), "ParaformerCifAlphas": cif_graph(),
            "ParaformerDecoder": decoder_graph(), "ParaformerDecoder_int8": decoder_graph(dtype=FLOAT16)}
    full.update(models or {})
    for name in sorted(full):
        if full[name] is not None:
            write_described(os.path.join(folder, name + ".mlmodelc"), full[name], AUTHOR)
    if vocabulary:
        write_file(os.path.join(folder, "vocab.json"),
                   json.dumps({str(i): p for i, p in enumerate(pieces())}, ensure_ascii=False, sort_keys=True))


# --- The bench profile -------------------------------------------------------

BENCH_VOCAB = 8404


def bench_models(blocks):
    from make_asr_models import BenchGraph

    g = BenchGraph("paraformer_bench_encoder", 6811)
    x = g.linear("speech", FEATURES, WIDTH)
    for _ in range(blocks):
        x = memory_block(g, x)
    x = g.layer_norm(x, WIDTH)
    lengths = g.op("Cast", ["speech_lengths"], to=FLOAT)
    g.op("Add", [x, g.op("Mul", [g.op("Reshape", [lengths, g.ints([1, 1, 1])]), g.const(np.array(0, dtype=F32))])],
         "enc_out")
    inputs = [("speech", FLOAT, [1, [128, 256, 512], FEATURES]), ("speech_lengths", INT32, [1])]
    outputs = [("enc_out", FLOAT, [1, "c", WIDTH])]
    encoder = (serialise(g, inputs, outputs), inputs, outputs)

    g = BenchGraph("paraformer_bench_cif", 6812)
    h = g.op("Transpose", ["enc_out"], perm=[0, 2, 1])
    h = g.op("Relu", [g.op("Conv", [h, g.weight((WIDTH, WIDTH, 3), 1 / np.sqrt(3 * WIDTH))], kernel_shape=[3],
                           pads=[1, 1])])
    h = g.op("Transpose", [h], perm=[0, 2, 1])
    weights = g.op("Sigmoid", [g.linear(h, WIDTH, 1)])
    g.op("Squeeze", [weights, g.ints([2])], "alphas")
    inputs = [("enc_out", FLOAT, [1, "c", WIDTH])]
    outputs = [("alphas", FLOAT, [1, "c"])]
    cif = (serialise(g, inputs, outputs), inputs, outputs)

    g = BenchGraph("paraformer_bench_decoder", 6813)
    x = "ac"
    for _ in range(16):
        h = g.layer_norm(x, WIDTH)
        x = g.op("Add", [x, g.linear(attention(g, *(g.linear(h, WIDTH, WIDTH) for _ in range(3)), BENCH_HEADS, WIDTH),
                                     WIDTH, WIDTH)])
        h = g.layer_norm(x, WIDTH)
        context = attention(g, g.linear(h, WIDTH, WIDTH), g.linear("enc", WIDTH, WIDTH), g.linear("enc", WIDTH, WIDTH),
                            BENCH_HEADS, WIDTH)
        x = g.op("Add", [x, g.linear(context, WIDTH, WIDTH)])
        h = g.layer_norm(x, WIDTH)
        x = g.op("Add", [x, g.linear(g.op("Relu", [g.linear(h, WIDTH, BENCH_FF)]), BENCH_FF, WIDTH)])
    x = g.layer_norm(x, WIDTH)
    seen = g.op("Mul", [g.op("Cast", [g.op("Add", ["elen", "tn"])], to=FLOAT), g.const(np.array(0, dtype=F32))])
    x = g.op("Add", [x, g.op("Reshape", [seen, g.ints([1, 1, 1])])])
    g.op("MatMul", [x, g.weight((WIDTH, BENCH_VOCAB), 1 / np.sqrt(WIDTH))], "logits")
    inputs = [("enc", FLOAT, [1, 512, WIDTH]), ("elen", INT32, [1]), ("ac", FLOAT, [1, TOKENS, WIDTH]),
              ("tn", INT32, [1])]
    outputs = [("logits", FLOAT, [1, TOKENS, BENCH_VOCAB])]
    decoder = (serialise(g, inputs, outputs), inputs, outputs)
    return encoder, cif, decoder


def bench_pack(folder, blocks=50):
    from make_asr_models import BENCH_CREATOR

    if os.path.exists(folder):
        shutil.rmtree(folder)
    encoder, cif, decoder = bench_models(blocks)
    write_described(os.path.join(folder, "ParaformerPreprocessor.mlmodelc"), preprocessor_graph(), AUTHOR)
    for name, model in (("ParaformerEncoder", encoder), ("ParaformerCifAlphas", cif), ("ParaformerDecoder", decoder)):
        write_described(os.path.join(folder, name + ".mlmodelc"), model, "Tirlow bench recogniser",
                        creator=BENCH_CREATOR)
    table = pieces()
    while len(table) < BENCH_VOCAB:
        table.append("\u4e00" if len(table) % 2 else "b%d@@" % len(table))
    write_file(os.path.join(folder, "vocab.json"), json.dumps(table, ensure_ascii=False))


def main():
    if sys.argv[1] == "--bench":
        bench_pack(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 50)
        return
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_pack(os.path.join(out, "scripted", "all"))
    package = os.path.join(out, "scripted", "package")
    write_pack(package, {"ParaformerEncoder_int8": None})
    write_package(os.path.join(package, "ParaformerEncoder_int8.mlpackage"), encoder_graph(dtype=FLOAT16), AUTHOR)

    broken = {
        "no-encoder": {"ParaformerEncoder_int8": None},
        "no-features": {"ParaformerPreprocessor": preprocessor_graph(output="feature_frames")},
        "no-enc-out": {"ParaformerEncoder_int8": encoder_graph(dtype=FLOAT16, output="encoder_out")},
        "no-alphas": {"ParaformerCifAlphas": cif_graph(output="weights")},
        "no-logits": {"ParaformerDecoder_int8": decoder_graph(dtype=FLOAT16, output="token_logits")},
        "narrow-enc-out": {"ParaformerEncoder_int8": encoder_graph(dtype=FLOAT16, width=256)},
        "short-alphas": {"ParaformerCifAlphas": cif_graph(keep=4)},
        "short-logits": {"ParaformerDecoder_int8": decoder_graph(dtype=FLOAT16, keep=1)},
    }
    for name, models in broken.items():
        write_pack(os.path.join(out, "broken", name), models)
    write_pack(os.path.join(out, "broken", "bad-vocab"), vocabulary=False)
    write_file(os.path.join(out, "broken", "bad-vocab", "vocab.json"), "{\"3\": 7}")

    # Written last: the build takes it as the sign that every folder is there.
    write_file(os.path.join(out, "paraformer-models.json"),
               json.dumps({"pieces": PIECES, "weights": WEIGHTS}, ensure_ascii=False, sort_keys=True))


if __name__ == "__main__":
    main()
