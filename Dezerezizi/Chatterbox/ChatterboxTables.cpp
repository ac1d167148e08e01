/*
 * Reads safetensors files into plain matrices and checks their dimensions. Each load function
 * builds a temporary SafetensorsFile, whose constructor reads the file and checks the whole
 * header, then copies out the tensors it needs by name; the file's bytes are released when the
 * load returns. Loading checks that each tensor is consistent in itself, while the validate
 * functions compare a set of tables and a voice with the bounds held as constants here. A load
 * does not call validate, so a caller that relies on those dimensions has to run it as well.
 */
#include "Dezerezizi/Chatterbox/ChatterboxTables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "Dezerezizi/Chatterbox/ByteLevelBpe.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Chatterbox/ChatterboxConstants.h"
#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

namespace chatterbox_tables {
namespace {

// The tensor readers copy raw bytes straight into arrays of these types, so the sizes must match
// the 4-byte F32 and 2-byte F16 elements.
static_assert(sizeof(float) == 4 && sizeof(std::uint16_t) == 2);

// Only builds the error; the caller throws it, which keeps the throw visible at each check.
ChatterboxError malformed(std::string detail) { return ChatterboxError::malformedAsset(std::move(detail)); }

// One safetensors file, read whole and parsed; lives while its loader runs.
class SafetensorsFile {
 public:
  struct Entry {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t begin = 0;  // relative to the data region
    std::int64_t end = 0;
  };

  // Checks every entry, not just the ones a loader will ask for, so one malformed tensor rejects
  // the whole file. After construction each entry's byte range is known to lie inside data_, and
  // the readers below index it without checking again.
  explicit SafetensorsFile(const std::filesystem::path& file) : data_(platform::files::readWholeFile(file)) {
    const std::string name = file.filename().string();
    if (data_.size() < 8) throw malformed(name + ": truncated header");
    std::uint64_t length = 0;
    // The length is little-endian, so the loop starts at the most significant byte, index 7. Bytes
    // 10 01 followed by six zeros (hex) give 0x110, a header of 272 bytes.
    for (int i = 7; i >= 0; --i)
      length = (length << 8) | static_cast<unsigned char>(data_[static_cast<std::size_t>(i)]);
    // The format's length is unsigned; read as signed, a length past 2^63
    // is negative and refused like one past the file's end.
    const auto headerLength = static_cast<std::int64_t>(length);
    const auto size = static_cast<std::int64_t>(data_.size());
    // Compared with size - 8 instead of adding 8 to the length, since that sum could overflow for
    // a huge length; size is at least 8 here.
    if (headerLength < 0 || headerLength > size - 8) throw malformed(name + ": bad JSON header");
    // White space runs collapsed first: a header padded with blanks is
    // parsed in memory bounded by its content.
    const auto header = nlohmann::json::parse(StringUtils::collapsingJsonWhitespace(
        std::string_view(data_).substr(8, static_cast<std::size_t>(headerLength))));
    if (!header.is_object()) throw malformed(name + ": bad JSON header");
    // Entry offsets count from the first byte after the header, so a 272-byte header puts the data
    // region at byte 280.
    dataStart_ = headerLength + 8;
    const std::int64_t payload = size - dataStart_;
    for (const auto& [key, value] : header.items()) {
      // The format reserves this key for free-form text; it describes no tensor and would fail
      // parseEntry.
      if (key == "__metadata__") continue;
      auto entry = parseEntry(value, payload);
      if (!entry) throw malformed(name + ": entry " + key);
      entries_.emplace(key, std::move(*entry));
    }
  }

  // The reference points into entries_ and is valid only while this object lives.
  const Entry& entry(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) throw malformed("missing tensor '" + name + "'");
    return found->second;
  }

