#!/usr/bin/python3
"""Writes the voice-activity test models, byte for byte the same on every
run: deterministic graph serialisation, sorted metadata, no random state.

The Silero detector's folders (silero-vad-unified-256ms-v6.2.1.mlmodelc,
the detector's feature names and shapes) hold probes that show what the
detector fed in, instead of a network:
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

Layout under OUTPUT_DIR: silero/<profile>/<model folder>, and
voice-models.json (written last: what was made).

Usage: make_voice_models.py OUTPUT_DIR
"""

import json
import os
import shutil
import sys

import numpy as np
from onnx import TensorProto

from tone_script import Graph, write_file, write_folder

SILERO_FOLDER = "silero-vad-unified-256ms-v6.2.1.mlmodelc"
INPUT_LENGTH = 4160
STATE = 128
AUTHOR = "Tirlow voice-activity probe"

FLOAT, FLOAT16 = TensorProto.FLOAT, TensorProto.FLOAT16


def silero_probe(probability="vad_output", hidden="new_hidden_state", cell="new_cell_state",
                 hidden_size=STATE, cell_type=FLOAT):
    """None for an output name leaves that output out (a decoy takes its
    place, so the model still has three outputs)."""
    g = Graph("silero_probe", producer="tirlow-voice-models")
    outputs = []
    last = g.slice("audio_input", INPUT_LENGTH - 1, INPUT_LENGTH, 1)
    if probability:
        g.op("Identity", [last], probability)
        outputs.append((probability, FLOAT, [1, 1]))
    if hidden:
        added = g.op("Add", ["hidden_state", g.const(np.array(1, dtype=np.float32))])
        g.op("Identity", [g.slice(added, 0, hidden_size, 1)], hidden)
        outputs.append((hidden, FLOAT, [1, hidden_size]))
    if cell:
        head = g.slice("audio_input", 0, STATE, 1)
        if cell_type == FLOAT16:
            g.op("Cast", [head], cell, to=FLOAT16)
        else:
            g.op("Identity", [head], cell)
        outputs.append((cell, cell_type, [1, STATE]))
    if len(outputs) < 3:
        g.op("Identity", ["cell_state"], "unrelated")
        outputs.append(("unrelated", FLOAT, [1, STATE]))
    return g.serialise([("audio_input", FLOAT, [1, INPUT_LENGTH]), ("hidden_state", FLOAT, [1, STATE]),
                        ("cell_state", FLOAT, [1, STATE])], outputs)


SILERO_PROFILES = {
    "probe": {},
    "capitals": {"probability": "SPEECH_VAD_OUTPUT"},
    "no-vad-output": {"probability": None},
    "no-hidden-state": {"hidden": None},
    "no-cell-state": {"cell": None},
    "short-state": {"hidden_size": 64},
    "float16-state": {"cell_type": FLOAT16},
}


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    out = sys.argv[1]
    if os.path.exists(out):
        shutil.rmtree(out)
    made = []
    for profile, arguments in sorted(SILERO_PROFILES.items()):
        folder = os.path.join(out, "silero", profile, SILERO_FOLDER)
        write_folder(folder, [("main", silero_probe(**arguments))], author=AUTHOR)
        made.append("silero/" + profile)
    write_file(os.path.join(out, "voice-models.json"), json.dumps({"made": made}, sort_keys=True, indent=1))


if __name__ == "__main__":
    main()
