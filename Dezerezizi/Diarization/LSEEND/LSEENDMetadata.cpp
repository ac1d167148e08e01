/*
 * Turns a model's JSON configuration into a record of sizes and checks them. decode renames the
 * keys and fromJson reads the fields, but neither looks at ranges; validate does, and has to run
 * before sizes are derived, since headDim() divides by nHeads. The limit helpers work without
 * overflowing, even on extents near the top of 64 bits, and report the first bad value by
 * throwing.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDMetadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"

namespace dezerezizi {

namespace {

[[noreturn]] void unsupported(std::string_view key, const std::string& value) {
  throw LSEENDError::initializationFailed("Unsupported LS-EEND metadata: " + std::string(key) + " = " + value);
}

void atLeast(std::string_view key, std::int64_t value, std::int64_t least) {
  if (value < least) unsupported(key, std::to_string(value));
}

void atMost(std::string_view key, std::int64_t value, std::int64_t most) {
  if (value > most) unsupported(key, std::to_string(value));
}

// The product of the extents, or none past maxArrayElements.
bool withinLimit(std::initializer_list<std::int64_t> extents, std::int64_t& product) {
  product = 1;
  for (const std::int64_t e : extents) {
    // Zeros are looked for before sizes are judged: {2^40, 0} is an empty array and passes,
    // although its first extent alone is past the limit. This also keeps the division below from
    // meeting a zero divisor.
    if (e == 0) {
      product = 0;
      return true;
    }
  }
  for (const std::int64_t e : extents) {
    // Divides instead of multiplying first, so the product cannot overflow. With a limit of 2^28
    // and a product of 2^20, an extent of 2^8 still fits exactly, while 2^9 leaves room for only
    // 2^19 and is refused.
    if (e > LSEENDMetadata::maxArrayElements || product > LSEENDMetadata::maxArrayElements / e) {
      product = -1;
      return false;
    }
    product *= e;
  }
  return true;
}

// The exact decimal product of non-negative extents, digit by digit.
std::string productText(std::initializer_list<std::int64_t> extents) {
  // Schoolbook multiplication, needed because a refused product may not fit 64 bits. For {12, 34}
  // the digits become 2, 1 and then the column sums 8, 10, 3, which carry to 8, 0, 4 and are read
  // backwards as "408".
  std::vector<int> product{1};  // least significant first
  for (const std::int64_t e : extents) {
    std::vector<int> factor;
    for (std::uint64_t v = static_cast<std::uint64_t>(e); v > 0; v /= 10) factor.push_back(static_cast<int>(v % 10));
    // A product has at most as many digits as both factors together; the extra place gives the
    // last carry somewhere to go. Unused high places stay zero and are trimmed once at the end.
    std::vector<int> next(product.size() + factor.size() + 1, 0);
    for (std::size_t i = 0; i < product.size(); ++i)
      for (std::size_t j = 0; j < factor.size(); ++j) next[i + j] += product[i] * factor[j];
    for (std::size_t i = 0; i + 1 < next.size(); ++i) {
      next[i + 1] += next[i] / 10;
      next[i] %= 10;
    }
    product = std::move(next);
  }
  while (product.size() > 1 && product.back() == 0) product.pop_back();
  std::string out;
  for (auto it = product.rbegin(); it != product.rend(); ++it) out += static_cast<char>('0' + *it);
  return out;
}

// The exact product is worked out only for the error text, giving a key and value such as "probs
// elements = 536870912".
void arrayLimit(std::string_view name, std::initializer_list<std::int64_t> extents) {
  std::int64_t product = 0;
  if (!withinLimit(extents, product)) unsupported(std::string(name) + " elements", productText(extents));
}

}  // namespace

std::int64_t LSEENDMetadata::nFFT() const {
  // A window of 400 gives 512, and 512 stays 512. The second condition ends the doubling at 2^62,
  // so a huge unvalidated winLength can neither overflow n nor loop forever.
  std::int64_t n = 1;
  while (n < winLength && n <= (std::int64_t{1} << 61)) n *= 2;
  return n;
}

// The order matters: lower bounds come first because the later products expect non-negative
// extents and headDim() a non-zero nHeads, then the array sizes, then the tighter family bounds.
// Only the first failure is reported.
void LSEENDMetadata::validate() const {
  atLeast("chunkSize", chunkSize, 1);
  // Refuses the infinities and NaN that decode lets through as strings, as well as zero and
  // negative durations.
  if (!std::isfinite(frameDurationSeconds) || !(frameDurationSeconds > 0))
    unsupported("frameDurationSeconds", platform::json::shortestText(frameDurationSeconds));
  atLeast("maxSpeakers", maxSpeakers, 1);
  atLeast("sampleRate", sampleRate, 1);
  atLeast("maxNspks", maxNspks, 1);
  atLeast("hopLength", hopLength, 1);
  atLeast("winLength", winLength, 1);
  atLeast("nMels", nMels, 1);
  atLeast("contextSize", contextSize, 0);
  atLeast("subsampling", subsampling, 1);
  atLeast("convDelay", convDelay, 0);
  atLeast("nUnits", nUnits, 0);
  atLeast("nHeads", nHeads, 1);
  atLeast("encNLayers", encNLayers, 0);
  atLeast("decNLayers", decNLayers, 0);
  atLeast("convKernelSize", convKernelSize, 0);
  // With a subsampling of 10, a context of 9 passes and 8 is refused.
  if (contextSize < subsampling - 1) unsupported("contextSize", std::to_string(contextSize));
  // Sizes the stream and the arrays are built from; each stays far inside
  // 64 bits once it is below the element limit.
  arrayLimit("winLength", {winLength});
  arrayLimit("audio chunk", {chunkSize, subsampling, hopLength});
  // Below the audio chunk's limit, (chunkSize - 1) * subsampling + 1 is too;
  // a larger context already breaks the features' limit.
  const std::int64_t frames = (chunkSize - 1) * subsampling + 1 + 2 * std::min(contextSize, maxArrayElements);
  // The frame count equals inputMelFrames() for any context within the limit: chunkSize 10,
  // subsampling 10 and contextSize 9 give 91 + 18 = 109. Clamping the context keeps its doubling
  // from overflowing; a clamped one still yields over 2^29 frames and is refused, with the clamped
  // figure in the message.
  arrayLimit("features", {frames, nMels});
  // A convDelay clamped to the limit still fails here, because chunkSize is at least 1.
  arrayLimit("valid_mask", {chunkSize + std::min(convDelay, maxArrayElements)});
  arrayLimit("probs", {chunkSize, maxSpeakers});
  // Integer division: 256 units on 4 heads give 64. Fewer units than heads give 0, which makes the
  // key-value arrays empty and lets them pass. Extents of 1 in the real shapes are left out of
  // these products, as they do not change the count.
  const std::int64_t h = headDim();
  arrayLimit("enc_kv", {encNLayers, nHeads, h, h});
  arrayLimit("enc_scale", {encNLayers});
  arrayLimit("enc_conv_cache", {encNLayers, convKernelSize, nUnits});
  arrayLimit("cnn_window", {nUnits, 2 * std::min(convDelay, maxArrayElements)});
  arrayLimit("dec_kv", {decNLayers, maxNspks, nHeads, h, h});
  arrayLimit("dec_scale", {decNLayers});
  // What a diarization model of this family can have: the arrays alone
  // would let a sample rate of 10^12 through, and the first audio would
  // then ask for a resampled buffer of hundreds of gigabytes.
  atMost("sampleRate", sampleRate, maxSampleRate);
  atMost("maxSpeakers", maxSpeakers, maxSpeakerCount);
  atMost("maxNspks", maxNspks, maxSpeakerCount);
  // A window or hop longer than a second of audio is no speech frame.
  atMost("winLength", winLength, sampleRate);
  // sampleRate is already capped at this point, so window and hop are at most 192000 and nFFT() at
  // most 262144.
  atMost("hopLength", hopLength, sampleRate);
  atMost("nMels", nMels, maxMelBands);
  atMost("subsampling", subsampling, maxSubsampling);
  atMost("encNLayers", encNLayers, maxLayers);
  atMost("decNLayers", decNLayers, maxLayers);
  if (!(frameDurationSeconds <= maxFrameDurationSeconds))
    unsupported("frameDurationSeconds", platform::json::shortestText(frameDurationSeconds));
}

std::string camelCaseFromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  // An empty key or one made only of underscores has no core to convert.
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view core = key.substr(first, last - first + 1);
  // Returned early because the loop below lowers letters: "chunkSize" would otherwise turn into
  // "chunksize" and no longer match its field. A key that mixes both styles does get lowered, so
  // "enc_NLayers" becomes "encNlayers".
  if (core.find('_') == std::string_view::npos) return std::string(key);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < core.size()) {
    const auto end = core.find('_', at);
    const auto piece = core.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Doubled underscores leave an empty piece, which is dropped: "a__b" gives "aB".
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  std::string out(key.substr(0, first));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    for (std::size_t c = 0; c < pieces[i].size(); ++c) {
      // toupper and tolower are undefined for negative values, which a plain char can hold for
      // non-ASCII bytes.
      const auto ch = static_cast<unsigned char>(pieces[i][c]);
      out += static_cast<char>(i > 0 && c == 0 ? std::toupper(ch) : std::tolower(ch));
    }
  }
  out += key.substr(last + 1);
  return out;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view jsonText) {
  const platform::json::Value parsed = platform::json::parse(jsonText);
  platform::json::Value converted = parsed;
  if (parsed.is_object()) {
    converted = platform::json::Value::object();
    // Only top-level keys are renamed. If both spellings of a field are present they land on one
    // entry, and the one visited last wins.
    for (const auto& [key, value] : parsed.items()) converted[camelCaseFromSnakeCase(key)] = value;
  }
  return platform::json::decode<LSEENDMetadata>(converted, {.nonFiniteAsStrings = true});
}

// These names must match the ones fromJson requires, or a written record could not be read back.
platform::json::Value LSEENDMetadata::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("chunkSize", chunkSize)
      .field("frameDurationSeconds", frameDurationSeconds)
      .field("maxSpeakers", maxSpeakers)
      .field("sampleRate", sampleRate)
      .field("maxNspks", maxNspks)
      .field("hopLength", hopLength)
      .field("winLength", winLength)
      .field("nMels", nMels)
      .field("contextSize", contextSize)
      .field("subsampling", subsampling)
      .field("convDelay", convDelay)
      .field("nUnits", nUnits)
      .field("nHeads", nHeads)
      .field("encNLayers", encNLayers)
      .field("decNLayers", decNLayers)
      .field("convKernelSize", convKernelSize)
      .done();
}

// Each field is required, so none of the zero defaults survives a successful return. Only
// camel-case names are known here; snake-case input has to come through decode.
LSEENDMetadata LSEENDMetadata::fromJson(const platform::json::Decoder& decoder) {
  LSEENDMetadata m;
  m.chunkSize = decoder.required<std::int64_t>("chunkSize");
  m.frameDurationSeconds = decoder.required<float>("frameDurationSeconds");
  m.maxSpeakers = decoder.required<std::int64_t>("maxSpeakers");
  m.sampleRate = decoder.required<std::int64_t>("sampleRate");
  m.maxNspks = decoder.required<std::int64_t>("maxNspks");
  m.hopLength = decoder.required<std::int64_t>("hopLength");
  m.winLength = decoder.required<std::int64_t>("winLength");
  m.nMels = decoder.required<std::int64_t>("nMels");
  m.contextSize = decoder.required<std::int64_t>("contextSize");
  m.subsampling = decoder.required<std::int64_t>("subsampling");
  m.convDelay = decoder.required<std::int64_t>("convDelay");
  m.nUnits = decoder.required<std::int64_t>("nUnits");
  m.nHeads = decoder.required<std::int64_t>("nHeads");
  m.encNLayers = decoder.required<std::int64_t>("encNLayers");
  m.decNLayers = decoder.required<std::int64_t>("decNLayers");
  m.convKernelSize = decoder.required<std::int64_t>("convKernelSize");
  return m;
}

}  // namespace dezerezizi
