/*
 * Turns words into phoneme strings, from the lexicons first and from the neural model for what
 * they lack. phonemize and phonemizeJobs both end in runNeural, which encodes words as id rows and
 * hands them in batches to predictBatch; that pads the rows, predicts, and passes the output
 * through readBest and decodeBest. Order is kept all the way, so results can be matched to jobs by
 * index alone. The methods are const and share only the data, the model, the hook and the fallback
 * id fixed at construction.
 */
#include "Dezerezizi/Paradee/ParadeeG2P.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "Dezerezizi/Paradee/ParadeeError.h"
#include "Dezerezizi/Paradee/ParadeeScalars.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;
using paradee_scalars::scalarsOf;
using paradee_scalars::textOf;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// The scalar of a text of exactly one scalar.
std::optional<char32_t> singleScalar(std::string_view text) {
  // Decoding needs at least one byte to read.
  if (text.empty()) return std::nullopt;
  std::size_t position = 0;
  const char32_t scalar = unicode::decodeNext(text, position);
  // Bytes left over mean a second scalar: "ab" stops at position 1 of 2 and gives none.
  if (position != text.size()) return std::nullopt;
  return scalar;
}

std::int32_t lookup(const std::unordered_map<std::string, std::int32_t>& specials, const std::string& symbol,
                    std::int32_t fallback) {
  const auto found = specials.find(symbol);
  return found != specials.end() ? found->second : fallback;
}

std::string langTag(ParadeeLanguage language) { return "<" + std::string(rawValue(language)) + ">"; }

constexpr std::u32string_view kPhonemizeTrim = U"-.,/:'";

}  // namespace

ParadeeG2P::ParadeeG2P(std::shared_ptr<const ParadeeG2PData> data, platform::ml::Model model, PredictionHook hook)
    : data_(std::move(data)), model_(std::move(model)), hook_(std::move(hook)) {
  // Reads data_ because the parameter has already been moved from. The data must not be null. An
  // id of 0 stands in when the vocabulary has no "<unk>".
  fallbackId_ = lookup(data_->specials, "<unk>", 0);
}

std::optional<std::string> ParadeeG2P::phonemize(std::string_view word, bool british) const {
  const std::u32string scalars = scalarsOf(nfcKey(word));
  // Tested on the whole word before trimming, so "mp3" is refused outright and never reaches the
  // lexicon or the model.
  if (std::any_of(scalars.begin(), scalars.end(), unicode::isDecimalDigit)) return std::nullopt;
  // Only the ends are trimmed: "'tis," becomes "tis", while "don't" keeps its apostrophe.
  const std::u32string_view trimmed = trimScalars(scalars, kPhonemizeTrim);
  if (std::none_of(trimmed.begin(), trimmed.end(), isWordScalar)) return std::nullopt;
  const std::string w = textOf(trimmed);
  const ParadeeLanguage language = british ? ParadeeLanguage::britishEnglish : ParadeeLanguage::americanEnglish;
  const auto map = data_->englishLowercased.find(std::string(rawValue(language)));
  // A language without a lower-cased lexicon is no error; the word goes to the model.
  if (map != data_->englishLowercased.end()) {
    const auto found = map->second.find(unicode::toLower(w));
    if (found != map->second.end()) return found->second;
  }
  // The word comes without neighbours, so both contexts are "#".
  auto results = runNeural({NeuralJob{language, "#", w, "#"}});
  if (results.empty()) return std::nullopt;
  return std::move(results.front());
}

// Works in two passes: the first fills the slots the lexicon can answer and notes the indices of
// the rest, the second sends those to the model together. Collecting them first lets many words
// share one prediction.
std::vector<std::string> ParadeeG2P::phonemizeJobs(const std::vector<Job>& jobs, ParadeeLanguage language) const {
  std::vector<std::string> results(jobs.size());
  std::vector<std::size_t> unresolved;
  const auto lexicon = data_->lexicon.find(std::string(rawValue(language)));
  const bool hasLexicon = lexicon != data_->lexicon.end();
  std::string key;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (hasLexicon) {
      const std::string word = nfcKey(jobs[i].word);
      // The in-context key is word, left and right joined by tabs, so the three parts must be in
      // this order to match. The string lives outside the loop to reuse its buffer.
      key.assign(word).append("\t").append(jobs[i].left).append("\t").append(jobs[i].right);
      const auto inContext = lexicon->second.inContext.find(key);
      // An empty in-context entry falls through to the word entry instead of silencing the word.
      if (inContext != lexicon->second.inContext.end() && !inContext->second.empty()) {
        results[i] = inContext->second;
        continue;
      }
      const auto entry = lexicon->second.words.find(word);
      if (entry != lexicon->second.words.end()) {
        results[i] = entry->second;
        continue;
      }
    }
    unresolved.push_back(i);
  }
  if (unresolved.empty()) return results;
  std::vector<NeuralJob> neural;
  neural.reserve(unresolved.size());
  for (const std::size_t i : unresolved) neural.push_back({language, jobs[i].left, jobs[i].word, jobs[i].right});
  std::vector<std::string> spelled = runNeural(neural);
  for (std::size_t k = 0; k < unresolved.size() && k < spelled.size(); ++k) {
    // With jobs 0 and 2 unresolved, spelled[1] belongs in results[2].
    results[unresolved[k]] = std::move(spelled[k]);
  }
  return results;
}

