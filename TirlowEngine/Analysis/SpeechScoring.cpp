/*
 * Scores speech frame by frame over a recording that arrives in pieces. SpeechScoring buffers
 * samples, passes fixed windows to an encoder and feeds the encoded frames through a halo to a
 * small network, whose results gather in values_. Samples go in through append, and finish must
 * follow the last of them to score the windows still open. The static functions find and read the
 * network for a language and fuse two series of probabilities into one.
 */
#include "TirlowEngine/Analysis/SpeechScoring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

namespace {

platform::ml::Model loadModel(const std::filesystem::path& folder) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;
  return platform::ml::Model::load(folder, configuration);
}

[[noreturn]] void noValue() { throw AnalysisError(AnalysisError::Kind::coderValueNotFound, ""); }

// The whole text must be a number: "0.5" is accepted, while "0.5x", a leading space or a value out
// of range gives nothing. from_chars ignores the locale, so the decimal sign is always a point.
std::optional<float> parseFloat(const std::string& text) {
  float value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

SpeechEncoder::SpeechEncoder(const std::filesystem::path& root) : SpeechEncoder(Transcriber::locateModels(root), 0) {}

// The unnamed int only tells this overload from the one taking a root. It lets the folder be
// located once and used for both models.
SpeechEncoder::SpeechEncoder(const std::filesystem::path& models, int)
    : preprocessor_(loadModel(models / "Preprocessor.mlmodelc")), encoder_(loadModel(models / "Encoder.mlmodelc")) {}

// Runs one window through both models and returns keptFrames rows of channels values, row after
// row. The count must match exactly because windowSamples values are copied from the pointer.
std::vector<float> SpeechEncoder::encode(const float* samples, std::int64_t count) const {
  if (count != windowSamples) {
    throw AnalysisError(AnalysisError::Kind::fileReadCorruptFile,
                        "speech encoder: a window holds 240000 samples, not " + std::to_string(count) + ".");
  }
  platform::ml::MultiArray audio({1, windowSamples}, platform::ml::MultiArrayDataType::float32);
  std::copy_n(samples, windowSamples, audio.data<float>());
  platform::ml::MultiArray length({1}, platform::ml::MultiArrayDataType::int32);
  length.data<std::int32_t>()[0] = static_cast<std::int32_t>(windowSamples);
  const auto mel = preprocessor_.prediction(platform::ml::DictionaryFeatureProvider(
      {{"audio_signal", platform::ml::FeatureValue(audio)}, {"audio_length", platform::ml::FeatureValue(length)}}));
  const auto features = mel.multiArray("mel");
  const auto featureLength = mel.multiArray("mel_length");
  if (!features || !featureLength) noValue();
  const auto encoded = encoder_.prediction(platform::ml::DictionaryFeatureProvider(
      {{"mel", platform::ml::FeatureValue(*features)}, {"mel_length", platform::ml::FeatureValue(*featureLength)}}));
  const auto frames = encoded.multiArray("encoder");
  // The rank is tested first, since the shape and stride entries 1 and 2 exist only for three
  // dimensions.
  if (!frames || frames->rank() != 3 || frames->shape()[1] != channels || frames->shape()[2] < 162) noValue();
  const std::int64_t stride1 = frames->strides()[1], stride2 = frames->strides()[2];
  std::vector<float> out(static_cast<std::size_t>(keptFrames * channels), 0.0f);
  const bool direct = frames->dataType() == platform::ml::MultiArrayDataType::float32;
  for (std::int64_t t = 0; t < keptFrames; ++t) {
    for (std::int64_t c = 0; c < channels; ++c) {
      // The model's output is indexed by channel and then frame, while the result is laid out
      // frame by frame, so this loop also transposes. Row 0 of the result is the model's frame 25.
      const std::int64_t at = c * stride1 + (25 + t) * stride2;
      if (direct) {
        out[static_cast<std::size_t>(channels * t + c)] = frames->data<float>()[at];
      } else {
        const std::int64_t indices[3] = {0, c, 25 + t};
        out[static_cast<std::size_t>(channels * t + c)] = static_cast<float>(frames->value(indices));
      }
    }
  }
  return out;
}

SpeechScoring::SpeechScoring(Encode encode, std::shared_ptr<FrameNetwork> head, std::int64_t total)
    : encode_(std::move(encode)),
      total_((precondition(total >= 0, "SpeechScoring", "a sample count of 0 or more"), total)),
      frameCount_((total + frameSamples - 1) / frameSamples),
      values_(static_cast<std::size_t>(frameCount_), 0.0f),
      halo_(SpeechEncoder::channels, head->radius(), frameCount_,
            [head](const float* rows, std::int64_t, std::int64_t count) {
              return head->predict(count, [&](float* storage, std::int64_t, std::int64_t valueStride, std::int64_t frameStride) {
                for (std::int64_t i = 0; i < count; ++i)
                  for (std::int64_t j = 0; j < SpeechEncoder::channels; ++j)
                    storage[frameStride * i + valueStride * j] = rows[i * SpeechEncoder::channels + j];
              });
            }) {}

// Scores a window only once all its samples are there: a window starting at 0 waits while 239999
// are buffered and runs with the next one.
void SpeechScoring::append(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  while (bufferStart_ + bufferLength() >= windowStart_ + SpeechEncoder::windowSamples) scoreNextWindow();
}

// Windows that reach past the received samples are filled up with zeros. A second call finds no
// window left and does nothing.
void SpeechScoring::finish() {
  while (windowStart_ < total_) scoreNextWindow();
}

void SpeechScoring::scoreNextWindow() {
  std::vector<float> window(SpeechEncoder::windowSamples, 0.0f);
  // buffer_[0] is the sample at bufferStart_ in the recording. Positions of the window outside the
  // buffered range, before or after it, keep their zeros.
  const std::int64_t from = std::max(windowStart_, bufferStart_);
  const std::int64_t to = std::min(bufferStart_ + bufferLength(), windowStart_ + SpeechEncoder::windowSamples);
  for (std::int64_t i = from; i < to; ++i) window[i - windowStart_] = buffer_[i - bufferStart_];
  const auto frames = encode_(window.data(), SpeechEncoder::windowSamples);
  halo_.feed(frames.data(), frames.size(), values_);
  windowStart_ += windowAdvance;
  if (windowStart_ > bufferStart_) {
    // The next window may start beyond the samples received so far. Dropping, and advancing
    // bufferStart_, by no more than the buffer holds keeps later samples at their right positions.
    const std::int64_t drop = std::min(windowStart_ - bufferStart_, bufferLength());
    buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
    bufferStart_ += drop;
  }
}

// Takes the weighted mean of the two log-odds, adds c and maps the result back to a probability.
// With a = b = 1 and c = 0, 0.5 and 0.9 give log-odds 0 and 2.197, a mean of 1.099 and the result
// 0.75.
std::vector<float> SpeechScoring::fuse(std::span<const float> p, std::span<const float> s, float a, float b, float c) {
  if (s.empty()) return {p.begin(), p.end()};
  std::vector<float> out(p.size());
  const float low = 0.000001f, high = 0.999999f;
  // A probability of exactly 0 or 1 would have infinite log-odds. NaN passes through and stays
  // visible in the output.
  const auto clamp = [&](float v) { return std::isnan(v) ? v : (v <= low ? low : (v > high ? high : v)); };
  const float sum = a + b;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const float x = clamp(p[i]);
    // One value of s serves eight of p: index 17 reads s[2]. When s is shorter, its last value is
    // repeated.
    const float y = clamp(s[std::min(s.size() - 1, i / 8)]);
    out[i] = 1.0f / (1.0f + std::exp(-(c + (a * std::log(x / (1.0f - x)) + b * std::log(y / (1.0f - y))) / sum)));
  }
  return out;
}

