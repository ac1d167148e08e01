/*
 * Turns the files of a language pack into plain vectors, a tokenizer and voice cache snapshots,
 * and throws LoadError when a file's size or layout is not what the engine indexes by. Raw float
 * files go through one reader with a count test per file. Voice files take two stages: the header
 * is parsed into tensor spans that lie inside the file, then the spans are matched to layers,
 * checked against each other and copied out. Nothing is kept between calls except the logger.
 */
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

// Floats and offsets are copied from the file bytes as they are.
static_assert(std::endian::native == std::endian::little, "PocketTts files are little-endian");

namespace fs = std::filesystem;
using LoadError = PocketTtsConstantsLoader::LoadError;
using SafetensorsTensor = PocketTtsConstantsLoader::SafetensorsTensor;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Built on the first call and shared by later ones, which avoids depending on the order in which
// static objects are initialised.
const AppLogger& loaderLogger() {
  static const AppLogger logger("PocketTtsConstantsLoader");
  return logger;
}

// A whole file of floats: floor(B / 4) of them, 1 to 3 trailing bytes
// ignored; `accepts` judges the count, `expected` goes in the error.
std::vector<float> readFloats(const fs::path& file, const std::string& label, std::int64_t expected,
                              bool (*accepts)(std::int64_t)) {
  if (!fs::exists(file)) throw LoadError::fileNotFound(label);
  const std::string bytes = platform::files::readWholeFile(file);
  // Integer division drops the tail: a file of 4098 bytes gives 1024 floats.
  const auto count = static_cast<std::int64_t>(bytes.size() / 4);
  // Judged before the vector is allocated, with the real count in the error.
  if (!accepts(count)) throw LoadError::invalidSize(label, expected, count);
  std::vector<float> values(static_cast<std::size_t>(count));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (count > 0) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// A JSON number as an integer, its fraction cut off; none for anything
// else, or for a value no signed 64-bit integer holds (casting it would be
// undefined).
std::optional<std::int64_t> jsonInteger(const platform::json::Value& value) {
  // Unsigned values are left to the next branch, because one above the signed maximum has to be
  // refused there instead of wrapping to a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The limits are -2^63 and 2^63, both exact as doubles. The upper test is >= because the
    // largest signed integer, 2^63 - 1, has no double of its own and would round up to 2^63.
    // Inside the limits the cast is defined and cuts toward zero: 3.9 becomes 3.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// The numbers of an array, also of one the reader packed as doubles; none
// when it is not an array.
std::optional<std::vector<platform::json::Value>> arrayElements(const platform::json::Value& value) {
  if (value.is_array()) return std::vector<platform::json::Value>(value.begin(), value.end());
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == platform::json::kPackedNumbersSubtype) {
    const auto& bytes = value.get_binary();
    std::vector<platform::json::Value> elements;
    // Steps over whole doubles, so that a tail shorter than 8 bytes is not read; 20 bytes give two
    // elements. The memcpy avoids relying on the buffer's alignment.
    for (std::size_t i = 0; i + sizeof(double) <= bytes.size(); i += sizeof(double)) {
      double d;
      std::memcpy(&d, bytes.data() + i, sizeof d);
      elements.emplace_back(d);
    }
    return elements;
  }
  return std::nullopt;
}

// The whole pages inside [begin, begin + count) of a read-only file mapping
// leave memory; a later read brings them back from the file.
void releasePages(const char* begin, std::size_t count) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down, which leaves pages shared with neighbouring data
  // alone. With 4096-byte pages, an address of 5000 and a count of 10000, the range becomes 8192
  // to 12288, one page.
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(begin) + count) / page * page;
  // A span that covers no whole page gives last <= first and is left in memory. The result of
  // madvise is not looked at, since a refusal only means that the pages stay resident.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// For messages: a shape prints as "[2, 1, 125, 16, 64]", an empty list as "[]".
std::string listText(const std::vector<std::int64_t>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text + "]";
}

// The map yields its keys in ascending order without duplicates. Two such lists are therefore
// equal exactly when the maps hold the same layers, and key k of a gapless set is k itself.
std::vector<std::int64_t> keysOf(const std::map<std::int64_t, SafetensorsTensor>& map) {
  std::vector<std::int64_t> keys;
  for (const auto& [key, tensor] : map) keys.push_back(key);
  return keys;
}