std::vector<std::string> ParadeeG2P::runNeural(const std::vector<NeuralJob>& jobs) const {
  std::vector<std::string> results;
  if (jobs.empty()) return results;
  results.reserve(jobs.size());
  std::vector<std::vector<std::int32_t>> batch;
  // 130 jobs make batches of 64, 64 and 2.
  for (std::size_t start = 0; start < jobs.size(); start += batchSize) {
    const std::size_t end = std::min(jobs.size(), start + batchSize);
    batch.clear();
    for (std::size_t i = start; i < end; ++i) {
      batch.push_back(encodeRow(jobs[i].language, jobs[i].left, jobs[i].word, jobs[i].right));
    }
    for (std::string& spelled : predictBatch(batch)) results.push_back(std::move(spelled));
  }
  return results;
}

// Gives one id per scalar, unknown ones included, so the row's length follows the word's length.
std::vector<std::int32_t> ParadeeG2P::inputIds(std::u32string_view scalars) const {
  std::vector<std::int32_t> ids;
  ids.reserve(scalars.size());
  for (const char32_t scalar : scalars) {
    const auto found = data_->inputs.find(scalar);
    ids.push_back(found != data_->inputs.end() ? found->second : fallbackId_);
  }
  return ids;
}

std::vector<std::int32_t> ParadeeG2P::encodeRow(ParadeeLanguage language, std::string_view left, std::string_view word,
                                                std::string_view right) const {
  // "#" has no special case: it is looked up among the inputs like a letter. An empty or longer
  // context gets the fallback id.
  const auto contextId = [&](std::string_view context) {
    const auto scalar = singleScalar(context);
    if (!scalar) return fallbackId_;
    const auto found = data_->inputs.find(*scalar);
    return found != data_->inputs.end() ? found->second : fallbackId_;
  };
  std::u32string scalars = scalarsOf(unicode::toLower(word));
  // Cut after lower-casing, so the limit counts the scalars the model receives.
  if (scalars.size() > maxWordScalars) scalars.resize(maxWordScalars);
  std::vector<std::int32_t> row;
  // The 5 are the tag, two contexts and two separators: a four-letter word gives 9 ids, and no row
  // exceeds 65.
  row.reserve(scalars.size() + 5);
  row.push_back(lookup(data_->specials, langTag(language), fallbackId_));
  row.push_back(contextId(left));
  row.push_back(lookup(data_->specials, "<s1>", fallbackId_));
  for (const std::int32_t id : inputIds(scalars)) row.push_back(id);
  row.push_back(lookup(data_->specials, "<s2>", fallbackId_));
  row.push_back(contextId(right));
  return row;
}

std::vector<std::string> ParadeeG2P::predictBatch(const std::vector<std::vector<std::int32_t>>& rows) const {
  if (rows.empty()) return {};
  std::size_t longest = 0;
  std::vector<std::size_t> lengths;
  lengths.reserve(rows.size());
  for (const auto& row : rows) {
    lengths.push_back(row.size());
    longest = std::max(longest, row.size());
  }
  platform::ml::DictionaryFeatureProvider output;
  // Covers the arrays, the hook and the prediction, so a failure in any of them reaches the caller
  // as ParadeeError. One thrown by the hook itself passes through unchanged.
  try {
    const auto batch = static_cast<std::int64_t>(rows.size());
    const auto width = static_cast<std::int64_t>(longest);
    MultiArray chars({batch, width}, MultiArrayDataType::int32);
    MultiArray pad({batch, width}, MultiArrayDataType::int32);
    std::int32_t* charIds = chars.data<std::int32_t>();
    std::int32_t* padFlags = pad.data<std::int32_t>();
    for (std::size_t b = 0; b < rows.size(); ++b) {
      std::copy(rows[b].begin(), rows[b].end(), charIds + b * longest);
      // Flags the tail after the row's own ids: with a longest row of 9, a row of 7 gets 1 in
      // columns 7 and 8.
      std::fill(padFlags + b * longest + rows[b].size(), padFlags + (b + 1) * longest, 1);
    }
    const platform::ml::DictionaryFeatureProvider inputs({{"chars", chars}, {"pad", pad}});
    if (hook_) hook_(inputs);
    output = model_.prediction(inputs);
  } catch (const ParadeeError&) {
    throw;
  } catch (...) {
    throw ParadeeError::predictionFailed("G2P: " + platform::exceptionText(std::current_exception()));
  }
  // Takes the unpadded lengths, so output positions that belong to padding are not decoded.
  const auto ids = readBest(output, lengths);
  std::vector<std::string> results;
  results.reserve(ids.size());
  for (const auto& row : ids) results.push_back(decodeBest(row));
  return results;
}

