#!/usr/bin/python3
"""Our noise model against the unprocessed mix and a spectral gate, on the
shared natural-voice recordings mixed with pink, brown, mains hum (50 and
60 Hz, harmonics, slow wander), a fan and a babble of four other talkers at
0, 5, 10 and 15 dB SNR. Per cell: PESQ (wide band, 16 kHz), STOI, SI-SDR and
how far the level in the pauses between turns falls, for

  input     the noisy mix
  ours      the noise reducer library at the default strength (0.25, a
            14.5 dB attenuation limit) and at strength 1 (40 dB), fed at
            48 kHz as the sound chain feeds it
  gate      the PyPI package noisereduce, stationary mode, given the first
            0.5 s of the noise alone

and the clean speech through ours (PESQ, level change). The measuring
packages (pesq, pystoi, noisereduce, scipy, soundfile) come from a virtual
environment of the bench's own, never from the product:

  python3 -m venv VENV && VENV/bin/pip install pesq pystoi noisereduce soundfile
  VENV/bin/python bench/compare_noise_reducers.py --build build [--archive A] [--json OUT]

The mixes are the same on every run: fixed seeds, fixed excerpts.
"""

import argparse
import ctypes
import json
import math
import os
import sys

import numpy as np
import soundfile
from scipy.signal import resample_poly, lfilter

SR = 16000
SPEECH = "/work/shared/speech"
EXCERPTS = [("orchard-paused", 0.0, 30.0), ("orchard-three", 20.0, 30.0)]
BABBLE_SOURCE = ("workshop-fillers", [40.0, 130.0, 250.0, 400.0])
NOISES = ["pink", "brown", "hum50", "hum60", "fan", "babble"]
SNRS = [0, 5, 10, 15]
STRENGTHS = [("default", 14.5), ("full", 40.0)]
LATENCY_48K = 1440
HOP_48K = 480


# --- Material ----------------------------------------------------------------

def speech_and_pauses():
    """The excerpts one after the other, and a mask of the pauses between
    turns (at least 100 ms from any turn)."""
    pieces, pauses = [], []
    for name, start, length in EXCERPTS:
        audio, rate = soundfile.read(os.path.join(SPEECH, name + ".flac"), dtype="float64")
        assert rate == SR
        a, b = int(start * SR), int((start + length) * SR)
        pieces.append(audio[a:b])
        with open(os.path.join(SPEECH, name + ".json")) as f:
            turns = json.load(f)["turns"]
        voiced = np.zeros(b - a, bool)
        for t in turns:
            lo = max(int((t["start"] - 0.1 - start) * SR), 0)
            hi = min(int((t["end"] + 0.1 - start) * SR), b - a)
            if hi > lo:
                voiced[lo:hi] = True
        pause = ~voiced
        pause[:int(2.0 * SR)] = False  # floors are still forming
        pauses.append(pause)
    return np.concatenate(pieces), np.concatenate(pauses)


def active_power(signal):
    hop = SR // 100
    frames = signal[:len(signal) // hop * hop].reshape(-1, hop)
    power = np.mean(frames ** 2, axis=1)
    return float(np.mean(power[power > power.max() * 1e-3]))


def shaped_noise(n, rng, slope_db_per_octave):
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.fft.rfftfreq(n, 1 / SR), 20.0)
    spectrum *= (f / 1000.0) ** (slope_db_per_octave / (20 * math.log10(2)))
    spectrum[0] = 0
    return np.fft.irfft(spectrum, n)


def hum(n, rng, mains):
    """Mains hum: harmonics up to 1 kHz falling with their number (odd ones
    stronger), the frequency wandering by about 0.2 % over seconds and the
    level by a decibel."""
    t = np.arange(n) / SR
    wander = 1 + 0.002 * np.sin(2 * np.pi * t / 7.3 + rng.uniform(0, 6.3))
    phase = 2 * np.pi * mains * np.cumsum(wander) / SR
    level = 1 + 0.1 * np.sin(2 * np.pi * t / 3.1)
    out = np.zeros(n)
    for k in range(1, int(1000 / mains) + 1):
        out += (1.0 if k % 2 else 0.5) / k * np.sin(k * phase + rng.uniform(0, 6.3))
    return out * level


def fan(n, rng):
    """Broadband air noise with a low rumble and the blade rate's tones,
    slowly modulated."""
    t = np.arange(n) / SR
    air = shaped_noise(n, rng, -3.0)
    rumble = lfilter([1.0], [1.0, -0.995], rng.standard_normal(n)) * 0.02
    blades = sum(0.3 / k * np.sin(2 * np.pi * 87.0 * k * t + rng.uniform(0, 6.3)) for k in range(1, 5))
    air /= np.sqrt(np.mean(air ** 2))
    return (air + rumble + blades * 0.5) * (1 + 0.05 * np.sin(2 * np.pi * t * 0.4))


def babble(n):
    name, offsets = BABBLE_SOURCE
    audio, _ = soundfile.read(os.path.join(SPEECH, name + ".flac"), dtype="float64")
    out = np.zeros(n)
    for o in offsets:
        talk = audio[int(o * SR):int(o * SR) + n]
        out += talk / np.sqrt(active_power(talk))
    return out


