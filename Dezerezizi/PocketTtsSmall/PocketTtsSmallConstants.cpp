/*
 * Loads a pack's constant arrays, lists and reads its voices, and looks up text embedding rows.
 * load runs first: it checks each array's length against the arch figures, and the other methods
 * then use those figures as divisors and expected shapes. Voices are not kept in the record but
 * read from disk on each call, in two forms: ready key and value caches from constants_bin, and
 * embeddings from the voices folder. Both pass through the same name cleaning and safetensors
 * parsing before their shapes are checked.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallConstants.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <system_error>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

// Floats and offsets are taken from the file bytes by block copies.
static_assert(std::endian::native == std::endian::little, "PocketTtsSmall pack files are little-endian");

namespace {

namespace fs = std::filesystem;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Tensor = PocketTtsConstantsLoader::SafetensorsTensor;

// Listing strips this suffix and the loaders add it again, so a listed name leads back to its
// file.
constexpr std::string_view voiceSuffix = ".safetensors";

// A raw float file: floor(bytes / 4) values, 1 to 3 trailing bytes ignored.
std::vector<float> smallPackFloats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / 4);
  // The copy is skipped for an empty vector because data() may then be null, which memcpy does not
  // accept even for zero bytes. Copying also avoids reading floats from bytes that may not be
  // aligned for them.
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::int64_t floatCount(const std::vector<float>& values) { return static_cast<std::int64_t>(values.size()); }

std::vector<float> requiredFloats(const fs::path& folder, const std::string& name) {
  const fs::path file = folder / name;
  if (!fs::exists(file)) throw LoadError::fileNotFound(name);
  return smallPackFloats(platform::files::readWholeFile(file));
}

// A missing file and one shorter than 4 bytes both give an empty vector, so load asks again
// whether the file exists to tell them apart.
std::vector<float> optionalFloats(const fs::path& folder, const std::string& name) {
  const fs::path file = folder / name;
  if (!fs::exists(file)) return {};
  return smallPackFloats(platform::files::readWholeFile(file));
}

std::string tensorShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The name without "/"; a name that leaves no stem, or holds a NUL that
// would cut the file path short, is refused.
std::string voiceStem(std::string_view name) {
  std::string stem;
  stem.reserve(name.size());
  for (const char c : name) {
    // Dropping the separators leaves a single file name inside the folder: "a/b" becomes "ab" and
    // "../x" becomes "..x".
    if (c != '/') stem += c;
  }
  if (stem.empty() || stem.find('\0') != std::string::npos) {
    throw PocketTTSError::processingFailed("Invalid voice name: " + std::string(name));
  }
  return stem;
}

// An overflow gives the largest integer instead of a wrapped value, so a huge size fails the
// caller's comparison rather than appearing small. It returns at once, so a later factor of 0 does
// not bring the result back to 0.
std::int64_t productSaturated(std::initializer_list<std::int64_t> factors) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product)) return std::numeric_limits<std::int64_t>::max();
  }
  return product;
}

// The offset is in bytes, the count in floats. Nothing is checked here: the count must not be
// negative and the range must lie inside bytes.
void copyFloats(std::vector<float>& to, const std::string& bytes, std::int64_t offset, std::int64_t count) {
  to.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(to.data(), bytes.data() + offset, static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

// The arch comes first because its figures set the expected length of the arrays below. Any
// failure throws before a record exists, so callers never get a partly filled one.
PocketTtsSmallConstants PocketTtsSmallConstants::load(const fs::path& packFolder) {
  auto arch = PocketTtsSmallArch::load(packFolder);
  auto state = PocketTtsSmallStateInfo::load(packFolder);
  // One cache buffer must stay within 2^31 elements.
  if (productSaturated({state.kvCacheLen, arch.numKvHeads, arch.headDim}) > (std::int64_t{1} << 31)) {
    throw PocketTTSError::processingFailed("pocket_state.json is invalid: kv_cache_len " +
                                           std::to_string(state.kvCacheLen));
  }
  const fs::path constants = packFolder / "constants_bin";

  auto bos = requiredFloats(constants, "bos_emb.bin");
  // With an ldim of 32 the file must hold 32 floats, which is 128 bytes.
  if (floatCount(bos) != arch.ldim) throw LoadError::invalidSize("bos_emb.bin", arch.ldim, floatCount(bos));

  auto table = requiredFloats(constants, "text_embed_table.bin");
  // validate() made sure the product does not overflow.
  const std::int64_t tableFloats = arch.textVocab * arch.dModel;
  if (floatCount(table) != tableFloats) {
    throw LoadError::invalidSize("text_embed_table.bin", tableFloats, floatCount(table));
  }

  auto bosBeforeVoice = optionalFloats(constants, "bos_before_voice.bin");
  // An absent file is accepted and leaves the vector empty; a file that is there must hold exactly
  // one row of dModel floats.
  if (fs::exists(constants / "bos_before_voice.bin") && floatCount(bosBeforeVoice) != arch.dModel) {
    throw LoadError::invalidSize("bos_before_voice.bin", arch.dModel, floatCount(bosBeforeVoice));
  }

  auto projection = optionalFloats(constants, "speaker_proj_weight.bin");
  // Any whole number of dModel rows is accepted: at width 1024, 32768 floats make 32 rows and 1000
  // floats are refused. Empty needs its own test because 0 % dModel is 0. The remainder relies on
  // validate having refused a zero dModel.
  if (fs::exists(constants / "speaker_proj_weight.bin") &&
      (projection.empty() || floatCount(projection) % arch.dModel != 0)) {
    throw LoadError::invalidSize("speaker_proj_weight.bin", arch.dModel, floatCount(projection));
  }

  const fs::path tokenizerFile = constants / "tokenizer.model";
  if (!fs::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
  UnigramTokenizer tokenizer(platform::files::readWholeFile(tokenizerFile));

  // Values are given by position and must follow the struct's member order. Four of them are float
  // vectors, so a swapped pair may still compile.
  return PocketTtsSmallConstants{
      std::move(arch),           std::move(state),      std::move(bos), std::move(table),     std::move(tokenizer),
      std::move(bosBeforeVoice), std::move(projection), constants,      packFolder / "voices"};
}

// Merges the names from both folders without telling which form a voice has; hasCacheVoice answers
// that for the cache form.
std::vector<std::string> PocketTtsSmallConstants::availableVoices() const {
  std::vector<std::string> names;
  for (const auto& folder : {constantsBinDirectory, voicesDirectory}) {
    // With the error code, a folder that is absent or cannot be opened is skipped instead of
    // throwing, so a pack may have only one of the two.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) continue;
    for (const auto& entry : entries) {
      const std::string file = entry.path().filename().string();
      // A bare ".safetensors" names no voice.
      if (file.size() > voiceSuffix.size() && file.ends_with(voiceSuffix)) {
        names.push_back(file.substr(0, file.size() - voiceSuffix.size()));
      }
    }
  }
  std::sort(names.begin(), names.end());
  // unique removes only neighbouring duplicates, hence the sort before it. A voice present in both
  // folders is listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Tests only that the file exists, not that it can be loaded. A name voiceStem refuses counts as
// no voice, so the caller gets false instead of an exception.
bool PocketTtsSmallConstants::hasCacheVoice(std::string_view name) const {
  std::string stem;
  try {
    stem = voiceStem(name);
  } catch (const PocketTTSError&) {
    return false;
  }
  return fs::exists(constantsBinDirectory / (stem + std::string(voiceSuffix)));
}

// Each layer's cache tensor is checked for shape, byte count and offset, then split into its key
// and value halves. One bad layer rejects the whole voice.
PocketTtsSmallVoice PocketTtsSmallConstants::loadCacheVoice(std::string_view name) const {
  const std::string stem = voiceStem(name);
  const std::string fileName = stem + std::string(voiceSuffix);
  const fs::path file = constantsBinDirectory / fileName;
  if (!fs::exists(file)) throw LoadError::fileNotFound(fileName);
  const std::string bytes = platform::files::readWholeFile(file);
  const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, stem);

  PocketTtsSmallVoice voice;
  voice.name = stem;
  const std::int64_t layers = arch.numLayers;
  voice.kLayers.resize(static_cast<std::size_t>(layers));
  voice.vLayers.resize(static_cast<std::size_t>(layers));
  std::int64_t length = 0;
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string layer = std::to_string(i);
    const auto cache = tensors.find("transformer.layers." + layer + ".self_attn/cache");
    const auto offset = tensors.find("transformer.layers." + layer + ".self_attn/offset");
    if (cache == tensors.end() || offset == tensors.end())
      throw LoadError::malformed(fileName + ": missing layer " + layer);
    const Tensor& c = cache->second;
    // The leading 2 separates keys from values and n is the number of cached positions. Heads and
    // head size must equal the arch, since the split below computes with them.
    if (c.dtype != "F32" || c.shape.size() != 5 || c.shape[0] != 2 || c.shape[1] != 1 ||
        c.shape[3] != arch.numKvHeads || c.shape[4] != arch.headDim) {
      throw LoadError::malformed(fileName + ": layer " + layer + " cache shape " + tensorShapeText(c.shape) +
                                 " does not match [2,1,n," + std::to_string(arch.numKvHeads) + "," +
                                 std::to_string(arch.headDim) + "] F32");
    }
    const std::int64_t n = c.shape[2];
    // With n = 100, 8 heads and a head size of 128, this is 2 * 100 * 8 * 128 * 4 = 819200 bytes.
    const std::int64_t expectedBytes = productSaturated({2, n, arch.numKvHeads, arch.headDim, 4});
    if (n < 0 || c.byteCount != expectedBytes) {
      throw LoadError::invalidSize(stem + ".safetensors layer " + layer + " cache", expectedBytes, c.byteCount);
    }
    const Tensor& o = offset->second;
    if (o.dtype != "I64" || o.byteCount < 8) {
      throw LoadError::malformed(fileName + ": layer " + layer + " offset is not an I64 scalar");
    }
    std::int64_t value = 0;
    std::memcpy(&value, bytes.data() + o.byteOffset, sizeof value);
    // The stored offset must equal the cache length, so that promptLength describes both.
    if (value != n) {
      throw LoadError::malformed(fileName + ": layer " + layer + " offset " + std::to_string(value) +
                                 " != cache length " + std::to_string(n));
    }
    // The first layer sets the length; before it, length is only the initial 0, so there is
    // nothing to compare.
    if (i > 0 && n != length) throw LoadError::malformed(fileName + ": layers differ in length");
    length = n;
    // One half in floats. In the example above it is 102400, so the values start 409600 bytes
    // after the keys.
    const std::int64_t half = n * arch.numKvHeads * arch.headDim;
    copyFloats(voice.kLayers[static_cast<std::size_t>(i)], bytes, c.byteOffset, half);
    copyFloats(voice.vLayers[static_cast<std::size_t>(i)], bytes, c.byteOffset + half * 4, half);
  }
  voice.promptLength = length;
  return voice;
}

PocketTtsSmallConstants::EmbeddingVoice PocketTtsSmallConstants::loadEmbeddingVoice(std::string_view name) const {
  const std::string stem = voiceStem(name);
  const std::string label = "voices/" + stem + std::string(voiceSuffix);
  const fs::path file = voicesDirectory / (stem + std::string(voiceSuffix));
  if (!fs::exists(file)) throw LoadError::fileNotFound(label);
  const std::string bytes = platform::files::readWholeFile(file);
  const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytes, stem);
  auto found = tensors.find("emb");
  // A file with a single tensor is accepted under any name; with several, one must be called
  // "emb".
  if (found == tensors.end() && tensors.size() == 1) found = tensors.begin();
  if (found == tensors.end()) throw LoadError::malformed(label + ": no emb tensor");
  const Tensor& emb = found->second;
  // Only the last dimension is fixed. Leading ones are flattened, so at width 1024 both [125,
  // 1024] and [1, 125, 1024] give 125 rows.
  if (emb.dtype != "F32" || emb.shape.empty() || emb.shape.back() != arch.dModel) {
    throw LoadError::malformed(label + ": emb " + tensorShapeText(emb.shape) + " " + emb.dtype + ", expected [..., " +
                               std::to_string(arch.dModel) + "] F32");
  }
  EmbeddingVoice voice;
  copyFloats(voice.embedding, bytes, emb.byteOffset, emb.byteCount / 4);
  voice.rows = floatCount(voice.embedding) / arch.dModel;
  return voice;
}

// Returns one row per id, joined in the order of ids and with repeats kept, so the result holds
// ids.size() * dModel floats.
std::vector<float> PocketTtsSmallConstants::textEmbeddings(std::span<const std::int64_t> ids) const {
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(arch.dModel, 0));
  // The loader guarantees textVocab rows; a record made elsewhere may hold fewer.
  const std::int64_t rowsHeld =
      width == 0
          ? 0
          : std::min<std::int64_t>(arch.textVocab, floatCount(textEmbedTable) / static_cast<std::int64_t>(width));
  // An empty id list is still fine without a table and gives an empty result.
  if (rowsHeld < 1 && !ids.empty()) {
    throw PocketTTSError::processingFailed("PocketTTS small: the text embedding table has no rows");
  }
  // This is -1 only when ids is empty, and then the loop does not run, so clamp never gets an
  // upper bound below its lower one.
  const std::int64_t last = rowsHeld - 1;
  std::vector<float> rows;
  rows.reserve(ids.size() * width);
  for (const std::int64_t id : ids) {
    // Ids outside the table are moved to its nearest end instead of failing: with 4000 rows, -1
    // reads row 0 and 5000 reads row 3999.
    const auto row = static_cast<std::size_t>(std::clamp<std::int64_t>(id, 0, last));
    const auto begin = textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * width);
    rows.insert(rows.end(), begin, begin + static_cast<std::ptrdiff_t>(width));
  }
  return rows;
}

}  // namespace dezerezizi
