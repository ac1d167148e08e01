// The whole-text front end: normalisation, chunks between whitespace, a
// word between each chunk's punctuation, digit runs read as number words,
// and every letter run of the text resolved in one engine call.
#include <algorithm>
#include <string>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/Paradee/ParadeeScalars.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;
using paradee_scalars::scalarsOf;
using paradee_scalars::textOf;

// Unicode's White_Space property leaves out U+001C to U+001F, so isBreak tests for them
// separately.
bool isInformationSeparator(char32_t scalar) noexcept { return scalar >= 0x1C && scalar <= 0x1F; }
bool isBreak(char32_t scalar) noexcept { return unicode::isWhiteSpace(scalar) || isInformationSeparator(scalar); }
bool isDigit(char32_t scalar) noexcept { return unicode::isDecimalDigit(scalar); }

// phonemizeText calls this on scalars that passed isDigit, which may belong to scripts other than
// Latin. A scalar without a numeric value would count as 0.
int digitValue(char32_t scalar) noexcept {
  const auto value = unicode::numericValue(scalar);
  return value ? static_cast<int>(*value) : 0;
}

// Returns a string because full lower-casing can turn one scalar into several, as it does for
// U+0130.
std::string lowerScalar(char32_t scalar) { return unicode::toLower(textOf(std::u32string_view(&scalar, 1))); }

// Trimmed from the ends of the runs between digits: "3-day" splits into "3" and "-day", and the
// second becomes "day".
constexpr std::u32string_view kRunTrim = U"-.,/:";

}  // namespace

// For a language without an entry phonemizeText passes an empty word; normalizeText then drops the
// sign after a digit and leaves a space, so "50%" becomes "50 ".
const std::unordered_map<ParadeeLanguage, std::string>& ParadeeG2P::percentWords() {
  static const std::unordered_map<ParadeeLanguage, std::string> words = {
      {ParadeeLanguage::hindi, "\u092A\u094D\u0930\u0924\u093F\u0936\u0924"},
      {ParadeeLanguage::french, "pour cent"},
      {ParadeeLanguage::spanish, "por ciento"},
  };
  return words;
}

bool ParadeeG2P::isZeroWidth(char32_t scalar) noexcept {
  return scalar == 0x200B || scalar == 0x200C || scalar == 0x200D || scalar == 0xFEFF;
}

// Combining marks match none of these tests, so a Hindi word that ends in a vowel sign keeps it
// when makeWord strips the edges.
bool ParadeeG2P::isStrippable(char32_t scalar) noexcept {
  return unicode::isPunctuation(scalar) || unicode::isSymbol(scalar) || unicode::isSpaceSeparator(scalar) ||
         unicode::isLineSeparator(scalar) || unicode::isParagraphSeparator(scalar) || isZeroWidth(scalar);
}

// Decides whether a chunk or run has something to pronounce. Numeric scalars that are not decimal
// digits, such as "½", count too, and they travel in the letter runs because isDigit rejects them.
bool ParadeeG2P::isWordScalar(char32_t scalar) noexcept {
  return unicode::isLetter(scalar) || unicode::numericType(scalar) != unicode::NumericType::none;
}

std::u32string ParadeeG2P::normalizeText(std::string_view text, ParadeeLanguage language,
                                         std::string_view percentWord) {
  // Composing first gives the text the same form as the lexicon keys. Zero-width scalars are
  // dropped in the first pass because the later ones test neighbours, and a hidden scalar between
  // a digit and "%" would defeat them.
  const std::string composed = nfcKey(text);
  std::u32string first;
  first.reserve(composed.size());
  for (std::size_t i = 0; i < composed.size();) {
    const char32_t scalar = unicode::decodeNext(composed, i);
    // Maps Devanagari digits to ASCII by their distance from zero: U+096B is 5 above U+0966 and
    // becomes "5".
    if (scalar >= 0x0966 && scalar <= 0x096F) {
      first.push_back(U'0' + (scalar - 0x0966));
    } else if (scalar == 0x00BB) {
      first.push_back(0x201D);
    } else if (scalar == 0x00AB) {
      first.push_back(0x201C);
    } else if (!isZeroWidth(scalar)) {
      first.push_back(scalar);
    }
  }

  std::u32string second;
  second.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    second.push_back(first[i]);
    // A danda written tight against the next word would leave both in one chunk, so a space goes
    // in between. The end of the text and an existing break need none.
    if ((first[i] == 0x0964 || first[i] == 0x0965) && i + 1 < first.size() && !isBreak(first[i + 1])) {
      second.push_back(U' ');
    }
  }

  std::u32string third;
  if (language == ParadeeLanguage::french) {
    third.reserve(second.size());
    const std::size_t n = second.size();
    for (std::size_t j = 0; j < n; ++j) {
      const char32_t scalar = second[j];
      // Drops a space that groups thousands, so that a number stays one digit run: "1 234 567"
      // becomes "1234567", while "1 2345" keeps its space because a fourth digit follows. The
      // tests read second, which stays unchanged, so a space already dropped does not affect the
      // next one. The bounds checks come before the reads they guard.
      const bool grouping = j != 0 && (scalar == U' ' || scalar == 0x202F || scalar == 0x00A0) &&
                            isDigit(second[j - 1]) && j + 3 < n && isDigit(second[j + 1]) && isDigit(second[j + 2]) &&
                            isDigit(second[j + 3]) &&
                            (j + 4 == n || (second[j + 4] != U'_' && !isWordScalar(second[j + 4])));
      if (!grouping) third.push_back(scalar);
    }
  } else {
    third = std::move(second);
  }

  std::u32string percent;
  {
    std::size_t position = 0;
    while (position < percentWord.size()) percent.push_back(unicode::decodeNext(percentWord, position));
  }
  std::u32string result;
  result.reserve(third.size());
  for (std::size_t k = 0; k < third.size();) {
    // Allows one break between the digit and the sign. In "50 %" k stands on "0", i on "%", and
    // the French result is "50 pour cent"; k then moves past the sign. With two breaks the text
    // stays as it is.
    const std::size_t i = k + 1 < third.size() && isBreak(third[k + 1]) ? k + 2 : k + 1;
    if (isDigit(third[k]) && i < third.size() && third[i] == U'%') {
      result.push_back(third[k]);
      result.push_back(U' ');
      result += percent;
      k = i + 1;
    } else {
      result.push_back(third[k]);
      ++k;
    }
  }
  return result;
}

