// The pitch of a voice and the resampling that moves it: what tells one
// voice moved higher or lower (its pitch and formants together, as a
// resampling moves them) from another voice.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace dezerezizi::VoiceShift {

// The pitch (log2 Hz) of the frame at `samples` (at least pitchFrameSamples
// long), or nothing where it is not voiced: the first dip of the cumulative
// mean normalised difference under the voicing threshold, between 60 and
// 500 Hz, refined by a parabola.
inline constexpr std::int64_t pitchFrameSamples = 1024;
std::optional<double> framePitch(const float* samples, double sampleRate);

// The median pitch (log2 Hz) over the frames starting at the given
// samples, or nothing when under `fewestVoiced` of them are voiced.
std::optional<double> medianPitch(const std::vector<float>& audio, const std::vector<std::int64_t>& frameStarts,
                                  double sampleRate, std::size_t fewestVoiced = 50);

// The long-term spectrum of the frames (each pitchFrameSamples long): the
// log of the mean power on a log-frequency axis, spectrumBinCents a bin
// from spectrumLowestHz up to spectrumHighestHz; empty without frames.
inline constexpr double spectrumBinCents = 10.0;
inline constexpr double spectrumLowestHz = 250.0;
inline constexpr double spectrumHighestHz = 5000.0;
std::vector<double> longTermSpectrum(const std::vector<float>& audio, const std::vector<std::int64_t>& frameStarts,
                                     double sampleRate);

// The move (cents, within ±range) that best lays the spectrum `from` over
// `to`: the greatest correlation, refined by a parabola.
std::optional<double> spectrumShift(const std::vector<double>& from, const std::vector<double>& to, double rangeCents);

// The move (cents) from one voice onto another as its pitch and its
// long-term spectrum measure it, the mean of the two; nothing when either
// is missing or they differ by agreementCents or more (a voice that moved
// its pitch alone, or two voices).
std::optional<double> measuredShift(std::optional<double> pitchFrom, std::optional<double> pitchTo,
                                    const std::vector<double>& spectrumFrom, const std::vector<double>& spectrumTo,
                                    double agreementCents);

// `audio` played `ratio` times faster: every frequency times ratio, through
// the audio converter's resampler.
std::vector<float> resampled(const std::vector<float>& audio, double ratio);

// Cents between two pitches in log2 Hz.
inline double cents(double from, double to) { return (to - from) * 1200.0; }

}  // namespace dezerezizi::VoiceShift