// The element count of a shape, none when negative or past 64 bits.
std::optional<std::int64_t> elementCount(const std::vector<std::int64_t>& shape) {
  std::int64_t count = 1;
  for (const std::int64_t d : shape) {
    // Dividing the limit tests for overflow before the multiplication, as signed overflow is
    // undefined. The d != 0 test keeps the division legal; a zero dimension makes the count 0,
    // though a negative one after it is still refused.
    if (d < 0 || (d != 0 && count > int64Max / d)) return std::nullopt;
    count *= d;
  }
  return count;
}

}  // namespace

// The file is an 8-byte header length n, n bytes of JSON, then the tensor data, and offsets in the
// header count from the start of that data. With n = 100, data_offsets [0, 128] become byteOffset
// 108 and byteCount 128. Shape and dtype are passed on without being compared with the span, so a
// caller that indexes by shape has to do that itself.
std::map<std::string, SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(std::string_view data,
                                                                                    std::string_view name) {
  const std::string file = std::string(name) + ".safetensors: ";
  const auto size = static_cast<std::int64_t>(data.size());
  if (size < 8) throw LoadError::invalidSize(file + "too small", 8, size);
  std::uint64_t length;
  std::memcpy(&length, data.data(), 8);
  // Tested while still unsigned: a length of 2^63 or more would turn negative in the cast below
  // and slip past the size comparison.
  if (length > static_cast<std::uint64_t>(int64Max)) {
    throw LoadError::invalidSize(file + "header length " + std::to_string(length) + " exceeds Int.max", int64Max, size);
  }
  const auto n = static_cast<std::int64_t>(length);
  // Written as a subtraction because size is at least 8 here, whereas n + 8 could overflow for a
  // huge n.
  if (n > size - 8) throw LoadError::invalidSize(file + "header overflow", size, n);

  platform::json::Value header;
  try {
    // White space runs collapsed first: a header padded with 100 MB of
    // blanks is parsed in memory bounded by its content.
    header = platform::json::parse(StringUtils::collapsingJsonWhitespace(data.substr(8, static_cast<std::size_t>(n))));
  } catch (const std::exception& error) {
    throw LoadError::malformed(file + "header JSON parse failed: " + error.what());
  }
  // A lone string or number is reported like a parse failure, a top-level array by the next test
  // with a text of its own.
  if (!header.is_object() && !header.is_array()) {
    throw LoadError::malformed(file + "header JSON parse failed: the top-level value is not an object or an array");
  }
  if (!header.is_object()) throw LoadError::malformed(file + "header is not a JSON object");

  std::map<std::string, SafetensorsTensor> tensors;
  const std::int64_t dataStart = 8 + n;  // at most the size
  for (const auto& [key, value] : header.items()) {
    // Metadata and values that are not objects describe no tensor and are skipped; an object with
    // missing or mistyped fields is refused.
    if (key == "__metadata__" || !value.is_object()) continue;
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    const auto shapeElements = shape != value.end() ? arrayElements(*shape) : std::nullopt;
    if (dtype == value.end() || !dtype->is_string() || !shapeElements || offsets == value.end() ||
        !offsets->is_array() || offsets->size() != 2) {
      throw LoadError::malformed(file + "malformed entry '" + key + "'");
    }
    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    for (const auto& element : *shapeElements) {
      const auto dimension = jsonInteger(element);
      if (!dimension) throw LoadError::malformed(file + "bad shape for '" + key + "'");
      tensor.shape.push_back(*dimension);
    }
    const auto begin = jsonInteger((*offsets)[0]);
    const auto end = jsonInteger((*offsets)[1]);
    if (!begin || !end) throw LoadError::malformed(file + "bad offsets for '" + key + "'");
    // A negative begin would place the tensor in the header or before the file.
    if (*begin < 0) throw LoadError::invalidSize(file + "negative offset for '" + key + "'", 0, *begin);
    if (*end < *begin) throw LoadError::invalidSize(file + "negative span for '" + key + "'", *begin, *end);
    // With begin >= 0 and end >= begin already known, this last bound puts the whole span inside
    // the file. It compares against the room left after the header, since adding dataStart to a
    // huge end could overflow.
    if (*end > size - dataStart) {
      // The same sum is needed for the message, so it is capped at the 64-bit maximum.
      const std::int64_t reach = *end > int64Max - dataStart ? int64Max : dataStart + *end;
      throw LoadError::invalidSize(file + "tensor '" + key + "' overflows file", size, reach);
    }
    tensor.byteOffset = dataStart + *begin;
    tensor.byteCount = *end - *begin;
    tensors.insert_or_assign(key, std::move(tensor));
  }
  return tensors;
}

