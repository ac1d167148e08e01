/*
 * Multilingual synthesis runs prefill, a token-by-token decode loop, flow and vocoder, and several
 * of its static helpers also serve the Nano engine. Prefill and decode work on a batch of two, one
 * row with the text and one without, which guide blends into a single set of logits before
 * sampling. A single seeded generator feeds the sampler, then the flow noise, then the vocoder's
 * phases and noise, so the order of those calls is part of what makes a seed repeatable. The
 * helpers copy into fixed-size tensors without checking lengths; synthesize checks them first.
 */
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>

#include "Dezerezizi/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace ml = platform::ml;
namespace tensors = chatterboxtensors;
using MC = ChatterboxConstants;
using Clock = std::chrono::steady_clock;
using tensors::int32Scalar;
using tensors::requiredOutput;

namespace {

constexpr float pi = 3.1415925f;
constexpr int melBins = 80;
constexpr int embeddingSize = 192;
constexpr std::int64_t valuesPerLayer = 2'097'152;

// No bounds check: the index must be below the table's row count.
const float* row(const ChatterboxTables::Table& table, std::int64_t index) {
  return table.values.data() + index * table.cols;
}

// std::to_chars ignores the locale, so the decimal separator is a point everywhere.
std::string fixed(double value, int precision) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

// The fraction is dropped, not rounded: 0.0129 s gives "12".
std::string milliseconds(double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000.0)); }

}  // namespace

// The steady clock is not moved by changes to the system time, so a duration cannot come out
// negative.
double ChatterboxSynthesizer::secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decode time is averaged over the steps: 3 s over 200 steps prints 15.00ms/token. Zero or one
// step divides by 1, which avoids a division by zero. The audio length assumes 24000 samples a
// second, so 48000 samples print as 2.0s.
std::string chatterboxTimingLine(const ChatterboxSynthesizer::Output& output) {
  const double perToken = output.decodeSeconds * 1000.0 / (output.decodeSteps < 2 ? 1 : output.decodeSteps);
  return "Synthesized " + fixed(static_cast<double>(output.samples.size()) / 24000.0, 1) + "s (" +
         std::to_string(output.speechTokenCount) + " tokens): prefill " + milliseconds(output.prefillSeconds) +
         "ms, decode " + fixed(perToken, 2) + "ms/token, flow " + milliseconds(output.flowSeconds) + "ms, vocoder " +
         milliseconds(output.vocoderSeconds) + "ms";
}

namespace {

// cos(2πu) and ln(u) in double precision from 1024- and 256-entry tables
// and short series (errors near 1e-16), several times faster than the
// library's general routines on the millions of noise values a synthesis
// draws. Plain scalar code: the same bits on every x86-64 processor.
struct GaussianTables {
  double cosine[1024];
  double sine[1024];
  double inverse[256];  // 1 / (1 + (j + 0.5) / 256)
  double logInverse[256];
  GaussianTables() {
    for (int k = 0; k < 1024; ++k) {
      cosine[k] = std::cos(2.0 * M_PI * k / 1024.0);
      sine[k] = std::sin(2.0 * M_PI * k / 1024.0);
    }
    for (int j = 0; j < 256; ++j) {
      // Each entry belongs to the midpoint of its 1/256-wide interval, which keeps the remainder
      // in logOf small enough for a short series.
      inverse[j] = 1.0 / (1.0 + (j + 0.5) / 256.0);
      logInverse[j] = std::log(inverse[j]);
    }
  }
};

// Built on first use; C++ makes the initialisation of a local static safe when several threads
// arrive together.
const GaussianTables& gaussianTables() {
  static const GaussianTables tables;
  return tables;
}

// u in [0, 1).
inline double cosTwoPi(const GaussianTables& t, double u) {
  // The angle splits into a table angle and a small rest theta, joined by cos(a + b) = cos a cos b
  // - sin a sin b. For u = 0.25, scaled is 256 and theta is 0, so the result is the table's cosine
  // of a quarter turn.
  const double scaled = u * 1024.0;
  const int k = std::min(static_cast<int>(scaled), 1023);
  const double theta = (scaled - k) * (2.0 * M_PI / 1024.0);
  const double t2 = theta * theta;
  const double c = 1.0 - t2 * (0.5 - t2 * (1.0 / 24.0 - t2 * (1.0 / 720.0)));
  const double s = theta * (1.0 - t2 * (1.0 / 6.0 - t2 * (1.0 / 120.0)));
  return t.cosine[k] * c - t.sine[k] * s;
}

// u in [1e-12, 1).
inline double logOf(const GaussianTables& t, double u) {
  std::uint64_t bits;
  std::memcpy(&bits, &u, sizeof bits);
  // The bits are read as u = m * 2^exponent with m in [1, 2), and the top eight mantissa bits
  // choose the table entry. For u = 0.75 the exponent is -1, m is 1.5 and j is 128. This holds for
  // normal positive doubles only, hence the lower bound on u.
  const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  const int j = static_cast<int>((bits >> 44) & 0xff);
  const std::uint64_t mantissaBits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
  double m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  const double r = m * t.inverse[j] - 1.0;  // |r| < 1/512
  const double log1p = r - r * r * (0.5 - r * (1.0 / 3.0 - r * (0.25 - r * (0.2 - r * (1.0 / 6.0)))));
  // ln u = exponent * ln 2 + ln m, and ln m = ln(1 + r) - ln(inverse[j]), because m * inverse[j] =
  // 1 + r.
  return exponent * 0.69314718055994530942 + (log1p - t.logInverse[j]);
}

}  // namespace