def make_noise(kind, n):
    rng = np.random.default_rng(NOISES.index(kind) + 11)
    if kind == "pink":
        x = shaped_noise(n, rng, -3.0)
    elif kind == "brown":
        x = shaped_noise(n, rng, -6.0)
    elif kind == "hum50":
        x = hum(n, rng, 50.0)
    elif kind == "hum60":
        x = hum(n, rng, 60.0)
    elif kind == "fan":
        x = fan(n, rng)
    else:
        x = babble(n)
    return x - np.mean(x)


# --- Reducers ----------------------------------------------------------------

class Ours:
    def __init__(self, library, archive):
        self.lib = ctypes.CDLL(library)
        self.lib.denoise_create.restype = ctypes.c_void_p
        self.lib.denoise_create.argtypes = [ctypes.c_char_p, ctypes.c_float]
        self.lib.denoise_process_frame.restype = ctypes.c_float
        self.lib.denoise_process_frame.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        self.lib.denoise_free.argtypes = [ctypes.c_void_p]
        self.archive = archive.encode()

    def __call__(self, signal, limit_db):
        x = resample_poly(signal, 3, 1).astype(np.float32)
        frames = len(x) // HOP_48K + LATENCY_48K // HOP_48K + 1
        x = np.concatenate([x, np.zeros(frames * HOP_48K - len(x), np.float32)])
        y = np.zeros_like(x)
        state = self.lib.denoise_create(self.archive, limit_db)
        if not state:
            raise RuntimeError("the archive did not load")
        for f in range(frames):
            a = f * HOP_48K
            self.lib.denoise_process_frame(state, x[a:].ctypes.data, y[a:].ctypes.data)
        self.lib.denoise_free(state)
        y = y[LATENCY_48K:LATENCY_48K + len(signal) * 3].astype(np.float64)
        return resample_poly(y, 1, 3)[:len(signal)]


def gate(noisy, noise_clip):
    import noisereduce
    return noisereduce.reduce_noise(y=noisy, sr=SR, y_noise=noise_clip, stationary=True)


# --- Scores ------------------------------------------------------------------

def si_sdr(reference, estimate):
    reference = reference - reference.mean()
    estimate = estimate - estimate.mean()
    target = np.dot(estimate, reference) / np.dot(reference, reference) * reference
    return 10 * math.log10(np.sum(target ** 2) / np.sum((estimate - target) ** 2))


def level_db(x):
    return 10 * math.log10(np.mean(x ** 2) + 1e-20)


def scores(clean, noisy, out, pauses):
    from pesq import pesq
    from pystoi import stoi
    return {
        "pesq": float(pesq(SR, clean, out, "wb")),
        "stoi": float(stoi(clean, out, SR, extended=False)),
        "si_sdr": float(si_sdr(clean, out)),
        "pause_drop_db": level_db(noisy[pauses]) - level_db(out[pauses]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder")
    parser.add_argument("--archive", help="a model archive (default: the build's shipped one)")
    parser.add_argument("--noises", default=",".join(NOISES))
    parser.add_argument("--snrs", default=",".join(map(str, SNRS)))
    parser.add_argument("--no-gate", action="store_true", help="leave out the spectral gate")
    parser.add_argument("--json", help="write every figure here too")
    args = parser.parse_args()
    library = os.path.join(args.build, "noisereducer", "libnoisereducer.so")
    archive = args.archive or os.path.join(args.build, "noisereducer", "models", "NoiseModel3_onnx.tar.gz")
    ours = Ours(library, archive)

    clean, pauses = speech_and_pauses()
    clean *= 10 ** (-3 / 20) / np.max(np.abs(clean))
    results = {"clean": {}}
    for name, limit in STRENGTHS:
        out = ours(clean, limit)
        from pesq import pesq
        results["clean"][name] = {"pesq": float(pesq(SR, clean, out, "wb")),
                                  "level_db": level_db(out) - level_db(clean)}
    print("clean speech through ours: " + ", ".join(
        "%s PESQ %.2f level %+.2f dB" % (n, r["pesq"], r["level_db"]) for n, r in results["clean"].items()))

    speech_power = active_power(clean)
    lead = int(0.5 * SR)
    columns = ["input"] + ["ours_" + n for n, _ in STRENGTHS] + ([] if args.no_gate else ["gate"])
    print("%-8s %3s  %s" % ("noise", "dB", "  ".join("%-24s" % c for c in columns)))
    for kind in args.noises.split(","):
        noise_all = make_noise(kind, len(clean) + lead)
        noise_all *= np.sqrt(speech_power / np.mean(noise_all ** 2))
        for snr in map(int, args.snrs.split(",")):
            scaled = noise_all * 10 ** (-snr / 20)
            clip, noise = scaled[:lead], scaled[lead:]
            noisy = clean + noise
            cell = {"input": scores(clean, noisy, noisy, pauses)}
            for name, limit in STRENGTHS:
                cell["ours_" + name] = scores(clean, noisy, ours(noisy, limit), pauses)
            if not args.no_gate:
                cell["gate"] = scores(clean, noisy, gate(noisy, clip), pauses)
            results["%s/%d" % (kind, snr)] = cell
            print("%-8s %3d  %s" % (kind, snr, "  ".join(
                "%4.2f %4.2f %5.1f %5.1f    " % (cell[c]["pesq"], cell[c]["stoi"], cell[c]["si_sdr"],
                                                 cell[c]["pause_drop_db"]) for c in columns)), flush=True)
    print("(each column: PESQ, STOI, SI-SDR dB, pause level drop dB)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