// Collects the cache and offset tensors by layer number, proves that both sets cover layers 0 to
// N-1 with one common shape, then copies layer by layer. The set checks come first, so a file with
// missing layers is refused before a cache is copied.
PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceCacheSnapshot(const fs::path& path,
                                                                             std::string_view name) {
  // Mapped, and each layer's pages let go once copied: the load holds the
  // file about once, not twice.
  const auto mapped = platform::MappedFile::open(path);
  // This view borrows the mapped bytes, so `mapped` has to live until the last copy below.
  const std::string_view data(reinterpret_cast<const char*>(mapped->bytes().data()), mapped->size());
  const auto tensors = parseSafetensors(data, name);
  const std::string file = std::string(name) + ".safetensors: ";

  constexpr std::string_view prefix = "transformer.layers.";
  std::map<std::int64_t, SafetensorsTensor> caches, offsets;
  for (const auto& [tensorName, tensor] : tensors) {
    // Names that do not fit the pattern are passed over, not refused.
    // "transformer.layers.3.self_attn/cache" leaves "3.self_attn/cache", which splits at the first
    // dot into index 3 and suffix ".self_attn/cache".
    if (tensorName.rfind(prefix, 0) != 0) continue;
    const std::string_view rest = std::string_view(tensorName).substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    const auto index = StringUtils::parseSignedDecimal(rest.substr(0, dot));
    if (!index) continue;
    const std::string_view suffix = rest.substr(dot);
    if (suffix == ".self_attn/cache") {
      caches.insert_or_assign(*index, tensor);
    } else if (suffix == ".self_attn/offset") {
      offsets.insert_or_assign(*index, tensor);
    }
  }
  if (caches.empty()) throw LoadError::invalidSize(file + "no transformer.layers.*.self_attn/cache entries", 1, 0);
  const auto cacheIndices = keysOf(caches), offsetIndices = keysOf(offsets);
  // Equal key lists are what let offsets.at(i) below find an entry for each cache.
  if (cacheIndices != offsetIndices) {
    throw LoadError::malformed(file + "cache/offset layer indices differ (caches: " + listText(cacheIndices) +
                               ", offsets: " + listText(offsetIndices) + ")");
  }
  // Layers are later pushed back in key order, so the vector position equals the layer number only
  // without gaps. Keys 0, 1, 3 fail at k = 2, with expected 2 and actual 3.
  for (std::size_t k = 0; k < cacheIndices.size(); ++k) {
    if (cacheIndices[k] != static_cast<std::int64_t>(k)) {
      throw LoadError::invalidSize(file + "layer indices not contiguous (gap at " + std::to_string(k) + ")",
                                   static_cast<std::int64_t>(k), cacheIndices[k]);
    }
  }
  // Layer 0 sets the shape that the others must repeat. Only the third extent, the sequence
  // length, is free; the 2 stands for the halves that kvCacheStateFromSnapshot later copies apart.
  const std::vector<std::int64_t>& shape = caches.begin()->second.shape;
  if (shape.size() != 5 || shape[0] != 2 || shape[1] != 1 || shape[3] != 16 || shape[4] != 64) {
    throw LoadError::malformed(file + "unexpected cache shape " + listText(shape));
  }

  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = shape[2];
  for (const auto& [i, cache] : caches) {
    const std::string layer = std::to_string(i);
    if (cache.shape != shape) {
      throw LoadError::malformed(file + "cache shape mismatch at layer " + layer + " (" + listText(cache.shape) +
                                 " vs " + listText(shape) + ")");
    }
    if (cache.dtype != "F32") {
      throw LoadError::malformed(file + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
    }
    // The engine indexes a cache by its shape: a span of another size would
    // send it past the values.
    const auto elements = elementCount(shape);
    // Dividing by 4 first keeps the byte count from overflowing. For a length of 125 the shape
    // holds 2 * 125 * 16 * 64 = 256000 floats, so the span must be 1024000 bytes.
    if (!elements || *elements > int64Max / 4 || cache.byteCount != *elements * 4) {
      throw LoadError::malformed(file + "layer " + layer + " cache size does not match shape");
    }
    const SafetensorsTensor& offset = offsets.at(i);
    if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
      throw LoadError::malformed(file + "layer " + layer + " offset shape/dtype unexpected (" + listText(offset.shape) +
                                 ", " + offset.dtype + ")");
    }
    if (offset.byteCount < 8) throw LoadError::malformed(file + "layer " + layer + " offset is shorter than 8 bytes");
    PocketTtsVoiceCacheSnapshot::LayerCache entry;
    entry.cache.resize(static_cast<std::size_t>(cache.byteCount / 4));
    std::memcpy(entry.cache.data(), data.data() + cache.byteOffset, entry.cache.size() * sizeof(float));
    // Must follow the copy, and only for a real file mapping: on ordinary private memory the same
    // advice would discard the contents. Should the offset lie in a released page, the read below
    // brings it back from the file.
    if (mapped->isMapped()) releasePages(data.data() + cache.byteOffset, entry.cache.size() * sizeof(float));
    std::memcpy(&entry.offset, data.data() + offset.byteOffset, 8);
    snapshot.layers.push_back(std::move(entry));
  }
  return snapshot;
}