// The Box-Muller transform, using only the cosine half, so each value costs two uniform draws. The
// floor of 1e-12 on the first draw avoids the logarithm of 0 and limits the magnitude to about
// 7.43.
float ChatterboxSynthesizer::gaussian(SplitMix64& rng) {
  const GaussianTables& t = gaussianTables();
  const double u1 = rng.nextUniform();
  const double u2 = rng.nextUniform();
  return static_cast<float>(cosTwoPi(t, u2) * std::sqrt(-2.0 * logOf(t, std::max(u1, 1e-12))));
}

// Uniforms are taken in the same u1, u2 order as in gaussian, so a span gets the values that
// repeated calls to gaussian would give, and the generator ends in the same state. The block size
// does not affect the result.
void ChatterboxSynthesizer::fillGaussians(SplitMix64& rng, std::span<float> values) {
  // Draws first, then the arithmetic over a block, so the processor
  // overlaps the values' long dependency chains.
  const GaussianTables& t = gaussianTables();
  constexpr std::size_t block = 256;
  double u1[block], u2[block];
  for (std::size_t start = 0; start < values.size(); start += block) {
    const std::size_t count = std::min(block, values.size() - start);
    for (std::size_t i = 0; i < count; ++i) {
      u1[i] = rng.nextUniform();
      u2[i] = rng.nextUniform();
    }
    for (std::size_t i = 0; i < count; ++i) {
      values[start + i] = static_cast<float>(cosTwoPi(t, u2[i]) * std::sqrt(-2.0 * logOf(t, std::max(u1[i], 1e-12))));
    }
  }
}

// The logits hold two rows of guided.size() values, the one with text first. The result moves away
// from the row without text: 2 and 1 with weight 0.5 give 2 + 0.5 * (2 - 1) = 2.5. A weight of 0
// returns the first row.
void ChatterboxSynthesizer::guide(std::span<const float> logits, float cfgWeight, std::span<float> guided) {
  const std::size_t n = guided.size();
  const float* c = logits.data();
  const float* u = logits.data() + n;
  for (std::size_t i = 0; i < n; ++i) guided[i] = c[i] + cfgWeight * (c[i] - u[i]);
}

