#!/usr/bin/python3
"""The package's default log-mel front end as a graph: a 240,000-sample
window at 16 kHz, pre-emphasis, a centred 512-point DFT of 400-sample Hann
frames every 160 samples, 128 mel bands, the log; optionally each band
normalised over the counted frames, as the trained recognisers' front ends
do.

Imported by the recogniser converter and the generators.
"""

import numpy as np

from model_folder import F32, FLOAT, INT32, Graph, int_div

SAMPLE_RATE = 16000
N_FFT = 512
WIN = 400
HOP = 160
N_MELS = 128
WINDOW_SAMPLES = 240000
MEL_FRAMES = 1501          # centre padding: (240000 + 512 - 400) / 160 + 1
LOG_FLOOR = F32(2.0 ** -24)
QUIET = float(np.log(LOG_FLOOR))   # the log value of silence


def hann_window(length):
    n = np.arange(length, dtype=F32)
    return ((F32(1) - np.cos(n * F32(6.283185) / F32(length - 1))) * F32(0.5)).astype(F32)


def hz_to_mel(hz):
    hz = F32(hz)
    if hz >= F32(1000):
        return F32(F32(15.000001) + np.log(hz / F32(1000)) / F32(0.068751775))
    return F32(hz / F32(66.666664))


def mel_to_hz(mel):
    mel = F32(mel)
    if mel >= F32(15.000001):
        return F32(F32(1000) * np.exp((mel - F32(15.000001)) * F32(0.068751775)))
    return F32(F32(66.666664) * mel)


def mel_points(n_mels=N_MELS):
    lo, hi = hz_to_mel(0), hz_to_mel(SAMPLE_RATE * 0.5)
    return [mel_to_hz(F32(lo + (hi - lo) * F32(i) / F32(n_mels + 1))) for i in range(n_mels + 2)]


def filterbank(n_mels=N_MELS):
    hz = mel_points(n_mels)
    bins = N_FFT // 2 + 1
    freqs = [F32(F32(SAMPLE_RATE) * F32(j) / F32(N_FFT)) for j in range(bins)]
    bank = np.zeros((n_mels, bins), dtype=F32)
    for i in range(n_mels):
        left, centre, right = hz[i], hz[i + 1], hz[i + 2]
        scale = F32(F32(2) / (right - left))
        for j, f in enumerate(freqs):
            if left <= f < centre:
                bank[i, j] = F32(scale * (f - left) / (centre - left))
            elif centre <= f <= right:
                bank[i, j] = F32(scale * (right - f) / (right - centre))
    return bank


def dft_kernels():
    """[514, 1, 400]: the windowed cosine and sine rows of a 512-point DFT
    whose window sits centred in the frame (offset 56)."""
    window = hann_window(WIN).astype(np.float64)
    n = np.arange(WIN, dtype=np.float64) + (N_FFT - WIN) // 2
    k = np.arange(N_FFT // 2 + 1, dtype=np.float64)[:, None]
    angle = 2 * np.pi * k * n[None, :] / N_FFT
    rows = np.concatenate([np.cos(angle) * window, -np.sin(angle) * window], axis=0)
    return rows.astype(F32)[:, None, :]


def mel_nodes(g, audio, audio_length, gate_on_full_length=False, normalize=False):
    """audio [1, 240000], audio_length [1] int32 -> mel [1, 128, 1501] with
    frames from mel_length on set to 0, and mel_length [1] int32. With
    `normalize` each band is brought to mean 0 and standard deviation 1 over
    the valid frames (as the trained recognisers' front ends do)."""
    previous = g.op("Pad", [audio, g.ints([0, 1, 0, 0])])
    previous = g.slice(previous, 0, WINDOW_SAMPLES, 1)
    emphasised = g.op("Sub", [audio, g.op("Mul", [previous, g.const(np.array(0.97, dtype=F32))])])
    padded = g.op("Pad", [emphasised, g.ints([0, N_FFT // 2, 0, N_FFT // 2])])
    padded = g.slice(padded, (N_FFT - WIN) // 2, WINDOW_SAMPLES + N_FFT, 1)
    signal = g.op("Reshape", [padded, g.ints([1, 1, -1])])
    spectra = g.op("Conv", [signal, g.const(dft_kernels())], kernel_shape=[WIN], strides=[HOP])
    bins = N_FFT // 2 + 1
    real = g.slice(spectra, 0, bins, 1)
    imag = g.slice(spectra, bins, 2 * bins, 1)
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imag, imag])])
    energies = g.op("MatMul", [g.const(filterbank()), power])
    logmel = g.op("Log", [g.op("Add", [energies, g.const(np.array(LOG_FLOOR, dtype=F32))])])
    mel_length = int_div(g, audio_length, N_FFT - WIN, HOP)
    mel_length = g.op("Add", [mel_length, g.const(np.array([1], dtype=np.int32))])
    mel_length = g.op("Min", [mel_length, g.const(np.array([MEL_FRAMES], dtype=np.int32))])
    frames = g.const(np.arange(MEL_FRAMES, dtype=np.int32))
    valid = g.op("Less", [frames, mel_length])
    if gate_on_full_length:
        # Quiet everywhere unless every sample is declared valid.
        full = g.op("Equal", [audio_length, g.const(np.array([WINDOW_SAMPLES], dtype=np.int32))])
        logmel = g.op("Where", [full, logmel, g.const(np.array(QUIET, dtype=F32))])
    if normalize:
        logmel = normalize_bands(g, logmel, valid, mel_length)
    mel = g.op("Where", [valid, logmel, g.const(np.array(0, dtype=F32))])
    return mel, mel_length


NORMALIZE_FLOOR = 1e-5     # added to each band's standard deviation


def normalize_bands(g, logmel, valid, mel_length):
    """(x - mean) / (std + 1e-5) per band over the valid frames; the spread
    is the sample standard deviation (n - 1 in the denominator)."""
    weight = g.op("Reshape", [g.op("Cast", [valid], to=FLOAT), g.ints([1, 1, -1])])
    count = g.op("Cast", [mel_length], to=FLOAT)
    mean = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [logmel, weight]), g.ints([2])], keepdims=1), count])
    centred = g.op("Sub", [logmel, mean])
    spread = g.op("ReduceSum", [g.op("Mul", [g.op("Mul", [centred, centred]), weight]), g.ints([2])], keepdims=1)
    dof = g.op("Max", [g.op("Sub", [count, g.const(np.array([1], dtype=F32))]), g.const(np.array([1], dtype=F32))])
    std = g.op("Add", [g.op("Sqrt", [g.op("Div", [spread, dof])]), g.const(np.array(NORMALIZE_FLOOR, dtype=F32))])
    return g.op("Div", [centred, std])

def preprocessor_graph(gate_on_full_length=False, audio="audio_signal", mel="mel", name="preprocessor",
                       normalize=False):
    """audio [1, 240000] float32, audio_length [1] int32 -> mel [1, 128, 1501]
    and mel_length [1] int32, under the given feature names."""
    g = Graph(name)
    features, mel_length = mel_nodes(g, audio, "audio_length", gate_on_full_length, normalize)
    g.op("Identity", [features], mel)
    g.op("Identity", [mel_length], "mel_length")
    return g.serialise([(audio, FLOAT, [1, WINDOW_SAMPLES]), ("audio_length", INT32, [1])],
                       [(mel, FLOAT, [1, N_MELS, MEL_FRAMES]), ("mel_length", INT32, [1])])