std::string SpeechScoring::headResourceName(std::string_view language) {
  if (language == "ru" || language == "uk") return "filler-ruuk-speech";
  return "filler-" + std::string(language) + "-speech";
}

SpeechHead SpeechScoring::readHead(std::shared_ptr<FrameNetwork> network) {
  const auto fail = [] { return AnalysisError(AnalysisError::Kind::fileReadCorruptFile, "speech head: no weights"); };
  if (network->inputWidth() != SpeechEncoder::channels) throw fail();
  SpeechHead head{std::move(network)};
  float* into[3] = {&head.networkWeight, &head.speechWeight, &head.bias};
  const char* keys[3] = {"networkWeight", "speechWeight", "bias"};
  for (int k = 0; k < 3; ++k) {
    const auto found = head.network->metadata().find(keys[k]);
    if (found == head.network->metadata().end()) throw fail();
    const auto value = parseFloat(found->second);
    if (!value) throw fail();
    *into[k] = *value;
  }
  // Written as a negation so that a NaN sum is rejected too. fuse divides by the sum of its two
  // weights, which therefore must not be 0.
  if (!(head.networkWeight + head.speechWeight > 0)) throw fail();
  return head;
}

std::optional<SpeechHead> SpeechScoring::loadBundledHead(std::string_view language) {
  if (language.empty()) return std::nullopt;
  const std::string name = headResourceName(language);
  // A stored project's language code must not reach outside the resources.
  try {
    validateComponent(name + ".mlmodelc");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto path = EngineResources::locate(name, "mlmodelc");
  // A language without a bundled network is a normal case and gives nothing, whereas one that is
  // present but lacks usable weights makes readHead throw.
  if (!path) return std::nullopt;
  return readHead(std::make_shared<FrameNetwork>(*path));
}

std::vector<std::string> SpeechScoring::shippedHeadIdentifiers() {
  // The set drops repeated names and sorts them, so the identifiers follow the resource names and
  // not the language list below.
  std::set<std::string> names;
  for (const char* language : {"ru", "en", "de", "fr", "es", "pt", "ro"}) names.insert(headResourceName(language));
  std::vector<std::string> identifiers;
  for (const auto& name : names) {
    const auto path = EngineResources::locate(name, "mlmodelc");
    if (!path) continue;
    identifiers.push_back(FrameNetwork(*path).identifier());
  }
  return identifiers;
}

}  // namespace tirlow