// The order differs from the Nano sampler: penalty, temperature, min-p, then top-p, so here the
// penalty influences which tokens are cut. The logits are changed in place, and one uniform is
// drawn unless they are empty.
int ChatterboxSynthesizer::sampleToken(std::span<float> logits, std::span<const int> history, SplitMix64& rng,
                                       float temperature, float repetitionPenalty, float minP, float topP) {
  const std::size_t n = logits.size();
  if (n == 0) return 0;
  if (repetitionPenalty != 1.0f) applyRepetitionPenalty(logits, history, repetitionPenalty);
  if (temperature != 1.0f) {
    // The floor avoids a division by zero; a temperature of 0 scales by about a million, which
    // makes the draw nearly always pick the largest logit.
    const float scale = 1.0f / std::max(temperature, 1e-6f);
    for (float& l : logits) l *= scale;
  }
  float peak = logits[0];
  for (const float l : logits) peak = std::max(peak, l);
  std::vector<float> p(n);
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Measured from the peak, the exponent is at most 0, so large logits cannot overflow.
    p[i] = std::exp(logits[i] - peak);
    sum += p[i];
  }
  for (float& v : p) v /= sum;
  // The threshold is relative to the likeliest token: with a maximum of 0.6 and minP 0.05,
  // anything below 0.03 is dropped. The rest is scaled back to a sum of 1 so that topP compares
  // against a full distribution.
  if (minP > 0.0f) {
    const float m = *std::max_element(p.begin(), p.end());
    float kept = 0.0f;
    for (float& v : p) {
      if (v < minP * m) v = 0.0f;
      kept += v;
    }
    for (float& v : p) v /= kept;
  }
  if (topP < 1.0f) {
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] > p[b]; });
    float cumulative = 0.0f;
    std::size_t cut = n;
    for (std::size_t k = 0; k < n; ++k) {
      cumulative += p[order[k]];
      if (cumulative >= topP) {
        // The token that crosses topP stays, so at least one token is kept. If rounding keeps the
        // total below topP, cut remains n and nothing is dropped.
        cut = k + 1;
        break;
      }
    }
    // cumulative stopped at the cut, so it is exactly the mass of the kept tokens and dividing by
    // it restores a sum of 1.
    float divisor = cumulative;
    if (cut < n) {
      for (std::size_t k = cut; k < n; ++k) p[order[k]] = 0.0f;
    }
    for (float& v : p) v /= divisor;
  }
  return drawByWeight(p, static_cast<float>(rng.nextUniform()));
}

void ChatterboxSynthesizer::applyRepetitionPenalty(std::span<float> logits, std::span<const int> history,
                                                   float penalty) {
  // Infinities and NaN stay as they are under either rule.
  std::vector<char> seen(logits.size(), 0);
  for (const int id : history) {
    // An id is penalised once however often it occurs in the history, and ids outside the logits
    // are ignored.
    if (id < 0 || static_cast<std::size_t>(id) >= logits.size() || seen[id]) continue;
    seen[id] = 1;
    float& l = logits[id];
    if (!std::isfinite(l)) continue;
    // Both branches lower the logit when the penalty is above 1: with 2, a logit of 3 becomes 1.5
    // and -3 becomes -6. Dividing a negative logit would raise it instead.
    l = l < 0.0f ? l * penalty : l / penalty;
  }
}

// Walks the weights, subtracting each from u until nothing is left. Weights {0.2, 0, 0.5, 0.3}
// with u = 0.6 leave 0.4, then about -0.1, which selects index 2. Zero, negative and NaN weights
// are skipped and cannot be chosen. u must be on the scale of the weights' sum.
int ChatterboxSynthesizer::drawByWeight(std::span<const float> weights, float u) {
  int lastPositive = -1;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (!(weights[i] > 0.0f)) continue;
    lastPositive = static_cast<int>(i);
    u -= weights[i];
    if (u <= 0.0f) return static_cast<int>(i);
  }
  // Rounding can leave u slightly above 0 after the last weight, in which case the last usable
  // index is taken; with no positive weight the answer is 0.
  return std::max(lastPositive, 0);
}

// Both batch rows share the voice conditioning, the positions and the start tokens; only row 0
// adds the text embeddings. Row 1 thus gives the text-free logits that guide subtracts. Positions
// beyond the content are not written here.
ml::MultiArray ChatterboxSynthesizer::buildPrefillEmbeddings(std::span<const std::int64_t> textIds) const {
  const ChatterboxTables& tables = *models.tables;
  const ChatterboxTables::Voice& voice = *models.voice;
  constexpr std::int64_t H = MC::hiddenSize;
  ml::MultiArray array({2, MC::prefillWindow, H}, ml::MultiArrayDataType::float32);
  float* data = array.data<float>();
  for (int b = 0; b < 2; ++b) {
    float* out = data + static_cast<std::int64_t>(b) * MC::prefillWindow * H;
    std::copy(voice.condEmb.values.begin(), voice.condEmb.values.end(), out);
    out += voice.condEmb.rows * H;
    for (std::size_t k = 0; k < textIds.size(); ++k, out += H) {
      const float* position = row(tables.textPos, static_cast<std::int64_t>(k));
      if (b == 0) {
        const float* text = row(tables.textEmb, textIds[k]);
        for (std::int64_t j = 0; j < H; ++j) out[j] = text[j] + position[j];
      } else {
        std::copy(position, position + H, out);
      }
    }
    const float* start = row(tables.speechEmb, MC::startOfSpeechToken);
    const float* position = row(tables.speechPos, 0);
    // The start embedding is written twice, both times with speech position 0; these are the 2
    // rows synthesize adds to its length L.
    for (int twice = 0; twice < 2; ++twice, out += H) {
      for (std::int64_t j = 0; j < H; ++j) out[j] = start[j] + position[j];
    }
  }
  return array;
}

