/*
 * Runs a neural network that gives one score per 10 ms frame, and prepares what surrounds it.
 * Loading checks the model's metadata and input shape, so a network that was constructed has a
 * usable radius, identifier and width. Prediction lets the caller fill the input array in place
 * and copies the scores out. Separate helpers turn word timings into per-frame features and score
 * a stream of rows piecewise, holding back frames until their context has arrived.
 */
#include "TirlowEngine/Analysis/FrameNetwork.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/foundation/Text/Unicode.h"

#include <unicode/uchar.h>

namespace tirlow {

namespace {

// User-perceived characters whose first scalar is a letter.
std::int64_t letterCount(const std::string& text) {
  // A letter with combining marks is one cluster and counts once; "don't" has 4, as the apostrophe
  // is skipped.
  std::int64_t letters = 0;
  for (const auto& cluster : platform::unicode::graphemeClusters(text)) {
    std::size_t at = 0;
    if (u_isalpha(static_cast<UChar32>(platform::unicode::decodeNext(cluster, at)))) ++letters;
  }
  return letters;
}

// A decimal integer: an optional sign, then digits only.
std::optional<std::int64_t> decimal(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  // Checked by hand because from_chars takes a minus sign of its own and would read the rest of
  // "--5" as -5.
  for (std::size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
  // A number too large for 64 bits ends here as no value instead of wrapping.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

platform::ml::Model loadOnCpu(const std::filesystem::path& folder) {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  return platform::ml::Model::load(folder, configuration);
}

}  // namespace

FrameNetwork::FrameNetwork(const std::filesystem::path& folder) : model_(loadOnCpu(folder)) {
  const auto& description = model_.modelDescription();
  metadata_ = description.metadata.creatorDefined;
  const auto radius = metadata_.find("radius");
  const auto identifier = metadata_.find("identifier");
  std::optional<std::int64_t> value;
  if (radius != metadata_.end()) value = decimal(radius->second);
  // A radius of 0 is accepted; a missing, malformed or negative one is treated as a corrupt file,
  // as is an empty identifier.
  if (metadata_.empty() || !value || *value < 0 || identifier == metadata_.end() || identifier->second.empty()) {
    throw AnalysisError(AnalysisError::Kind::fileReadCorruptFile, "filler network: no radius or identifier", folder);
  }
  radius_ = *value;
  identifier_ = identifier->second;
  const auto rows = description.inputDescriptionsByName.find("rows");
  if (rows == description.inputDescriptionsByName.end() ||
      rows->second.type != platform::ml::FeatureType::multiArray ||
      rows->second.multiArrayConstraint.shape.size() != 3) {
    throw AnalysisError(AnalysisError::Kind::fileReadCorruptFile, "filler network: no rows input", folder);
  }
  // The input is laid out as 1 by width by frames, the same shape predict builds.
  inputWidth_ = rows->second.multiArrayConstraint.shape[1];
}

std::shared_ptr<FrameNetwork> FrameNetwork::loadBundled() {
  const auto path = EngineResources::locate(resourceName, "mlmodelc");
  if (!path) {
    throw AnalysisError(AnalysisError::Kind::fileNoSuchFile, "",
                        EngineResources::folder() / (std::string(resourceName) + ".mlmodelc"));
  }
  // Loads the model anew on each call; sharing one network is up to the caller, through the
  // returned pointer.
  return std::make_shared<FrameNetwork>(*path);
}

std::vector<float> FrameNetwork::predict(std::int64_t frames, const Fill& fill) const {
  if (frames < 1) return {};
  platform::ml::MultiArray input({1, inputWidth_, frames}, platform::ml::MultiArrayDataType::float32);
  const auto& strides = input.strides();
  precondition(strides.size() >= 3, "FrameNetwork.predict", "an input array with three strides");
  // The callback must place its values by the two strides, for the width and the frame axis, and
  // not assume a tightly packed array.
  fill(input.data<float>(), input.count(), strides[1], strides[2]);
  platform::ml::DictionaryFeatureProvider provider({{"rows", platform::ml::FeatureValue(input)}});
  platform::ml::DictionaryFeatureProvider output;
  {
    // Only the prediction itself is serialised; filling the input and copying the output can
    // overlap between threads.
    std::lock_guard guard(lock_);
    output = model_.prediction(provider);
  }
  const auto p = output.multiArray("p");
  if (!p || p->count() != frames) {
    throw AnalysisError(AnalysisError::Kind::coderValueNotFound, "filler network: no output", model_.folder());
  }
  // Direct reads must step by the last axis's stride. The slower branch passes a plain index to
  // value instead and converts each number to float.
  const std::int64_t stride = p->strides().empty() ? 1 : p->strides().back();
  std::vector<float> values(static_cast<std::size_t>(frames));
  if (p->dataType() == platform::ml::MultiArrayDataType::float32) {
    const float* data = p->data<float>();
    for (std::int64_t i = 0; i < frames; ++i) values[i] = data[i * stride];
  } else {
    for (std::int64_t i = 0; i < frames; ++i) values[i] = static_cast<float>(p->value(i));
  }
  return values;
}

// Four values per frame: covered by a word, covered by a short word, distance to the nearest word
// edge, and length of the longest covering word. "the" from 0.10 to 0.30 s covers frames 10 to 29,
// is short, and gives length 0.2; at frame 35 the edge at 30 is 5 away, giving 0.1.
std::vector<float> FrameNetwork::wordFeatures(std::int64_t frames, std::span<const Word> words) {
  const auto n = std::max<std::int64_t>(frames, 0);
  std::vector<float> features(static_cast<std::size_t>(4 * n), 0.0f);
  std::vector<std::int64_t> edges;
  for (const auto& word : words) {
    if (word.isFillerWord || !std::isfinite(word.start) || !std::isfinite(word.end) || !(word.start < word.end)) continue;
    // Saturate rather than overflow for times far outside any recording.
    const auto edge = [](double seconds) {
      const double frame = std::floor(100 * seconds + 0.5);
      // Converting a double outside the 64-bit range is undefined. The bound also leaves room for
      // the subtractions of frame numbers below.
      return static_cast<std::int64_t>(std::clamp(frame, -4e18, 4e18));
    };
    const std::int64_t a = edge(word.start);
    const std::int64_t b = edge(word.end);
    // Recorded before clipping, so a word outside the frames still counts for the distance. Filler
    // words were skipped above and add no edges.
    edges.push_back(a);
    edges.push_back(b);
    const std::int64_t from = std::max<std::int64_t>(a, 0);
    const std::int64_t to = std::min(b, n);
    if (from >= to) continue;
    const std::int64_t letters = letterCount(word.text);
    const double duration = word.end - word.start;
    const bool isShort = duration <= 0.25 || letters < 4;
    const float length = static_cast<float>(std::min(duration, 1.0));
    for (std::int64_t f = from; f < to; ++f) {
      float* row = features.data() + 4 * f;
      row[0] = 1;
      if (isShort) row[1] = 1;
      row[3] = std::max(row[3], length);
    }
  }
  std::sort(edges.begin(), edges.end());
  // Edges are sorted and f only rises, so this index never goes back and one sweep serves all
  // frames.
  std::size_t at = 0;  // first edge at or after f
  for (std::int64_t f = 0; f < n; ++f) {
    if (edges.empty()) {
      features[4 * f + 2] = 1;
      continue;
    }
    while (at < edges.size() && edges[at] < f) ++at;
    std::int64_t d = std::numeric_limits<std::int64_t>::max();
    if (at < edges.size()) d = edges[at] - f;
    if (at > 0) d = std::min(d, f - edges[at - 1]);
    features[4 * f + 2] = static_cast<float>(std::min<std::int64_t>(d, 50)) / 50.0f;
  }
  return features;
}

// Parameters share the members' names: inside the parentheses the name means the parameter,
// outside it the member.
HaloScoring::HaloScoring(std::int64_t width, std::int64_t radius, std::int64_t total, Score score)
    : width(width), radius(radius), total(total), score(std::move(score)) {}

// With radius 2 and total 10, a first feed of 6 rows scores frames 0 to 5 but writes only 0 to 3,
// as 4 and 5 lack later context. Rows 0 and 1 are then dropped. The last 4 rows make it score
// frames 2 to 9 and write 4 to 9.
void HaloScoring::feed(const float* rows, std::size_t count, std::span<float> out) {
  precondition(width != 0, "HaloScoring.feed", "a width above 0");
  const std::int64_t offered = static_cast<std::int64_t>(count) / width;
  // Rows beyond total are ignored, and so is an incomplete row at the end.
  const std::int64_t taken = std::min(total - received, offered);
  if (taken >= 1) {
    kept.insert(kept.end(), rows, rows + taken * width);
    received += taken;
  } else if (received < total) {
    return;
  }
  const std::int64_t end = received == total ? total : received - radius;
  if (next >= end) return;
  const std::int64_t lo = std::max<std::int64_t>(next - radius, 0);
  const std::int64_t hi = std::min(end + radius, received);
  // If this throws, next and the kept rows are unchanged, so those frames are still due at a later
  // call.
  const std::vector<float> values = score(kept.data() + (lo - keptStart) * width, lo, hi - lo);
  precondition(static_cast<std::int64_t>(values.size()) >= hi - lo, "HaloScoring.feed", "one score per frame");
  // The output is indexed by frame number in the whole recording, the scores by distance from lo.
  for (std::int64_t j = next; j < end; ++j) out[static_cast<std::size_t>(j)] = values[static_cast<std::size_t>(j - lo)];
  next = end;
  // Keeps the radius frames before next, which the following call needs as context. The first kept
  // row must always belong to frame keptStart, so both change together.
  const std::int64_t start = std::max<std::int64_t>(end - radius, 0);
  if (start > keptStart) {
    kept.erase(kept.begin(), kept.begin() + (start - keptStart) * width);
    keptStart = start;
  }
}

}  // namespace tirlow