std::vector<std::u32string> ParadeeG2P::splitChunks(std::u32string_view scalars) {
  std::vector<std::u32string> chunks;
  std::size_t start = 0;
  // Runs one step past the last scalar so that the final chunk is closed by the same branch.
  // Neighbouring breaks give i == start and add nothing, so no chunk is empty.
  for (std::size_t i = 0; i <= scalars.size(); ++i) {
    if (i == scalars.size() || isBreak(scalars[i])) {
      if (i > start) chunks.emplace_back(scalars.substr(start, i - start));
      start = i + 1;
    }
  }
  return chunks;
}

// Cuts strippable scalars off both ends and remembers where the core began, so the caller can put
// the punctuation back. "(hola)," gives the core "hola", start 1 and both flags true. Punctuation
// inside the core stays.
std::optional<ParadeeG2P::Word> ParadeeG2P::makeWord(std::u32string_view chunk) {
  const std::size_t n = chunk.size();
  std::size_t start = 0;
  while (start < n && isStrippable(chunk[start])) ++start;
  std::size_t end = n;
  while (end > start && isStrippable(chunk[end - 1])) --end;
  const std::u32string_view core = chunk.substr(start, end - start);
  if (std::none_of(core.begin(), core.end(), isWordScalar)) return std::nullopt;
  return Word{std::u32string(core), start, start > 0, end < n};
}

// Finds the sounds next to a word as the lower-cased last scalar of the word before and first
// scalar of the word after. "#" stands for a pause: an edge of the text, a neighbour without a
// word, or punctuation on either side of the gap. In "los años," the word "años" gets "s" and "#".
std::optional<ParadeeG2P::Context> ParadeeG2P::context(std::size_t index,
                                                       const std::vector<std::optional<Word>>& words) {
  if (index >= words.size() || !words[index]) return std::nullopt;
  const Word& word = *words[index];
  Context pair{"#", "#"};
  if (index > 0 && !word.lead && words[index - 1] && !words[index - 1]->trail && !words[index - 1]->core.empty()) {
    pair.left = lowerScalar(words[index - 1]->core.back());
  }
  if (index + 1 < words.size() && !word.trail && words[index + 1] && !words[index + 1]->lead &&
      !words[index + 1]->core.empty()) {
    pair.right = lowerScalar(words[index + 1]->core.front());
  }
  return pair;
}

// Keeps one entry per word at the same index, empty exactly where the word is empty; phonemizeText
// relies on this when it dereferences pairs[i].
std::vector<std::optional<ParadeeG2P::Context>> ParadeeG2P::contexts(const std::vector<std::optional<Word>>& words) {
  std::vector<std::optional<Context>> pairs;
  pairs.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) pairs.push_back(context(i, words));
  return pairs;
}

// Groups neighbours of the same kind, the flag being true for digits: "A320neo" gives "A", "320"
// and "neo". The runs joined together are the input again.
std::vector<std::pair<bool, std::u32string>> ParadeeG2P::splitDigitRuns(std::u32string_view scalars) {
  std::vector<std::pair<bool, std::u32string>> runs;
  for (const char32_t scalar : scalars) {
    const bool digit = isDigit(scalar);
    if (runs.empty() || runs.back().first != digit) runs.emplace_back(digit, std::u32string());
    runs.back().second.push_back(scalar);
  }
  return runs;
}

// The result is a view into the caller's storage; phonemizeText copies it into kept before the
// runs it came from are gone.
std::u32string_view ParadeeG2P::trimScalars(std::u32string_view scalars, std::u32string_view set) noexcept {
  while (!scalars.empty() && set.find(scalars.front()) != std::u32string_view::npos) scalars.remove_prefix(1);
  while (!scalars.empty() && set.find(scalars.back()) != std::u32string_view::npos) scalars.remove_suffix(1);
  return scalars;
}

