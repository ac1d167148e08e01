/*
 * Reads a pack's state description from JSON and refuses numbers that contradict each other or are
 * out of range. load() finds the file, decodes it through fromJson and ends with validate(), which
 * runs checkConsistency for the relations between the numbers and then checks the state shapes.
 * fromJson does no range checks itself, so a caller that uses it directly has to validate the
 * result.
 */
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallStateInfo.h"

#include <algorithm>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view stateFileName = "pocket_state.json";
// Counts elements, not bytes; exactly 2^31 is still accepted.
constexpr std::int64_t stateElementLimit = std::int64_t{1} << 31;

[[noreturn]] void rejectStateInfo(std::string_view key, const std::string& value) {
  throw PocketTTSError::processingFailed(std::string(stateFileName) + " is invalid: " + std::string(key) + " " + value);
}

std::string stateShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Entries must be counts, and their product must stay a buffer one can
// hold (and compute without overflow).
void checkStateShapes(std::string_view key, const std::map<std::string, std::vector<std::int64_t>>& shapes) {
  for (const auto& [name, shape] : shapes) {
    std::int64_t elements = 1;
    // The limit is tested after each extent: [65536, 32768] gives 2^31 and passes, [65536, 65536]
    // gives 2^32 and is rejected. An empty shape counts as one element. A zero extent makes the
    // product 0, yet a negative extent after it is still caught.
    for (const std::int64_t extent : shape) {
      if (extent < 0 || __builtin_mul_overflow(elements, extent, &elements) || elements > stateElementLimit) {
        rejectStateInfo(std::string(key) + "." + name, stateShapeText(shape));
      }
    }
  }
}

}  // namespace

bool PocketTtsSmallStateInfo::hasGenerateDecode() const {
  return std::find(functions.begin(), functions.end(), "generate_decode") != functions.end();
}

std::string PocketTtsSmallStateInfo::inconsistencyText() const {
  return std::string(stateFileName) + " is inconsistent: capacity " + std::to_string(mimiCapacity) + ", tokens/frame " +
         std::to_string(mimiTokensPerFrame) + ", phases " + std::to_string(mimiPhases) + ", L " +
         std::to_string(kvCacheLen);
}

// The token test comes first because it guards the % and / after it against a zero divisor.
// Capacity 250 with 2 tokens needs 250 phases, both halving to 125; 251 phases would also halve to
// 125, so the evenness test has to reject them.
void PocketTtsSmallStateInfo::checkConsistency() const {
  // Phases = 2 x capacity / tokens, without doubling a value that may overflow.
  const bool consistent = mimiTokensPerFrame >= 1 && mimiCapacity % mimiTokensPerFrame == 0 && mimiPhases % 2 == 0 &&
                          mimiPhases / 2 == mimiCapacity / mimiTokensPerFrame && kvCacheLen >= 1 &&
                          condPrefillTMax >= 1;
  if (!consistent) throw PocketTTSError::processingFailed(inconsistencyText());
}

void PocketTtsSmallStateInfo::validate() const {
  // Capacity -4 with 2 tokens and -4 phases gets through here, since both quotients are -2.
  checkConsistency();
  // A negative capacity passes the rules above with as negative a phase count.
  if (mimiCapacity < 0) rejectStateInfo("mimi_capacity", std::to_string(mimiCapacity));
  checkStateShapes("mimi_conv_io", mimiConvIO);
  checkStateShapes("mimi_state", mimiState);
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::load(const fs::path& packFolder) {
  const fs::path file = packFolder / std::string(stateFileName);
  // Tested first so that a missing file is reported as a missing model and not as a read error.
  if (!fs::exists(file)) throw PocketTTSError::modelNotFound("pocket_state.json missing in " + packFolder.string());
  const auto document = platform::json::parse(platform::files::readWholeFile(file));
  auto info = fromJson(platform::json::Decoder(document));
  info.validate();
  return info;
}

PocketTtsSmallStateInfo PocketTtsSmallStateInfo::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  using Shapes = std::map<std::string, std::vector<std::int64_t>>;
  PocketTtsSmallStateInfo info;
  info.functions = decoder.required<std::vector<std::string>>("functions");
  info.kvCacheLen = decoder.required<std::int64_t>("kv_cache_len");
  info.condPrefillTMax = decoder.required<std::int64_t>("cond_prefill_t_max");
  info.mimiPhases = decoder.required<std::int64_t>("mimi_phases");
  info.mimiCapacity = decoder.required<std::int64_t>("mimi_capacity");
  info.mimiTokensPerFrame = decoder.required<std::int64_t>("mimi_tokens_per_frame");
  info.mimiConvIO = decoder.required<Shapes>("mimi_conv_io");
  info.mimiState = decoder.required<Shapes>("mimi_state");
  return info;
}

}  // namespace dezerezizi