void ChatterboxSynthesizer::fillDecodeState(const ml::State& state, const ml::MultiArray& kvK,
                                            const ml::MultiArray& kvV) const {
  // One cache at a time, so only one float copy is held.
  tensors::fillStateLayers(state, kvK, "kv_k", "kv_k_", MC::layerCount, valuesPerLayer);
  tensors::fillStateLayers(state, kvV, "kv_v", "kv_v_", MC::layerCount, valuesPerLayer);
}

// The array must hold two rows of hiddenSize values. Unlike in the prefill, both get the same
// content, because a speech token belongs to the text and the text-free row alike.
void ChatterboxSynthesizer::writeStepEmbedding(const ml::MultiArray& array, int token, int position) const {
  const ChatterboxTables& tables = *models.tables;
  constexpr std::int64_t H = MC::hiddenSize;
  float* out = array.data<float>();
  const float* speech = row(tables.speechEmb, token);
  const float* pos = row(tables.speechPos, position);
  for (std::int64_t j = 0; j < H; ++j) out[j] = speech[j] + pos[j];
  std::copy(out, out + H, out + H);
}

// The prompt tokens come first and the generated ones follow, so the resulting mel covers both and
// runVocoder has to skip the prompt part. Prompt and speech together must not exceed
// stages.flowTokens, because the copies do not check.
std::vector<float> ChatterboxSynthesizer::runFlow(const ml::Model& flow, const ChatterboxTables::Voice& voice,
                                                  std::span<const std::int32_t> speechTokens, SplitMix64& rng,
                                                  Stages stages) {
  const auto P = static_cast<std::int64_t>(voice.promptTokens.size());
  const std::int64_t N = P + static_cast<std::int64_t>(speechTokens.size());
  ml::MultiArray tokens({1, stages.flowTokens}, ml::MultiArrayDataType::int32);
  std::int32_t* t = tokens.data<std::int32_t>();
  std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), t);
  std::copy(speechTokens.begin(), speechTokens.end(), t + P);
  ml::MultiArray promptFeat({1, stages.frames, melBins}, ml::MultiArrayDataType::float32);
  std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat.data<float>());
  ml::MultiArray embedding({1, embeddingSize}, ml::MultiArrayDataType::float32);
  std::copy(voice.embedding.begin(), voice.embedding.end(), embedding.data<float>());
  ml::MultiArray z({1, melBins, stages.frames}, ml::MultiArrayDataType::float32);
  // Each token spans two mel frames, so only the first 2 * N frames of a band receive noise. For N
  // = 300 that is 600 values in each of 80 bands. Filling band by band fixes which draw lands
  // where.
  for (int b = 0; b < melBins; ++b) {
    fillGaussians(rng, std::span(z.data<float>() + static_cast<std::int64_t>(b) * stages.frames,
                                 static_cast<std::size_t>(2 * N)));
  }
  const ml::DictionaryFeatureProvider inputs({{"tokens", tokens},
                                              {"token_len", int32Scalar(N)},
                                              {"prompt_len", int32Scalar(P)},
                                              {"prompt_feat", promptFeat},
                                              {"embedding", embedding},
                                              {"z", z}});
  const auto outputs = flow.prediction(inputs);
  std::vector<float> mel = tensors::readMultiArrayFloats(requiredOutput(outputs, "mel", "flow output missing"));
  tensors::requireValues("flow output mel", static_cast<std::int64_t>(mel.size()),
                         static_cast<std::int64_t>(melBins) * stages.frames);
  return mel;
}

// Cuts the audio to the given number of frames, silences the first frame and fades in the second.
// Shorter audio is not padded, and the bounds allow for audio of less than two frames.
void ChatterboxSynthesizer::shapeOnset(std::vector<float>& audio, std::size_t frames) {
  constexpr std::size_t S = MC::samplesPerFrame;
  if (audio.size() > S * frames) audio.resize(S * frames);
  const std::size_t n = audio.size();
  std::fill(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(std::min(n, S)), 0.0f);
  for (std::size_t i = 0; i < S && i + S < n; ++i) {
    // A raised-cosine gain: 0 at i = 0, since cos(pi) = -1, rising to 1 at i = 479.
    audio[i + S] *= (std::cos(static_cast<float>(i) * pi / -479.0f + pi) + 1.0f) * 0.5f;
  }
}

