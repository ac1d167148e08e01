/*
 * Runs one model once per frame and a second one three times, with sampling on plain floats
 * between the passes. drawDepthNoise makes the order and noise that decode takes, and record keeps
 * counts in the layout decode expects; decode updates neither, so its caller owns both. Logits,
 * noise, counts and table rows share one flat index, codebook times vocab plus code. The decoder
 * reuses its bound arrays and scratch, so two decode calls on one instance must not overlap.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/onnxrt/Core/DataType.h"

using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace dezerezizi {

namespace depth = LFM3AudioDepth;

namespace {

constexpr float depthMinusInfinity = -std::numeric_limits<float>::infinity();

bool depthHalves(const MultiArray& array, std::int64_t count) {
  return array.dataType() == MultiArrayDataType::float16 && array.isContiguous() && array.count() == count;
}

// -ln(-ln(u)) in place.
void depthGumbel(float* values, std::size_t count) {
  // Two passes apply one logarithm each: u = 0.5 becomes 0.693, then 0.367.
  for (std::size_t i = 0; i < count; ++i) values[i] = -std::log(values[i]);
  for (std::size_t i = 0; i < count; ++i) values[i] = -std::log(values[i]);
}

}  // namespace

LFM3AudioHalfTable LFM3AudioHalfTable::of(std::shared_ptr<const platform::MappedFile> file) {
  const auto bytes = file->bytes();
  // An odd trailing byte is dropped by the division. The span points into the mapping, so the file
  // pointer must stay as owner for as long as the values are read.
  return {{reinterpret_cast<const std::uint16_t*>(bytes.data()), bytes.size() / sizeof(std::uint16_t)},
          std::move(file)};
}

LFM3AudioHalfTable LFM3AudioHalfTable::of(std::vector<std::uint16_t> values) {
  auto owned = std::make_shared<const std::vector<std::uint16_t>>(std::move(values));
  return {{owned->data(), owned->size()}, owned};
}

std::uint64_t lfm3SplitMix64(std::uint64_t& state) noexcept {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

LFM3AudioDepthDraw drawDepthNoise(std::uint64_t& rng, std::vector<float>& uniforms) {
  LFM3AudioDepthDraw draw;
  for (std::int32_t i = 0; i < depth::codebooks; ++i) draw.order[static_cast<std::size_t>(i)] = i;
  // Fisher-Yates from the top: position i swaps with some j in 0 ... i, so the order stays a
  // permutation, as decode demands.
  for (std::uint64_t i = depth::codebooks - 1; i >= 1; --i) {
    const std::uint64_t j = lfm3SplitMix64(rng) % (i + 1);
    if (j != i) std::swap(draw.order[i], draw.order[j]);
  }
  if (uniforms.size() != static_cast<std::size_t>(depth::flatSize)) {
    uniforms.resize(static_cast<std::size_t>(depth::flatSize));
  }
  constexpr float scale = 1.0f / 16777216.0f;  // 2^-24
  // One draw fills two entries, from bits 40 to 63 and bits 16 to 39; flatSize is even, so i + 1
  // stays in range. The added half turns a zero draw into 2^-25, which avoids ln(0).
  for (std::size_t i = 0; i < uniforms.size(); i += 2) {
    const std::uint64_t x = lfm3SplitMix64(rng);
    uniforms[i] = (static_cast<float>(x >> 40) + 0.5f) * scale;
    uniforms[i + 1] = (static_cast<float>((x >> 16) & 0xFFFFFFu) + 0.5f) * scale;
  }
  depthGumbel(uniforms.data(), uniforms.size());
  draw.noise.resize(uniforms.size());
  platform::onnxrt::floatsToHalves(uniforms.data(), draw.noise.data(), static_cast<std::int64_t>(uniforms.size()));
  return draw;
}

// For {3, 9, 5} and k = 2, partitioning around 9 gives {9, 3, 5}, then around 3 gives {9, 5, 3},
// and index 1 holds 5. The buffer is left reordered, so sample passes a copy of its row.
float kthLargest(float* values, std::int64_t count, std::int64_t k) {
  if (count < 1) return depthMinusInfinity;
  // A NaN would break the partition's bounds.
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::isnan(values[i])) values[i] = depthMinusInfinity;
  }
  const std::int64_t target = std::clamp<std::int64_t>(k, 1, count) - 1;
  std::int64_t lo = 0, hi = count - 1;
  while (lo < hi) {
    const float pivot = values[lo + (hi - lo) / 2];
    std::int64_t i = lo, j = hi;
    while (i <= j) {
      while (values[i] > pivot) ++i;
      while (values[j] < pivot) --j;
      if (i <= j) {
        std::swap(values[i], values[j]);
        ++i;
        --j;
      }
    }
    // Now lo ... j holds values at or above the pivot and i ... hi values at or below it; an index
    // strictly between them holds the pivot itself, so the search can stop.
    if (target <= j) {
      hi = j;
    } else if (target >= i) {
      lo = i;
    } else {
      break;
    }
  }
  return values[target];
}

void LFM3AudioPresenceHistory::record(const LFM3AudioFrame& frame) {
  // Without a window nothing is counted, and the modulo below never sees zero.
  if (window < 1) return;
  if (counts.size() != static_cast<std::size_t>(depth::flatSize)) counts.assign(depth::flatSize, 0);
  auto add = [this](const LFM3AudioFrame& f, std::int32_t delta) {
    for (std::int64_t k = 0; k < depth::codebooks; ++k) {
      const std::int32_t code = f[static_cast<std::size_t>(k)];
      // Codes outside the vocabulary would land in another codebook's counts.
      if (code < 0 || code >= depth::vocab) continue;
      counts[static_cast<std::size_t>(k * depth::vocab + code)] += delta;
    }
  };
  // Once full, head marks the oldest frame, whose counts must go before it is overwritten. With a
  // window of 2, a third frame replaces the first and head becomes 1.
  if (static_cast<std::int64_t>(ring.size()) >= window) {
    add(ring[static_cast<std::size_t>(head)], -1);
    ring[static_cast<std::size_t>(head)] = frame;
    head = (head + 1) % window;
  } else {
    ring.push_back(frame);
  }
  add(frame, 1);
}

std::vector<std::uint16_t> presenceMask(std::span<const std::int32_t> counts) {
  const std::uint16_t one = platform::onnxrt::floatToHalf(1.0f);
  std::vector<std::uint16_t> mask(counts.size(), 0);
  for (std::size_t i = 0; i < counts.size(); ++i) mask[i] = counts[i] >= 1 ? one : std::uint16_t{0};
  return mask;
}

std::vector<std::uint16_t> LFM3AudioCodebookEmbedding::embed(const LFM3AudioFrame& frame) const {
  constexpr std::int64_t width = depth::hiddenSize;
  std::vector<float> sum(static_cast<std::size_t>(width), 0.0f), row(static_cast<std::size_t>(width));
  for (std::int64_t k = 0; k < depth::codebooks; ++k) {
    const std::int32_t code = frame[static_cast<std::size_t>(k)];
    const std::int64_t index = k * depth::vocab + code;
    // The end-of-audio code 2016 passes, since it has a row of its own. The size test covers the
    // whole row, so the read below stays inside the table.
    if (code < 0 || code >= depth::vocab || static_cast<std::int64_t>(table.values.size()) < (index + 1) * width) {
      throw LFM3AudioError::processingFailed("codebook embedding of code " + std::to_string(code));
    }
    platform::onnxrt::halvesToFloats(table.values.data() + index * width, row.data(), width);
    for (std::int64_t i = 0; i < width; ++i) sum[static_cast<std::size_t>(i)] += row[static_cast<std::size_t>(i)];
  }
  std::vector<std::uint16_t> out(static_cast<std::size_t>(width));
  platform::onnxrt::floatsToHalves(sum.data(), out.data(), width);
  return out;
}

// Initialisers run in member order, so the arrays must stay declared after the model and before
// the provider built on them.
LFM3AudioDepthDecoder::Bound::Bound(Model m)
    : model(std::move(m)),
      inputs(LFM3AudioArrays::zeroInputs(model.modelDescription())),
      outputs(LFM3AudioArrays::zeroOutputBackings(model.modelDescription())),
      provider(inputs) {
  // decode reads results only from these arrays, so each output has to be registered as a backing
  // under its own name.
  for (const auto& [name, array] : outputs) options.outputBackings.emplace(name, array);
}

LFM3AudioDepthDecoder::LFM3AudioDepthDecoder(Model depthIn, Model depthPass, LFM3AudioHalfTable tables,
                                             LFM3AudioSpeechSampling sampling)
    : in_(std::move(depthIn)),
      pass_(std::move(depthPass)),
      hidden_(LFM3AudioArrays::require(in_.inputs, "h")),
      depthInput_(LFM3AudioArrays::require(in_.outputs, "din")),
      slots_(LFM3AudioArrays::require(pass_.inputs, "slots")),
      logits_(LFM3AudioArrays::require(pass_.outputs, "logits")),
      tables_(std::move(tables)),
      sampling_(sampling),
      row_(static_cast<std::size_t>(depth::vocab)),
      selection_(static_cast<std::size_t>(depth::vocab)),
      depthFloats_(static_cast<std::size_t>(depth::codebooks * depth::slotWidth)),
      slotFloats_(static_cast<std::size_t>(depth::slotWidth)) {
  // decode indexes these arrays by hand without further checks, so a model with other sizes or
  // element types must be turned away here.
  if (!depthHalves(hidden_, depth::hiddenSize) || !depthHalves(depthInput_, depth::codebooks * depth::slotWidth) ||
      !depthHalves(slots_, depthInput_.count()) || !depthHalves(logits_, depth::flatSize)) {
    throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
  }
  if (static_cast<std::int64_t>(tables_.values.size()) != depth::tableRows * depth::slotWidth) {
    throw LFM3AudioError::invalidModel("unexpected depth decoder shapes");
  }
}

// Adding Gumbel noise to the scaled logits and taking the maximum draws from their softmax, so no
// probabilities are computed. Temperature 0 takes the plain maximum and ignores noise and top-k,
// yet still applies the penalty.
std::int32_t LFM3AudioDepthDecoder::sample(const std::uint16_t* logits, const std::uint16_t* noise,
                                           const std::int32_t* counts, const LFM3AudioSpeechSampling& sampling,
                                           float* row, float* selection) {
  const bool greedy = sampling.temperature == 0.0f;
  const float s = greedy ? 1.0f : 1.0f / sampling.temperature;
  const bool penalised = sampling.penalty != 1.0f;
  platform::onnxrt::halvesToFloats(logits, row, depth::vocab);
  for (std::int64_t j = 0; j < depth::vocab; ++j) {
    float v = row[j];
    // A penalty above 1 lowers the score whatever its sign: with 1.1, a 2.2 is divided to 2.0 and
    // a -2.0 multiplied to -2.2.
    if (penalised && counts[j] >= 1) v = (v >= 0.0f || std::isnan(v)) ? v / sampling.penalty : v * sampling.penalty;
    row[j] = s * v;
  }
  std::int32_t code = 0;
  float best = depthMinusInfinity;
  if (greedy) {
    for (std::int64_t j = 0; j < depth::vocab; ++j) {
      // The strict comparison keeps the lowest code on a tie, passes over NaN, and leaves code 0
      // if nothing exceeds -inf.
      if (row[j] > best) {
        best = row[j];
        code = static_cast<std::int32_t>(j);
      }
    }
    return code;
  }
  float threshold = depthMinusInfinity;
  if (sampling.topK >= 1 && sampling.topK <= depth::vocab - 1) {
    for (std::int64_t j = 0; j < depth::vocab; ++j) selection[j] = std::isnan(row[j]) ? depthMinusInfinity : row[j];
    threshold = kthLargest(selection, depth::vocab, sampling.topK);
  }
  // The selection is free again: it takes the widened noise in one pass.
  platform::onnxrt::halvesToFloats(noise, selection, depth::vocab);
  for (std::int64_t j = 0; j < depth::vocab; ++j) {
    // Negated so that NaN is skipped as well. Values equal to the threshold stay, so ties can let
    // more than topK codes through.
    if (!(row[j] >= threshold)) continue;
    const float c = row[j] + selection[j];
    if (c > best) {
      best = c;
      code = static_cast<std::int32_t>(j);
    }
  }
  return code;
}

LFM3AudioFrame LFM3AudioDepthDecoder::decode(std::span<const std::uint16_t> hidden,
                                             const std::array<std::int32_t, depth::codebooks>& order,
                                             std::span<const std::uint16_t> noise,
                                             std::span<const std::int32_t> counts) {
  if (static_cast<std::int64_t>(hidden.size()) != depth::hiddenSize) {
    throw LFM3AudioError::processingFailed("depth decoder hidden size " + std::to_string(hidden.size()));
  }
  if (static_cast<std::int64_t>(noise.size()) != depth::flatSize ||
      static_cast<std::int64_t>(counts.size()) != depth::flatSize) {
    throw LFM3AudioError::processingFailed("depth decoder noise or counts size");
  }
  // A repeated codebook would leave another one undecided, and its code would go out as the
  // initial 0.
  std::array<bool, depth::codebooks> seen{};
  for (const std::int32_t k : order) {
    if (k < 0 || k >= depth::codebooks || seen[static_cast<std::size_t>(k)]) {
      throw LFM3AudioError::processingFailed("depth decoder order is not a permutation");
    }
    seen[static_cast<std::size_t>(k)] = true;
  }
  std::copy(hidden.begin(), hidden.end(), hidden_.data<std::uint16_t>());
  // Runs once per frame; its result is widened once and serves as the unchanged base of all three
  // passes.
  in_.model.prediction(in_.provider, in_.options);
  platform::onnxrt::halvesToFloats(depthInput_.data<std::uint16_t>(), depthFloats_.data(),
                                   static_cast<std::int64_t>(depthFloats_.size()));

  LFM3AudioFrame codes{};
  std::array<bool, depth::codebooks> decided{};
  std::uint16_t* slots = slots_.data<std::uint16_t>();
  const std::uint16_t* logits = logits_.data<std::uint16_t>();
  for (int r = 0; r < 3; ++r) {
    // Slots are rebuilt from the base each time, so earlier sums do not pile up. The passes see 0,
    // 4 and 8 decided codes; the four codes of one pass do not see each other.
    for (std::int64_t k = 0; k < depth::codebooks; ++k) {
      const std::size_t kk = static_cast<std::size_t>(k);
      // Codebook 2 with code 7 reads row 2 x 2017 + 7 = 4041; an undecided slot reads the last
      // row, 24204.
      const std::int64_t tableRow = decided[kk] ? k * depth::vocab + codes[kk] : depth::flatSize;
      platform::onnxrt::halvesToFloats(tables_.values.data() + tableRow * depth::slotWidth, slotFloats_.data(),
                                       depth::slotWidth);
      const float* base = depthFloats_.data() + k * depth::slotWidth;
      for (std::int64_t i = 0; i < depth::slotWidth; ++i) slotFloats_[static_cast<std::size_t>(i)] += base[i];
      platform::onnxrt::floatsToHalves(slotFloats_.data(), slots + k * depth::slotWidth, depth::slotWidth);
    }
    pass_.model.prediction(pass_.provider, pass_.options);
    for (int i = 0; i < 4; ++i) {
      // 4 * r + i runs through 0 ... 11, so each codebook is sampled once, from the logits of its
      // own pass.
      const std::int32_t k = order[static_cast<std::size_t>(4 * r + i)];
      const std::int64_t at = k * depth::vocab;
      codes[static_cast<std::size_t>(k)] =
          sample(logits + at, noise.data() + at, counts.data() + at, sampling_, row_.data(), selection_.data());
      decided[static_cast<std::size_t>(k)] = true;
    }
  }
  return codes;
}

}  // namespace dezerezizi
