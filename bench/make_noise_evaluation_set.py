#!/usr/bin/python3
"""Writes the noise reducer's evaluation set into OUTPUT_DIR: espeak-ng
sentences in four voices and two languages with pauses between them, and
that speech mixed with white, pink and brown noise (sox) and with a babble
of three other espeak-ng voices, at 0, 5, 10 and 20 dB SNR. 48 kHz mono,
raw 32-bit float samples:

  clean.f32                   the speech alone (peak at -3 dBFS)
  noise-<kind>.f32            each noise at the level of 0 dB SNR
  noisy-<kind>-<snr>.f32      speech plus noise at that SNR
  manifest.txt                one line per noisy file: kind, SNR, file name

The SNR is the mean power of the speech's active 10 ms frames (above a
thousandth of the loudest) against the mean power of the noise. The same
run gives the same files: sox in repeatable mode, fixed texts and seeds.

Usage: make_noise_evaluation_set.py OUTPUT_DIR
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

SR = 48000
HOP = 480
LEAD_S = 1.5      # the first stretch is noise only (a profile for sox)
PAUSE_S = 1.0

VOICES = [
    ("en-us", ["Welcome back to the show. Today we talk about recording at home.",
               "Keep the microphone a hand's width from your mouth."]),
    ("en+f3", ["The first thing to check is the room, not the microphone.",
               "That short stretch of room tone helps a great deal in the edit."]),
    ("de", ["Willkommen zur neuen Folge. Heute geht es um Aufnahmen zu Hause.",
            "Weiche Möbel und Vorhänge nehmen dem kleinen Raum den Hall."]),
    ("de+f4", ["Sprich ruhig und gleichmäßig, und mach nach jedem Satz eine Pause.",
               "Ein paar Sekunden Stille vor dem Sprechen helfen beim Schnitt."]),
]

BABBLE = [
    ("en-gb-scotland", "We met at the station and took the slow train along the coast to the old harbour town."),
    ("en+m3", "Nobody expected the meeting to run so long, and the coffee ran out before noon."),
    ("de+m2", "Am Wochenende fahren wir in die Berge, wenn das Wetter mitspielt und der Zug pünktlich ist."),
]

KINDS = ["white", "pink", "brown", "babble"]
SNRS = [0, 5, 10, 20]


def run(arguments):
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_f32(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def spoken(folder, voice, text, name):
    wav = os.path.join(folder, name + ".wav")
    raw = os.path.join(folder, name + ".f32")
    run(["espeak-ng", "-v", voice, "-s", "150", "-w", wav, text])
    run(["sox", "-R", wav, "-t", "f32", "-r", str(SR), "-c", "1", raw])
    return read_f32(raw)


def sox_noise(folder, kind, seconds):
    raw = os.path.join(folder, kind + ".f32")
    run(["sox", "-R", "-n", "-t", "f32", "-r", str(SR), "-c", "1", raw, "synth", "%.3f" % seconds, kind + "noise"])
    return read_f32(raw)


def active_power(signal):
    frames = signal[:len(signal) // HOP * HOP].reshape(-1, HOP)
    power = np.mean(frames ** 2, axis=1)
    return float(np.mean(power[power > power.max() * 1e-3]))


def write_f32(path, signal):
    np.asarray(signal, dtype="<f4").tofile(path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        pieces = [np.zeros(int(LEAD_S * SR))]
        for v, (voice, sentences) in enumerate(VOICES):
            for s, text in enumerate(sentences):
                pieces.append(spoken(folder, voice, text, "speech-%d-%d" % (v, s)))
                pieces.append(np.zeros(int(PAUSE_S * SR)))
        speech = np.concatenate(pieces)
        speech *= 10 ** (-3 / 20) / np.max(np.abs(speech))
        length = len(speech)
        level = active_power(speech)

        noises = {}
        for kind in ["white", "pink", "brown"]:
            noise = sox_noise(folder, kind, length / SR + 0.1)[:length]
            noise -= np.mean(noise)
            noises[kind] = noise
        # Three other voices talking at once, each repeated to the length and
        # started at its own offset, at equal levels.
        babble = np.zeros(length)
        for b, (voice, text) in enumerate(BABBLE):
            talk = spoken(folder, voice, text, "babble-%d" % b)
            talk /= np.sqrt(active_power(talk))
            reps = np.tile(talk, length // len(talk) + 2)
            start = (b * 7919 * 11) % len(talk)
            babble += reps[start:start + length]
        noises["babble"] = babble

    write_f32(os.path.join(out, "clean.f32"), speech)
    lines = []
    for kind in KINDS:
        noise = noises[kind] * np.sqrt(level / np.mean(noises[kind] ** 2))
        write_f32(os.path.join(out, "noise-%s.f32" % kind), noise)
        for snr in SNRS:
            name = "noisy-%s-%d.f32" % (kind, snr)
            write_f32(os.path.join(out, name), speech + noise * 10 ** (-snr / 20))
            lines.append("%s %d %s" % (kind, snr, name))
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