// Only the generated speech is voiced: the prompt's mel frames are skipped and the following ones
// moved to the start of each band. A prompt of 150 tokens and 100 speech tokens skips 300 frames
// and copies 200.
std::vector<float> ChatterboxSynthesizer::runVocoder(const ml::Model& vocoder, std::span<const float> mel,
                                                     int promptTokens, int speechTokens, SplitMix64& rng,
                                                     Stages stages) {
  const std::int64_t frames = 2 * static_cast<std::int64_t>(speechTokens);
  const std::int64_t skip = 2 * static_cast<std::int64_t>(promptTokens);
  const std::int64_t F = stages.frames;
  ml::MultiArray melIn({1, melBins, F}, ml::MultiArrayDataType::float32);
  float* m = melIn.data<float>();
  // Clamped so that the copy cannot run past a band's end, and copies nothing if the prompt alone
  // fills the window.
  const std::int64_t copied = std::clamp<std::int64_t>(std::min(frames, F - skip), 0, F);
  for (int b = 0; b < melBins; ++b) {
    const float* from = mel.data() + b * F + skip;
    std::copy(from, from + copied, m + b * F);
  }
  ml::MultiArray phase({1, MC::vocoderSourceChannels, 1}, ml::MultiArrayDataType::float32);
  float* ph = phase.data<float>();
  ph[0] = 0.0f;
  for (int i = 1; i < MC::vocoderSourceChannels; ++i) {
    const float u = static_cast<float>(rng.nextUniform());
    // Maps a uniform from [0, 1) to a phase between -pi and pi; channel 0 keeps phase 0 and uses
    // no draw.
    ph[i] = (u + u) * pi - pi;
  }
  ml::MultiArray noise({1, MC::vocoderSourceChannels, MC::samplesPerFrame * F}, ml::MultiArrayDataType::float32);
  // Noise covers the whole window whatever the speech length, so the number of draws here depends
  // on stages.frames alone.
  fillGaussians(rng, std::span(noise.data<float>(), static_cast<std::size_t>(noise.count())));
  const ml::DictionaryFeatureProvider inputs({{"mel", melIn}, {"phase_vec", phase}, {"noise", noise}});
  const auto outputs = vocoder.prediction(inputs);
  std::vector<float> audio = tensors::readMultiArrayFloats(requiredOutput(outputs, "audio", "vocoder output missing"));
  shapeOnset(audio, static_cast<std::size_t>(frames));
  return audio;
}

