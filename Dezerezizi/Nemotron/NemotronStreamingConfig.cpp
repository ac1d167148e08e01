/*
 * Reads a model folder's metadata.json into one of two config structs and checks the result. Both
 * fromMetadata functions go through MetadataReader, whose lookups treat a missing key and a
 * wrongly typed one alike, so that the field takes its default. Reading accepts negative or huge
 * numbers; validate is a separate call the caller must make before using the sizes. Both validate
 * methods share validateCommon, which throws at the first bad key. promptId works on the finished
 * multilingual config and turns a language code into a prompt id.
 */
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"

#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

using platform::json::Decoder;
using platform::json::Value;

// A JSON number with a whole value inside 64 bits.
std::optional<std::int64_t> wholeNumber(const Value& value) {
  // Unsigned values are kept out here so that they go through the range check below; one above
  // 2^63 - 1 would otherwise come out negative.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    // 112.0 counts as 112, while 112.5 gives nothing. The lower bound is inclusive because -2^63
    // is an exact double. The range test has to come before the cast, since casting a double
    // outside the range is undefined.
    const double d = value.get<double>();
    // 2^63 is the first double past the range.
    if (!std::isfinite(d) || d != std::floor(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

class MetadataReader {
 public:
  // Reading and parsing happen in the initialiser list, so their errors leave the constructor
  // before the check for an object at the top level.
  MetadataReader(const std::filesystem::path& file, std::string_view invalidMessage)
      : document_(platform::json::parse(platform::files::readWholeFile(file))) {
    if (!document_.is_object()) throw ASRError::processingFailed(std::string(invalidMessage));
  }

  std::optional<std::int64_t> integer(std::string_view key) const {
    const Value* v = find(key);
    return v ? wholeNumber(*v) : std::nullopt;
  }
  std::int64_t integer(std::string_view key, std::int64_t fallback) const { return integer(key).value_or(fallback); }

  // All elements integers, or none (the default as a whole).
  std::optional<std::vector<std::int64_t>> integers(std::string_view key) const {
    // An empty array yields an empty vector, not nullopt. The caller's value_or then keeps it, and
    // an empty cache shape is refused later by validateCommon.
    const Value* v = find(key);
    if (!v) return std::nullopt;
    const Decoder decoder(*v);
    // The decoder can hand out a number array as doubles. Each one is wrapped as a Value again so
    // that the same whole-number rule applies on both paths.
    if (auto packed = decoder.packedNumbers()) {
      std::vector<std::int64_t> out;
      for (const double d : *packed) {
        const auto n = wholeNumber(Value(d));
        if (!n) return std::nullopt;
        out.push_back(*n);
      }
      return out;
    }
    if (!v->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const Value& element : *v) {
      const auto n = wholeNumber(element);
      // One bad element drops the whole list: [1, 24, 70.5, 1024] gives the complete default
      // shape, never a mix of file and default extents.
      if (!n) return std::nullopt;
      out.push_back(*n);
    }
    return out;
  }

  // All or nothing, like the arrays: one entry that is not a whole number discards the object. An
  // empty object stays an empty map, which promptId handles on its own.
  std::optional<std::map<std::string, std::int64_t>> integerObject(std::string_view key) const {
    const Value* v = find(key);
    if (!v || !v->is_object()) return std::nullopt;
    std::map<std::string, std::int64_t> out;
    for (const auto& [name, element] : v->items()) {
      const auto n = wholeNumber(element);
      if (!n) return std::nullopt;
      out.emplace(name, *n);
    }
    return out;
  }

 private:
  // The pointer leads into document_, so it is good only while the reader lives.
  const Value* find(std::string_view key) const {
    const auto found = document_.find(std::string(key));
    return found == document_.end() ? nullptr : &*found;
  }
  Value document_;
};

[[noreturn]] void refuse(std::string_view key, const std::string& why) {
  throw ASRError::processingFailed("metadata.json \"" + std::string(key) + "\" " + why);
}

bool fitsInt32Bits(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// A template because the two config structs share field names but no base type. The lower bounds
// must run first: later checks divide by melFeatures and decoderHidden, and a zero there would be
// a division by zero.
template <class Config>
void validateCommon(const Config& c) {
  const auto atLeastOne = [](std::string_view key, std::int64_t v) {
    if (v < 1) refuse(key, "must be at least 1, not " + std::to_string(v));
  };
  atLeastOne("sample_rate", c.sampleRate);
  atLeastOne("mel_features", c.melFeatures);
  atLeastOne("chunk_mel_frames", c.chunkMelFrames);
  atLeastOne("chunk_ms", c.chunkMs);
  atLeastOne("total_mel_frames", c.totalMelFrames);
  atLeastOne("vocab_size", c.vocabSize);
  atLeastOne("encoder_dim", c.encoderDim);
  atLeastOne("decoder_hidden", c.decoderHidden);
  atLeastOne("decoder_layers", c.decoderLayers);
  if (c.preEncodeCache < 0 || c.preEncodeCache > c.totalMelFrames)
    refuse("pre_encode_cache",
           "must lie in 0 ... " + std::to_string(c.totalMelFrames) + ", not " + std::to_string(c.preEncodeCache));
  // Samples of a chunk, and the mel input, must be countable.
  constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
  // Dividing the limit avoids forming a product that could overflow. 2147483647 / 160 is 13421772,
  // so 13421773 frames are refused here.
  if (c.chunkMelFrames > limit / 160) refuse("chunk_mel_frames", "is too large: " + std::to_string(c.chunkMelFrames));
  if (c.totalMelFrames > limit / c.melFeatures)
    refuse("total_mel_frames", "is too large for " + std::to_string(c.melFeatures) + " mel features");
  // The blank is not compared with vocab_size, because the defaults place it exactly there: 1024
  // for 1024, 13087 for 13087.
  if (!fitsInt32Bits(c.blankIdx) || c.blankIdx < 0)
    refuse("blank_idx", "must fit 32 bits, not " + std::to_string(c.blankIdx));
  if (c.decoderLayers > limit / c.decoderHidden) refuse("decoder_hidden", "is too large");
  // The running product is tested before each multiplication, so it never passes the limit. {1,
  // 24, 70, 1024} goes 1, 24, 1680, 1720320.
  const auto shape = [](std::string_view key, const std::vector<std::int64_t>& s) {
    if (s.empty()) refuse(key, "is empty");
    std::int64_t count = 1;
    for (const std::int64_t extent : s) {
      if (extent < 1) refuse(key, "has an extent below 1");
      if (count > limit / extent) refuse(key, "is too large");
      count *= extent;
    }
  };
  shape("cache_channel_shape", c.cacheChannelShape);
  shape("cache_time_shape", c.cacheTimeShape);
  // What a streaming recogniser of this family can have: values past these
  // pass the checks above and then ask for buffers no machine holds.
  const auto atMost = [](std::string_view key, std::int64_t v, std::int64_t most) {
    if (v > most) refuse(key, "must be at most " + std::to_string(most) + ", not " + std::to_string(v));
  };
  atMost("sample_rate", c.sampleRate, 192000);
  atMost("mel_features", c.melFeatures, 1024);
  atMost("chunk_ms", c.chunkMs, 60000);
  atMost("chunk_mel_frames", c.chunkMelFrames, 6000);
  // The total may exceed the largest chunk by up to 1024 frames, which leaves room for cached
  // frames in front of it.
  atMost("total_mel_frames", c.totalMelFrames, 6000 + 1024);
  atMost("vocab_size", c.vocabSize, std::int64_t{1} << 20);
  atMost("encoder_dim", c.encoderDim, std::int64_t{1} << 16);
  atMost("decoder_hidden", c.decoderHidden, std::int64_t{1} << 16);
  atMost("decoder_layers", c.decoderLayers, 256);
  // Narrows the bound from shape() to 268435456 elements. It must run after shape(), which is what
  // keeps this unchecked product from overflowing.
  const auto elements = [&](std::string_view key, const std::vector<std::int64_t>& s) {
    std::int64_t count = 1;
    for (const std::int64_t extent : s) count *= extent;  // below 2^31 after shape()
    atMost(key, count, std::int64_t{1} << 28);
  };
  elements("cache_channel_shape", c.cacheChannelShape);
  elements("cache_time_shape", c.cacheTimeShape);
}

}  // namespace

// Each key is read on its own and nothing is derived: a file that gives only chunk_mel_frames as
// 224 still gets chunk_ms 1120 and total_mel_frames 121. Ranges are left to validate.
NemotronStreamingConfig NemotronStreamingConfig::fromMetadata(const std::filesystem::path& metadataURL) {
  const MetadataReader r(metadataURL, "Invalid metadata.json format");
  NemotronStreamingConfig c;
  c.sampleRate = r.integer("sample_rate", 16000);
  c.melFeatures = r.integer("mel_features", 128);
  c.chunkMelFrames = r.integer("chunk_mel_frames", 112);
  c.chunkMs = r.integer("chunk_ms", 1120);
  c.preEncodeCache = r.integer("pre_encode_cache", 9);
  c.totalMelFrames = r.integer("total_mel_frames", 121);
  c.vocabSize = r.integer("vocab_size", 1024);
  c.blankIdx = r.integer("blank_idx", 1024);
  c.encoderDim = r.integer("encoder_dim", 1024);
  c.decoderHidden = r.integer("decoder_hidden", 640);
  c.decoderLayers = r.integer("decoder_layers", 2);
  c.cacheChannelShape = r.integers("cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 70, 1024});
  c.cacheTimeShape = r.integers("cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
  return c;
}

void NemotronStreamingConfig::validate() const { validateCommon(*this); }

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromMetadata(
    const std::filesystem::path& metadataURL) {
  const MetadataReader r(metadataURL, "Invalid multilingual metadata.json format");
  NemotronMultilingualStreamingConfig c;
  // Read before the chunk length and the total, since both may be computed from it. With 56 and
  // neither of the other keys, the results are 560 ms and 65 frames.
  c.chunkMelFrames = r.integer("chunk_mel_frames", 112);
  c.sampleRate = r.integer("sample_rate", 16000);
  c.melFeatures = r.integer("mel_features", 128);
  if (const auto ms = r.integer("chunk_ms")) {
    c.chunkMs = *ms;
  } else {
    // Checked here and not left to validate, because signed overflow in the multiplication would
    // already be undefined. A negative count can overflow too, hence the two sides.
    if (c.chunkMelFrames > std::numeric_limits<std::int64_t>::max() / 10 ||
        c.chunkMelFrames < std::numeric_limits<std::int64_t>::min() / 10)
      refuse("chunk_mel_frames", "is too large to give a chunk length");
    c.chunkMs = c.chunkMelFrames * 10;
  }
  c.preEncodeCache = r.integer("pre_encode_cache", 9);
  if (const auto total = r.integer("total_mel_frames")) {
    c.totalMelFrames = *total;
  } else {
    // Only the upper side needs a test, as adding 9 to a negative number cannot overflow.
    if (c.chunkMelFrames > std::numeric_limits<std::int64_t>::max() - 9)
      refuse("chunk_mel_frames", "is too large to give a total frame count");
    c.totalMelFrames = c.chunkMelFrames + 9;
  }
  // Kept as an optional so the blank can follow it: vocab_size 5000 without blank_idx gives blank
  // 5000, and with both absent each is 13087.
  const auto vocab = r.integer("vocab_size");
  c.vocabSize = vocab.value_or(13087);
  c.blankIdx = r.integer("blank_idx").value_or(vocab.value_or(13087));
  c.encoderDim = r.integer("encoder_dim", 1024);
  c.decoderHidden = r.integer("decoder_hidden", 640);
  c.decoderLayers = r.integer("decoder_layers", 2);
  c.cacheChannelShape = r.integers("cache_channel_shape").value_or(std::vector<std::int64_t>{1, 24, 56, 1024});
  c.cacheTimeShape = r.integers("cache_time_shape").value_or(std::vector<std::int64_t>{1, 24, 1024, 8});
  c.numPrompts = r.integer("num_prompts", 128);
  c.defaultPromptId = r.integer("default_prompt_id", 101);
  c.promptDictionary =
      r.integerObject("prompt_dictionary").value_or(std::map<std::string, std::int64_t>{{"auto", 101}});
  // The set drops duplicates and sorts the ids. A malformed list counts as absent and leaves no
  // tags.
  if (const auto tags = r.integers("lang_tag_token_ids")) {
    c.langTagTokenIds = std::set<std::int64_t>(tags->begin(), tags->end());
  } else {
    c.langTagTokenIds.clear();
  }
  return c;
}

// Goes from the most exact spelling to the loosest, and the first hit wins. "de_at" is tried as
// "de_at", "de-at", "de-AT" and then "de", before the default.
std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
  if (!language || language->empty()) return defaultPromptId;
  if (promptDictionary.empty()) return defaultPromptId;
  const auto lookup = [&](const std::string& code) -> std::optional<std::int64_t> {
    const auto found = promptDictionary.find(code);
    if (found == promptDictionary.end()) return std::nullopt;
    return found->second;
  };
  std::string code(*language);
  if (const auto id = lookup(code)) return *id;
  for (char& ch : code) {
    if (ch == '_') ch = '-';
  }
  if (const auto id = lookup(code)) return *id;
  // The split is at the first dash only, so "zh-hans-cn" becomes "zh" and "hans-cn" and is looked
  // up as "zh-HANS-CN", then "zh". Empty sides are left out: "de-" gives one piece, and "-" gives
  // none and so the default.
  std::vector<std::string> pieces;
  const std::size_t dash = code.find('-');
  if (dash == std::string::npos) {
    pieces.push_back(code);
  } else {
    if (dash > 0) pieces.push_back(code.substr(0, dash));
    if (dash + 1 < code.size()) pieces.push_back(code.substr(dash + 1));
  }
  if (pieces.size() == 2) {
    if (const auto id = lookup(platform::unicode::toLower(pieces[0]) + "-" + platform::unicode::toUpper(pieces[1])))
      return *id;
  }
  if (!pieces.empty()) {
    if (const auto id = lookup(platform::unicode::toLower(pieces[0]))) return *id;
  }
  return defaultPromptId;
}

// The common checks come first, so a bad audio or cache size is reported before a bad prompt or
// tag id.
void NemotronMultilingualStreamingConfig::validate() const {
  validateCommon(*this);
  if (numPrompts < 1) refuse("num_prompts", "must be at least 1, not " + std::to_string(numPrompts));
  if (numPrompts > 65536) refuse("num_prompts", "must be at most 65536, not " + std::to_string(numPrompts));
  if (!fitsInt32Bits(defaultPromptId)) refuse("default_prompt_id", "must fit 32 bits");
  for (const auto& [code, id] : promptDictionary) {
    if (!fitsInt32Bits(id)) refuse("prompt_dictionary", "entry \"" + code + "\" must fit 32 bits");
  }
  for (const std::int64_t id : langTagTokenIds) {
    if (!fitsInt32Bits(id)) refuse("lang_tag_token_ids", "holds " + std::to_string(id) + ", outside 32 bits");
  }
}

}  // namespace dezerezizi