std::vector<std::vector<std::int32_t>> ParadeeG2P::readBest(const platform::ml::FeatureProvider& output,
                                                            std::span<const std::size_t> rowLengths) {
  const auto feature = output.featureValue("best");
  if (!feature || feature->type() != platform::ml::FeatureType::multiArray) {
    throw ParadeeError::predictionFailed("G2P output 'best' missing");
  }
  const MultiArray& best = feature->multiArrayValue();
  const MultiArrayDataType type = best.dataType();
  if (type != MultiArrayDataType::int32 && type != MultiArrayDataType::float32) {
    throw ParadeeError::predictionFailed("G2P output 'best' has data type " + std::to_string(platform::ml::code(type)));
  }
  std::size_t longest = 0;
  for (const std::size_t length : rowLengths) longest = std::max(longest, length);
  const auto rows = static_cast<std::int64_t>(rowLengths.size());
  // Each input position has three output positions: a longest row of 9 needs 27 columns. The shape
  // is checked before any element is read through the raw pointer; larger shapes are accepted.
  const auto needed = static_cast<std::int64_t>(3 * longest);
  const auto& shape = best.shape();
  if (shape.size() < 2 || shape[0] < rows || shape[1] < needed) {
    throw ParadeeError::predictionFailed("G2P output 'best' has shape " + platform::ml::shapeText(shape) +
                                         ", expected [" + std::to_string(rows) + ", at least " +
                                         std::to_string(needed) + "]");
  }
  // Strides count elements, not bytes: id j of row b is at b * rowStride + j * positionStride.
  const std::int64_t rowStride = best.strides()[0];
  const std::int64_t positionStride = best.strides()[1];
  std::vector<std::vector<std::int32_t>> ids(rowLengths.size());
  for (std::size_t b = 0; b < rowLengths.size(); ++b) {
    const std::size_t count = 3 * rowLengths[b];
    ids[b].resize(count);
    const std::int64_t base = static_cast<std::int64_t>(b) * rowStride;
    if (type == MultiArrayDataType::int32) {
      const std::int32_t* data = static_cast<const std::int32_t*>(best.dataPointer());
      for (std::size_t j = 0; j < count; ++j) ids[b][j] = data[base + static_cast<std::int64_t>(j) * positionStride];
    } else {
      const float* data = static_cast<const float*>(best.dataPointer());
      for (std::size_t j = 0; j < count; ++j) {
        // Widened to double because float cannot hold 2147483647 exactly. The range test must
        // precede the cast, which is undefined for values outside 32 bits.
        const double value =
            std::trunc(static_cast<double>(data[base + static_cast<std::int64_t>(j) * positionStride]));
        // NaN fails both comparisons.
        if (!(value >= -2147483648.0 && value <= 2147483647.0)) {
          throw ParadeeError::predictionFailed("G2P output 'best' holds a value that is not an id");
        }
        ids[b][j] = static_cast<std::int32_t>(value);
      }
    }
  }
  return ids;
}

// The ids 5 5 0 5 7 give entry 5 twice, then entry 7: the second 5 is a repeat, but the blank lets
// the third count again.
std::string ParadeeG2P::decodeBest(std::span<const std::int32_t> ids) const {
  std::string result;
  std::int32_t previous = 0;
  const auto count = static_cast<std::int64_t>(data_->outputs.size());
  for (const std::int32_t id : ids) {
    if (id != previous && id > 0 && id < count) result += data_->outputs[static_cast<std::size_t>(id)];
    // Updated for dropped ids too; otherwise a blank could not separate two equal symbols.
    previous = id;
  }
  return result;
}

}  // namespace dezerezizi