  std::vector<float> floats(const std::string& name) const {
    const Entry& e = entry(name);
    const std::int64_t bytes = e.end - e.begin;
    const char* source = data_.data() + dataStart_ + e.begin;
    // Any dtype other than F32 is measured as 2 bytes here, so an unsupported dtype with an odd
    // byte count is reported as misaligned before the dtype check at the end is reached.
    const std::int64_t elementSize = e.dtype == "F32" ? 4 : 2;
    if (bytes % elementSize != 0) {
      throw malformed("tensor '" + name + "': " + std::to_string(bytes) + " bytes not " + std::to_string(elementSize) +
                      "-aligned");
    }
    const auto count = static_cast<std::size_t>(bytes / elementSize);
    if (e.dtype == "F32") {
      std::vector<float> values(count);
      // Copied with memcpy because the tensor may start at any byte offset, where reading through
      // a float pointer would be undefined. The count test keeps an empty vector's possibly null
      // pointer out of memcpy.
      if (count > 0) std::memcpy(values.data(), source, count * sizeof(float));
      return values;
    }
    if (e.dtype == "F16") {
      std::vector<float> values(count);
      widenHalves(source, values.data(), count);
      return values;
    }
    throw malformed("tensor '" + name + "': unsupported dtype " + e.dtype);
  }

  // Takes I32 only, with no conversion, and returns the values flat: the shape is not consulted.
  std::vector<std::int32_t> int32s(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") throw malformed("tensor '" + name + "': expected I32, got " + e.dtype);
    const std::int64_t bytes = e.end - e.begin;
    if (bytes % 4 != 0) throw malformed("tensor '" + name + "': " + std::to_string(bytes) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(static_cast<std::size_t>(bytes / 4));
    if (!values.empty()) std::memcpy(values.data(), data_.data() + dataStart_ + e.begin, values.size() * 4);
    return values;
  }

  // Shape [1, 34, 1024] becomes 34 × 1024, [1, 192] becomes 1 × 192, [5, 1] stays 5 × 1, and [] or
  // [1, 1] becomes 1 × 1. A dimension of 0 is allowed and gives an empty table.
  ChatterboxTables::Table table(const std::string& name) const {
    const Entry& e = entry(name);
    auto dims = e.shape.begin();
    while (dims != e.shape.end() && *dims == 1) ++dims;
    std::int64_t rows = 1;
    std::int64_t cols = 1;
    if (dims != e.shape.end()) {
      cols = e.shape.back();
      for (auto d = dims; d + 1 != e.shape.end(); ++d) {
        // Dimensions come from the file, so a wrapped product could otherwise happen to equal the
        // real element count.
        if (__builtin_mul_overflow(rows, *d, &rows)) throw malformed("tensor '" + name + "': shape overflow");
      }
    }
    std::int64_t elements = 0;
    if (__builtin_mul_overflow(rows, cols, &elements)) throw malformed("tensor '" + name + "': shape overflow");
    ChatterboxTables::Table table;
    table.rows = rows;
    table.cols = cols;
    table.values = floats(name);
    // Ties the shape to the bytes: parseEntry checks the two separately, so this is where rows ×
    // cols is known to equal values.size().
    if (static_cast<std::int64_t>(table.values.size()) != elements)
      throw malformed("tensor '" + name + "' shape/data mismatch");
    return table;
  }

 private:
  // The entry when the member is well formed: a non-empty object with a
  // string dtype, non-negative integer dimensions and two integer offsets
  // within the data region.
  static std::optional<Entry> parseEntry(const nlohmann::json& value, std::int64_t payload) {
    if (!value.is_object() || value.empty()) return std::nullopt;
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) return std::nullopt;
    if (shape == value.end() || !shape->is_array()) return std::nullopt;
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) return std::nullopt;
    Entry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
      const auto d = bpe::jsonInteger(dimension);
      if (!d || *d < 0) return std::nullopt;
      entry.shape.push_back(*d);
    }
    const auto begin = bpe::jsonInteger((*offsets)[0]);
    const auto end = bpe::jsonInteger((*offsets)[1]);
    // The order 0 ≤ begin ≤ end ≤ payload makes end - begin non-negative and keeps every later
    // copy inside data_. Equal offsets are a valid empty tensor.
    if (!begin || !end || *begin < 0 || *begin > *end || *end > payload) return std::nullopt;
    entry.begin = *begin;
    entry.end = *end;
    return entry;
  }

  // Little-endian halves at any alignment to floats, through a small
  // aligned buffer that stays in cache.
  static void widenHalves(const char* source, float* out, std::size_t count) {
    constexpr std::size_t chunk = 8192;
    std::uint16_t halves[chunk];
    for (std::size_t done = 0; done < count;) {
      // The last round takes what is left: 20000 values go as 8192, 8192 and 3616.
      const std::size_t n = std::min(chunk, count - done);
      std::memcpy(halves, source + 2 * done, 2 * n);
      platform::onnxrt::halvesToFloats(halves, out + done, static_cast<std::int64_t>(n));
      done += n;
    }
  }

  std::string data_;
  std::map<std::string, Entry> entries_;
  std::int64_t dataStart_ = 0;
};