// Works in two passes over the chunks. The first reads numbers at once but queues letter runs as
// jobs, and the second puts the text together after phonemizeJobs has answered for the whole
// queue.
std::string ParadeeG2P::phonemizeText(std::string_view text, ParadeeLanguage language) const {
  const auto percent = percentWords().find(language);
  const std::string percentWord = percent != percentWords().end() ? percent->second : std::string();
  const std::u32string scalars = normalizeText(text, language, percentWord);
  const std::vector<std::u32string> chunks = splitChunks(scalars);
  std::vector<std::optional<Word>> words;
  words.reserve(chunks.size());
  for (const auto& chunk : chunks) words.push_back(makeWord(chunk));
  const std::vector<std::optional<Context>> pairs = contexts(words);
  // A language without a number table reads from this empty one. It is static so that the
  // reference below stays valid.
  static const NumberTable noNumbers;
  const auto table = data().numbers.find(std::string(rawValue(language)));
  const NumberTable& numbers = table != data().numbers.end() ? table->second : noNumbers;

  // parts is empty for a chunk without a word, whose text then sits whole in prefix. Otherwise
  // each part is finished phonemes or the index of a job.
  struct ChunkResult {
    std::string prefix;
    std::optional<std::vector<Part>> parts;
    std::string suffix;
  };
  std::vector<ChunkResult> results;
  results.reserve(chunks.size());
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (!words[i]) {
      results.push_back({textOf(chunks[i]), std::nullopt, {}});
      continue;
    }
    const Word& word = *words[i];
    const Context& pair = *pairs[i];
    const std::u32string_view chunk = chunks[i];
    ChunkResult result{textOf(chunk.substr(0, word.start)), std::vector<Part>(),
                       textOf(chunk.substr(word.start + word.core.size()))};
    std::vector<std::pair<bool, std::u32string>> kept;
    for (auto& [digit, run] : splitDigitRuns(word.core)) {
      if (digit) {
        kept.emplace_back(true, std::move(run));
        continue;
      }
      const std::u32string_view trimmed = trimScalars(run, kRunTrim);
      // A run of bare punctuation between digits is dropped here: "12:30" keeps "12" and "30" and
      // loses the colon. A word still keeps at least one run, because its core holds a word
      // scalar.
      if (std::any_of(trimmed.begin(), trimmed.end(), isWordScalar)) kept.emplace_back(false, trimmed);
    }
    for (std::size_t r = 0; r < kept.size(); ++r) {
      // The neighbouring words matter just at the outer ends of the chunk; between runs inside it
      // a pause is assumed.
      const std::string left = r == 0 ? pair.left : "#";
      const std::string right = r + 1 == kept.size() ? pair.right : "#";
      const std::u32string& run = kept[r].second;
      if (!kept[r].first) {
        // Taken before the job is added, so it is the position the job is about to get.
        result.parts->emplace_back(jobs.size());
        jobs.push_back({textOf(run), left, right});
      } else if (run.size() <= 9) {
        std::uint64_t value = 0;
        // At most nine digits arrive here, so the value stays within 999,999,999; "320" builds up
        // as 3, 32, 320. Longer runs are read digit by digit below.
        for (const char32_t digit : run) value = value * 10 + static_cast<std::uint64_t>(digitValue(digit));
        result.parts->emplace_back(readNumber(value, language, numbers, left));
      } else {
        // A digit alone is one word in every reader, so a digit's reading
        // is the reading of its value after a pause.
        std::string reading;
        for (std::size_t d = 0; d < run.size(); ++d) {
          if (d) reading += ' ';
          reading += readNumber(static_cast<std::uint64_t>(digitValue(run[d])), language, numbers, "#");
        }
        result.parts->emplace_back(std::move(reading));
      }
    }
    results.push_back(std::move(result));
  }

  // The parts hold job indexes, so the answers must come back one per job and in the same order.
  const std::vector<std::string> spelled = phonemizeJobs(jobs, language);
  std::string out;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The original whitespace is not restored: however many breaks stood between two chunks, one
    // space comes back.
    if (i) out += ' ';
    const ChunkResult& result = results[i];
    out += result.prefix;
    if (result.parts) {
      for (std::size_t p = 0; p < result.parts->size(); ++p) {
        if (p) out += ' ';
        const Part& part = (*result.parts)[p];
        if (const auto* verbatim = std::get_if<std::string>(&part)) {
          out += *verbatim;
        } else {
          out += spelled[std::get<std::size_t>(part)];
        }
      }
    }
    out += result.suffix;
  }
  // Covers the whole output, so hyphens in copied punctuation go along with those in phonemes. "-"
  // is never part of a longer UTF-8 sequence, so removing the byte leaves the other characters
  // whole.
  std::erase(out, '-');
  return out;
}

}  // namespace dezerezizi