ChatterboxSynthesizer::Output ChatterboxSynthesizer::synthesize(std::string_view text, std::string_view language,
                                                                std::uint64_t seed, float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP) const {
  // Lowering the case first makes the language check case-insensitive, and the lowered code is
  // also what the tokenizer and the error receive.
  const std::string code = platform::unicode::toLower(language);
  if (!MC::supportedLanguages().contains(code)) throw ChatterboxError::unsupportedLanguage(code);
  const ChatterboxTables& tables = *models.tables;
  const ChatterboxTables::Voice& voice = *models.voice;

  std::vector<std::int64_t> ids = models.tokenizer->encode(ChatterboxTokenizer::prepareText(text), code);
  // The markers are added before T is taken, so they count towards the length limit and the
  // reported text length.
  ids.insert(ids.begin(), MC::startOfTextToken);
  ids.push_back(MC::endOfTextToken);
  const auto T = static_cast<std::int64_t>(ids.size());
  const std::int64_t rows = voice.condEmb.rows;
  const std::int64_t L = rows + T + 2;
  if (L > MC::prefillWindow) throw ChatterboxError::textTooLong(T, MC::prefillWindow - 2 - rows);

  Output output;
  const ml::MultiArray embeds = buildPrefillEmbeddings(ids);
  auto start = Clock::now();
  const auto prefillOut = models.prefill.prediction(
      ml::DictionaryFeatureProvider({{"inputs_embeds", embeds}, {"input_len", int32Scalar(L)}}));
  constexpr std::string_view prefillMissing = "prefill outputs missing";
  const ml::MultiArray logitsArray = requiredOutput(prefillOut, "logits", prefillMissing);
  const ml::MultiArray attentionArray = requiredOutput(prefillOut, "align_attn", prefillMissing);
  const ml::MultiArray kvK = requiredOutput(prefillOut, "kv_k", prefillMissing);
  const ml::MultiArray kvV = requiredOutput(prefillOut, "kv_v", prefillMissing);
  std::vector<float> logits = tensors::readMultiArrayFloats(logitsArray);
  output.prefillSeconds = secondsSince(start);

  const ml::State state = models.decode.makeState();
  fillDecodeState(state, kvK, kvV);
  start = Clock::now();

  constexpr std::size_t V = MC::speechVocabularySize;
  // The analyzer is given the bounds of the text in the prefill sequence: it starts after the
  // voice rows and ends T positions later.
  ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(rows), static_cast<int>(rows + T), MC::stopSpeechToken);
  // Starts with the start token so that history.back() is valid at the first draw. Unlike in the
  // Nano loop, that token stays in the penalty history throughout.
  std::vector<int> history{MC::startOfSpeechToken};
  std::vector<std::int32_t> speech;
  SplitMix64 rng(seed);
  const int M = static_cast<int>(std::min<std::int64_t>(MC::cacheLength - 1 - L, MC::maxNewTokens));
  std::vector<float> guided(V);

  // The analyzer runs on the freshly guided logits before sampleToken alters them, and it needs
  // the previous token, so the new one is appended only after the draw. guide refills the shared
  // buffer on each call.
  auto sampleFrom = [&](std::string_view what, const std::vector<std::vector<float>>& attention) {
    tensors::requireValues(what, static_cast<std::int64_t>(logits.size()), 2 * static_cast<std::int64_t>(V));
    guide(logits, cfgWeight, guided);
    analyzer.update(guided, attention, history.back());
    const int token = sampleToken(guided, history, rng, temperature, repetitionPenalty, minP, topP);
    history.push_back(token);
    return token;
  };

  int token = sampleFrom("prefill output logits", tensors::prefillAttentionRows(attentionArray, static_cast<int>(L)));
  int n = 1;
  ml::MultiArray stepEmbeds({2, 1, MC::hiddenSize}, ml::MultiArrayDataType::float32);
  while (true) {
    if (token == MC::stopSpeechToken) {
      output.decodeSteps = n;
      break;
    }
    if (token >= 0 && token < MC::startOfSpeechToken) speech.push_back(token);
    // n counts the sampled tokens and doubles as the speech position: the start token held
    // position 0, so the first sampled token gets 1.
    writeStepEmbedding(stepEmbeds, token, n);
    // cur_len is the number of positions already cached: L for the first sampled token, one more
    // for each after it.
    const auto decodeOut = models.decode.prediction(
        ml::DictionaryFeatureProvider({{"inputs_embeds", stepEmbeds}, {"cur_len", int32Scalar(L + n - 1)}}), state);
    constexpr std::string_view decodeMissing = "decode outputs missing";
    const ml::MultiArray stepLogits = requiredOutput(decodeOut, "logits", decodeMissing);
    const ml::MultiArray stepAttention = requiredOutput(decodeOut, "align_attn", decodeMissing);
    // At the limit the loop ends without another draw; the last token is already in speech and its
    // logits are not used.
    if (n == M) {
      output.decodeSteps = M;
      break;
    }
    logits = tensors::readMultiArrayFloats(stepLogits);
    const std::vector<float> attention = tensors::readMultiArrayFloats(stepAttention);
    // After this step the sequence holds L prefill positions and n speech tokens, hence the row
    // length L + n.
    token = sampleFrom("decode output logits", {tensors::stepAttentionRow(attention, static_cast<int>(L + n))});
    ++n;
  }
  output.decodeSeconds = secondsSince(start);

  if (speech.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  const auto P = static_cast<std::int64_t>(voice.promptTokens.size());
  // This must precede runFlow, which copies prompt and speech into a tensor of exactly flowTokens
  // entries.
  if (P + static_cast<std::int64_t>(speech.size()) > MC::flowTokens) {
    throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speech.size()), MC::flowTokens - P);
  }
  output.speechTokenCount = static_cast<int>(speech.size());

  const Stages stages{MC::flowTokens, MC::vocoderFrames};
  start = Clock::now();
  // The generator carries on from where sampling stopped, so the flow noise depends on how many
  // tokens were drawn as well as on the seed.
  const std::vector<float> mel = runFlow(models.flow, voice, speech, rng, stages);
  output.flowSeconds = secondsSince(start);
  start = Clock::now();
  output.samples = runVocoder(models.vocoder, mel, static_cast<int>(P), output.speechTokenCount, rng, stages);
  output.vocoderSeconds = secondsSince(start);
  (void)tables;
  return output;
}

}  // namespace dezerezizi