// Works on whole code points and appends their original bytes. Hyphens, dots, slashes and spaces
// fall out, so "my-voice/1" becomes "myvoice1" and the result cannot point into another folder.
std::string PocketTtsConstantsLoader::cleanVoiceName(std::string_view name) {
  std::string cleaned;
  for (std::size_t position = 0; position < name.size();) {
    const std::size_t start = position;
    const char32_t scalar = platform::unicode::decodeNextLossy(name, position);
    if (scalar == U'_' || platform::unicode::isLetter(scalar) || platform::unicode::isNumber(scalar)) {
      cleaned.append(name.substr(start, position - start));
    }
  }
  return cleaned;
}

// The cleaned name builds the path and appears in the log, while the error for a name with nothing
// left quotes the caller's text. Only the snapshot is filled in, which makes prefillVoice restore
// it instead of running a model.
PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view name, const fs::path& directory) {
  const std::string cleaned = cleanVoiceName(name);
  if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
  const fs::path file = directory / "constants_bin" / (cleaned + ".safetensors");
  if (!fs::exists(file)) throw LoadError::fileNotFound(cleaned + ".safetensors");
  PocketTtsVoiceData voice;
  voice.cacheSnapshot = loadVoiceCacheSnapshot(file, cleaned);
  loaderLogger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" +
                      std::to_string(voice.cacheSnapshot->layers.size()) +
                      " layers, seq=" + std::to_string(voice.cacheSnapshot->cacheSeqLen) + ")");
  return voice;
}

// A missing file is a normal outcome, as only prefillVoice with an audio prompt needs these
// values; a file of another length than 1024 floats still throws.
std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoice(const fs::path& constantsFolder) {
  const fs::path file = constantsFolder / "bos_before_voice.bin";
  if (!fs::exists(file)) {
    loaderLogger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    return std::nullopt;
  }
  return readFloats(file, "bos_before_voice", 1024, [](std::int64_t count) { return count == 1024; });
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::loadConstants(const fs::path& directory) {
  const fs::path constants = directory / "constants_bin";
  auto bos = readFloats(constants / "bos_emb.bin", "bos_emb", 32, [](std::int64_t count) { return count == 32; });
  // embedTokens finds row i at i * 1024, so only whole rows are accepted. The 1024 reported as
  // expected is the row width, not a required total; 4001 rows would be 4097024 floats.
  auto table = readFloats(constants / "text_embed_table.bin", "text_embed_table", 1024,
                          [](std::int64_t count) { return count > 0 && count % 1024 == 0; });
  const fs::path tokenizerFile = constants / "tokenizer.model";
  if (!fs::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
  const std::string model = platform::files::readWholeFile(tokenizerFile);
  // The optional lets the tokenizer be built inside the try, where its exceptions become
  // LoadError, and be moved out after it.
  std::optional<UnigramTokenizer> tokenizer;
  try {
    tokenizer.emplace(model);
  } catch (const std::exception& error) {
    throw LoadError::tokenizerLoadFailed(error.what());
  }
  auto bosBeforeVoice = loadBosBeforeVoice(constants);
  // A path that ends in a separator has an empty file name; then the parent supplies the folder
  // name for the log.
  const fs::path folder = directory.has_filename() ? directory : directory.parent_path();
  loaderLogger().info("Loaded PocketTTS constants from " + folder.filename().string());
  return PocketTtsConstantsBundle{std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

}  // namespace dezerezizi