// The width must match exactly; the row counts are minimums, so larger tables pass.
struct Bounds {
  std::int64_t width, textRows, speechRows;
};
constexpr Bounds multilingualBounds{ChatterboxConstants::hiddenSize, ChatterboxConstants::textVocabularySize,
                                    ChatterboxConstants::speechVocabularySize};
// The multilingual position tables: text and speech positions.
constexpr std::int64_t textPositionRows = 256;
constexpr std::int64_t speechPositionRows = 1024;
// The Nano models' width and vocabularies.
constexpr Bounds nanoBounds{768, 50276, 6563};
constexpr std::int64_t promptFeatureWidth = 80;
constexpr std::int64_t maxPromptFeatureRows = ChatterboxConstants::vocoderFrames;
constexpr std::size_t embeddingSize = 192;

void validateVoice(const ChatterboxTables::Voice& voice, std::int64_t width) {
  const auto tokens = static_cast<std::int64_t>(voice.promptTokens.size());
  // Two feature rows per token under the row limit also caps the prompt's length: 250 tokens need
  // exactly 500 rows. The number of conditioning rows is left open.
  const bool fits = voice.condEmb.cols == width && voice.promptFeat.cols == promptFeatureWidth &&
                    voice.promptFeat.rows <= maxPromptFeatureRows && voice.promptFeat.rows == 2 * tokens &&
                    voice.embedding.size() == embeddingSize;
  if (!fits) throw malformed("voice dimensions mismatch");
}

}  // namespace
}  // namespace chatterbox_tables

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& file) {
  const chatterbox_tables::SafetensorsFile safetensors(file);
  ChatterboxTables tables;
  tables.textEmb = safetensors.table("text_emb");
  tables.speechEmb = safetensors.table("speech_emb");
  tables.textPos = safetensors.table("text_pos_emb");
  tables.speechPos = safetensors.table("speech_pos_emb");
  return tables;
}

ChatterboxTables::Nano ChatterboxTables::Nano::load(const std::filesystem::path& file) {
  const chatterbox_tables::SafetensorsFile safetensors(file);
  Nano tables;
  tables.textEmb = safetensors.table("text_emb");
  tables.speechEmb = safetensors.table("speech_emb");
  return tables;
}

ChatterboxTables::Voice ChatterboxTables::Voice::load(const std::filesystem::path& file) {
  const chatterbox_tables::SafetensorsFile safetensors(file);
  Voice voice;
  voice.condEmb = safetensors.table("t3_cond_emb");
  voice.promptFeat = safetensors.table("prompt_feat");
  voice.promptTokens = safetensors.int32s("prompt_token");
  // Only the values are kept, so [192] and [1, 192] load alike; validateVoice checks their count.
  voice.embedding = safetensors.table("embedding").values;
  return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
  const auto& b = chatterbox_tables::multilingualBounds;
  const bool fits = tables.textEmb.cols == b.width && tables.speechEmb.cols == b.width &&
                    tables.textPos.cols == b.width && tables.speechPos.cols == b.width &&
                    tables.textEmb.rows >= b.textRows && tables.speechEmb.rows >= b.speechRows &&
                    tables.textPos.rows >= chatterbox_tables::textPositionRows &&
                    tables.speechPos.rows >= chatterbox_tables::speechPositionRows;
  if (!fits) throw chatterbox_tables::malformed("tables dimensions mismatch");
  // Runs after the table checks, so when both are wrong the tables' error is the one reported.
  chatterbox_tables::validateVoice(voice, b.width);
}

void ChatterboxTables::validate(const Nano& tables, const Voice& voice) {
  const auto& b = chatterbox_tables::nanoBounds;
  const bool fits = tables.textEmb.cols == b.width && tables.speechEmb.cols == b.width &&
                    tables.textEmb.rows >= b.textRows && tables.speechEmb.rows >= b.speechRows;
  if (!fits) throw chatterbox_tables::malformed("tables dimensions mismatch");
  chatterbox_tables::validateVoice(voice, b.width);
}

}  // namespace dezerezizi
