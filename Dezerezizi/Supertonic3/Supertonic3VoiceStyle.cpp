/*
 * Reads a voice-style JSON file, checks the declared shapes of its two tensors and returns their
 * values as flat lists. load runs the steps in order: read the bytes, decode them, compare the
 * dims, then flatten through voiceFlattened. Failures to read or decode are rethrown as
 * Supertonic3Error with the file's path.
 */
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"

#include <algorithm>
#include <exception>

#include "Dezerezizi/Supertonic3/Supertonic3Constants.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace json = platform::json;
namespace C = Supertonic3Constants;

namespace {

// Flattens row by row, so the last dimension varies fastest. The dims only size the reservation;
// the number of values returned is what "data" really holds.
std::vector<float> voiceFlattened(const Supertonic3VoiceStyleData::Component& component) {
  std::int64_t product = 1;
  for (const std::int64_t extent : component.dims) {
    // A negative extent or an overflow sets the product to 0, where it stays, so odd dims cannot
    // ask for a huge reservation. Dims of 1, 50 and 256 give 12,800.
    if (extent < 0 || __builtin_mul_overflow(product, extent, &product)) product = 0;
  }
  std::vector<float> values;
  std::size_t count = 0;
  for (const auto& plane : component.data) {
    for (const auto& row : plane) count += row.size();
  }
  values.reserve(std::max<std::size_t>(count, static_cast<std::size_t>(product)));
  for (const auto& plane : component.data) {
    for (const auto& row : plane) values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

}  // namespace

json::Value Supertonic3VoiceStyleData::Component::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("data", data).field("dims", dims).field("type", type).done();
}

json::Value Supertonic3VoiceStyleData::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("style_ttl", styleTtl).field("style_dp", styleDp).done();
}

Supertonic3VoiceStyleData::Component Supertonic3VoiceStyleData::Component::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  // The values fill the members by position, so their order must follow the declaration. Braces
  // also evaluate left to right, so "data" is asked for first.
  return {decoder.required<std::vector<std::vector<std::vector<float>>>>("data"),
          decoder.required<std::vector<std::int64_t>>("dims"), decoder.required<std::string>("type")};
}

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<Component>("style_ttl"), decoder.required<Component>("style_dp")};
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = platform::files::readWholeFile(file);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), error.what());
  }
  Supertonic3VoiceStyleData data;
  try {
    // Decoding has its own try block, so its message gets the "decode: " prefix and can be told
    // from a read failure.
    data = json::decodeText<Supertonic3VoiceStyleData>(bytes);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), std::string("decode: ") + error.what());
  }
  const std::vector<std::int64_t> ttlShape{1, C::styleTtlTokens, C::styleTtlDim};
  const std::vector<std::int64_t> dpShape{1, C::styleDpTokens, C::styleDpDim};
  if (data.styleTtl.dims != ttlShape) {
    throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
  }
  if (data.styleDp.dims != dpShape) {
    throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
  }
  // The stem drops the folder and the extension: "voice_styles/F1.json" gives the name "F1".
  return {file.stem().string(), voiceFlattened(data.styleTtl), data.styleTtl.dims, voiceFlattened(data.styleDp),
          data.styleDp.dims};
}

}  // namespace dezerezizi
