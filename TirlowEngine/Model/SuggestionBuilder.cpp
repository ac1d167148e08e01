#include "TirlowEngine/Model/SuggestionBuilder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TirlowEngine/Model/FillerRegions.h"
#include "TirlowEngine/Model/IntervalIndex.h"
#include "TirlowEngine/Model/OverlapSet.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

constexpr std::string_view frameNetworkPrefix = "ruuk-";
constexpr double shortestFiller = 0.149999999;
constexpr double wordMargin = 0.02;
constexpr double lenientFraction = 0.4;
constexpr int lenientPasses = 4;
constexpr double shortestCutPiece = 0.29999999899999996;
constexpr double pauseTolerance = 1e-6;
// The sound finder pads each voiced run by this much on either side; the
// run itself is where the sound is heard.
constexpr double soundPadding = 0.1;
constexpr double heldVowelSeconds = 0.3;
// "ah" is how the recogniser writes the "uh" of running speech, which is
// short; other vowels are words too often to be taken when short.
constexpr double heldOpenVowelSeconds = 0.2;
constexpr double heldHumSeconds = 0.15;
// A word the recogniser doubted that holds a filler it folded in: the
// detector hears a filler over much of it, or the word lasts far longer
// than its letters need inside one voiced sound.
constexpr float absorbedConfidence = 0.6f;
constexpr double absorbedShortest = 0.2;
constexpr double absorbedDetectedShare = 0.4;
constexpr double absorbedHeldShortest = 0.25;
constexpr double absorbedSecondsPerLetter = 0.15;
constexpr double heldInsideSound = 0.9;
// A word closing a sentence is a filler only where it is plainly a held
// sound the recogniser spelt as a word: the detector hears a filler over
// most of it, and it lasts far longer than its letters need.
constexpr double closingDetectedShare = 2.0 / 3.0;
constexpr double closingHeldShortest = 0.5;
constexpr double closingSecondsPerLetter = 0.25;
// A hum the recogniser folded into the start of the word after a pause
// ("hmm, wait" as "wait"): the word is held far past what its letters
// need, and the hum is the time before what they need.
constexpr double humHeadGap = 0.25;
constexpr double humHeadShortest = 0.6;
constexpr double humHeadSecondsPerLetter = 0.16;
// A word of three letters or fewer is often drawn out itself ("so...").
constexpr double humHeadFewestLetters = 4;
constexpr double spokenSecondsPerLetter = 0.1;
constexpr double frameSeconds = 0.01;
constexpr std::ptrdiff_t scoreHalfWindow = 4;
// A voiced sound that no word accounts for and that lasts as long as a
// hesitation is one, as long as it keeps this far from every word.
constexpr double shortestUnworded = 0.25;
constexpr double longestUnworded = 1.5;
constexpr double unwordedClearance = 0.05;

bool byStartThenEnd(const TimeRange& a, const TimeRange& b) { return compareNanLast(a, b) < 0; }

bool isFinite(const TimeRange& range) { return std::isfinite(range.start) && std::isfinite(range.end); }

// Keeps a filler at least 0.02 s clear of every spoken word that sticks out
// of it. Short ranges are never trimmed and never dropped.
std::optional<TimeRange> strictTrim(const TimeRange& range, const IntervalIndex& speech) {
  const double a = range.start;
  const double b = range.end;
  if (b - a < shortestFiller) return range;
  const auto& sorted = speech.sorted();
  const auto& running = speech.runningEnd();
  const std::size_t lo = speech.countStartingBefore(b);
  double r = a;
  double d = b;
  bool changed = true;
  while (changed && r < d) {
    changed = false;
    for (std::size_t k = lo; k-- > 0;) {
      if (!(r < running[k])) break;
      const double s = sorted[k].start;
      const double e = sorted[k].end;
      if (!(r < e && s < d)) continue;
      if (s < r) {
        r = e + wordMargin;
        changed = true;
        if (d < e) d = s - wordMargin;
      } else if (d < e) {
        d = s - wordMargin;
        changed = true;
      }
    }
  }
  if (r == a && d == b) return range;
  if (d - r >= shortestFiller) return TimeRange(r, d);
  return std::nullopt;
}

// Lets a filler eat into a word by up to `fraction` of the word's length
// (less 0.02 s), and ignores words it overlaps by less than that.
std::optional<TimeRange> lenientTrim(const TimeRange& range, const IntervalIndex& speech, double fraction) {
  const double a = range.start;
  const double b = range.end;
  if (b - a < shortestFiller) return range;
  const auto& sorted = speech.sorted();
  const auto& running = speech.runningEnd();
  double r = a;
  double g = b;
  for (int pass = 0; pass < lenientPasses; ++pass) {
    const double startR = r;
    const double startG = g;
    for (std::size_t k = speech.countStartingBefore(g); k-- > 0;) {
      if (!(r < running[k])) break;
      const double s = sorted[k].start;
      const double e = sorted[k].end;
      if (!(r < e && s < g)) continue;
      const double overlap = std::min(g, e) - std::max(r, s);
      const double share = fraction * (e - s);
      if (share > overlap) continue;
      const double allowance = std::max(0.0, share - wordMargin);
      if (r <= s) {
        g = std::min(s + allowance, g);
      } else if (e <= g) {
        r = std::max(r, e - allowance);
      } else if (r - s < e - g) {
        g = std::min(s + allowance, g);
        r = std::min(r, g);
      } else {
        r = std::max(e - allowance, r);
        g = std::max(g, r);
      }
    }
    if (r == startR && g == startG) break;
  }
  if (r == a && g == b) return range;
  if (g - r >= shortestFiller) return TimeRange(r, g);
  return std::nullopt;
}

// How a recogniser spells a hesitation sound that is not a filler word in
// itself, per language: a vowel that may also be a word ("ah", "oh"), or a
// hum that never is ("ma", "hmer").
enum class Spelling { none, openVowel, vowel, hum };

std::string lettersOf(std::string_view text) {
  std::string plain;
  for (const char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) plain += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return plain;
}

Spelling hesitationSpelling(std::string_view language, std::string_view text) {
  if (language.substr(0, 2) != "en") return Spelling::none;
  const std::string plain = lettersOf(text);
  static constexpr std::string_view openVowels[] = {"ah", "ahh", "aah", "ahm"};
  static constexpr std::string_view vowels[] = {"oh", "ohh", "r", "err", "eh"};
  if (std::find(std::begin(openVowels), std::end(openVowels), plain) != std::end(openVowels)) return Spelling::openVowel;
  static constexpr std::string_view hums[] = {"ma", "mah", "hum", "m"};
  if (std::find(std::begin(vowels), std::end(vowels), plain) != std::end(vowels)) return Spelling::vowel;
  if (std::find(std::begin(hums), std::end(hums), plain) != std::end(hums)) return Spelling::hum;
  if (plain.starts_with("hm")) return Spelling::hum;
  return Spelling::none;
}

// The share of the word's frames whose smoothed filler score (the mean of
// the 9 frames around it, as the regions take it) is above the threshold.
double detectedShare(std::span<const float> probabilities, const Word& word, float threshold) {
  const auto count = static_cast<std::ptrdiff_t>(probabilities.size());
  const double frames = std::round((word.end - word.start) / frameSeconds);
  if (!(frames >= 1)) return 0;
  // Clamped in floating point first: a word far past the end has no frames.
  const auto first = static_cast<std::ptrdiff_t>(std::clamp(std::round(word.start / frameSeconds), 0.0, double(count)));
  const auto after = static_cast<std::ptrdiff_t>(std::clamp(std::round(word.end / frameSeconds), 0.0, double(count)));
  std::ptrdiff_t above = 0;
  for (std::ptrdiff_t i = first; i < after; ++i) {
    double sum = 0;
    for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - scoreHalfWindow);
         j <= std::min(count - 1, i + scoreHalfWindow); ++j) {
      sum += static_cast<double>(probabilities[static_cast<std::size_t>(j)]);
    }
    if (sum / (2 * scoreHalfWindow + 1) > threshold) ++above;
  }
  return static_cast<double>(above) / frames;
}

// A word the recogniser doubted that is a filler it wrote as a real word:
// the detector hears a filler over much of it, or it is held far longer
// than its letters need within one voiced sound.
bool absorbedFiller(const Analysis& analysis, const Word& word, float threshold, const IntervalIndex& sounds) {
  if (analysis.transcript.language.substr(0, 2) != "en") return false;
  if (!(word.confidence < absorbedConfidence)) return false;
  const double length = word.end - word.start;
  if (!(length >= absorbedShortest)) return false;
  if (detectedShare(analysis.fillerProbabilities, word, threshold) >= absorbedDetectedShare) return true;
  const auto letters = static_cast<double>(lettersOf(word.text).size());
  if (!(length >= absorbedHeldShortest && letters > 0 && length >= absorbedSecondsPerLetter * letters)) return false;
  // Held within one voiced sound: the aligner's edges may stray a little
  // past the sound's.
  const auto& voiced = sounds.sorted();
  for (std::size_t k = sounds.countStartingBefore(word.end); k-- > 0;) {
    if (!(word.start < sounds.runningEnd()[k])) break;
    const double inside = std::min(word.end, voiced[k].end) - std::max(word.start, voiced[k].start);
    if (inside >= heldInsideSound * length) return true;
  }
  return false;
}

// A word closing a sentence that is a held filler spelt as a word ("Good
// owl." for a drawn-out "uh"): scored a filler over most of its frames and
// held far past what its letters need.
bool heldClosingFiller(const Analysis& analysis, const Word& word, float threshold) {
  if (analysis.transcript.language.substr(0, 2) != "en") return false;
  const double length = word.end - word.start;
  const auto letters = static_cast<double>(lettersOf(word.text).size());
  if (!(letters > 0 && length >= closingHeldShortest && length >= closingSecondsPerLetter * letters)) return false;
  return detectedShare(analysis.fillerProbabilities, word, threshold) >= closingDetectedShare;
}

// A hum the aligner gave less time than the voiced sound it is heard in:
// the sound as heard holds no other word and is as long as a held hum.
bool humHeldInItsSound(std::span<const Word> words, std::size_t k, const IntervalIndex& sounds) {
  const Word& word = words[k];
  const double middle = (word.start + word.end) / 2;
  const auto& voiced = sounds.sorted();
  for (std::size_t i = sounds.countStartingBefore(middle); i-- > 0;) {
    if (!(middle < sounds.runningEnd()[i])) break;
    const double a = voiced[i].start + soundPadding;
    const double b = voiced[i].end - soundPadding;
    if (!(a <= middle && middle < b) || b - a < heldHumSeconds) continue;
    const bool alone = (k == 0 || !(words[k - 1].end > a)) && (k + 1 == words.size() || !(words[k + 1].start < b));
    if (alone) return true;
  }
  return false;
}

// Where a word is last heard: its end, or the end of the sound it is heard
// in where the aligner carried the end on into the quiet after it. A word
// no sound holds keeps its end.
double heardEnd(const Word& word, const IntervalIndex& sounds) {
  const auto& voiced = sounds.sorted();
  std::optional<double> last;
  for (std::size_t i = sounds.countStartingBefore(word.end); i-- > 0;) {
    if (!(word.start < sounds.runningEnd()[i])) break;
    if (voiced[i].end > word.start) last = std::max(last.value_or(voiced[i].end), voiced[i].end);
  }
  return last ? std::min(word.end, *last) : word.end;
}

// Where a word is first heard: its start, or the start of the first sound
// in it where the aligner began the word in the quiet before it. A word
// no sound holds keeps its start.
double heardStart(const Word& word, const IntervalIndex& sounds) {
  const auto& voiced = sounds.sorted();
  std::optional<double> first;
  for (std::size_t i = sounds.countStartingBefore(word.end); i-- > 0;) {
    if (!(word.start < sounds.runningEnd()[i])) break;
    if (!(voiced[i].end > word.start)) continue;
    if (!(voiced[i].start > word.start)) return word.start;
    first = std::min(first.value_or(voiced[i].start), voiced[i].start);
  }
  return first.value_or(word.start);
}

// A held vowel is a loud voiced sound: a vowel spelling the sound finder
// heard none in, where it heard sounds elsewhere, is a word said on its own
// ("Oh," before a sentence). Without any sounds (an analysis made before
// they were found) nothing is known. A hum needs no such sound: a quiet
// murmur may stay under the sound finder's level.
bool vowelWithoutSound(std::string_view language, const Word& word, const IntervalIndex& sounds) {
  if (sounds.empty() || sounds.overlaps(word.start, word.end)) return false;
  const Spelling spelling = hesitationSpelling(language, word.text);
  return spelling == Spelling::openVowel || spelling == Spelling::vowel;
}

// The stretch with the filler words it touches: the filler as said.
TimeRange withFillerWords(const TimeRange& range, const IntervalIndex& fillerWords) {
  double a = range.start;
  double b = range.end;
  for (bool grown = true; grown;) {
    grown = false;
    const auto& sorted = fillerWords.sorted();
    for (std::size_t k = fillerWords.countStartingBefore(b); k-- > 0;) {
      if (!(a < fillerWords.runningEnd()[k])) break;
      const TimeRange& word = sorted[k];
      if (!(word.end > a && word.start < b)) continue;
      if (word.start < a || word.end > b) {
        a = std::min(a, word.start);
        b = std::max(b, word.end);
        grown = true;
      }
    }
  }
  return TimeRange(a, b);
}

// The filler as heard: grown over the voiced sound that carries it and its
// fading (the sound finder's padding), but
// never past the gap to a neighbouring spoken word. A stretch that touches
// a spoken word is left as it is; nothing is ever shrunk.
TimeRange heldOut(const TimeRange& range, const IntervalIndex& speech, const IntervalIndex& sounds) {
  const double a = range.start;
  const double b = range.end;
  if (speech.overlaps(a, b)) return range;
  const double left = speech.maxEndBefore(a) + wordMargin;
  const double right = speech.firstStartAtOrAfter(b).value_or(std::numeric_limits<double>::infinity()) - wordMargin;
  double grownA = a;
  double grownB = b;
  const auto& held = sounds.sorted();
  for (std::size_t k = sounds.countStartingBefore(b); k-- > 0;) {
    if (!(a < sounds.runningEnd()[k])) break;
    // The sound with its padding: a held sound fades out over it.
    const double s = held[k].start;
    const double e = held[k].end;
    if (!(e > a && s < b)) continue;
    grownA = std::min(grownA, std::max(s, left));
    grownB = std::max(grownB, std::min(e, right));
  }
  return TimeRange(std::min(a, grownA), std::max(b, grownB));
}

// The timed words (finite times, sorted by start, end, then position) with
// the running maximum of their ends.
class WordIndex {
 public:
  explicit WordIndex(std::span<const Word> words) : words_(words) {
    starts_.reserve(words.size());
    running_.reserve(words.size());
    double running = -std::numeric_limits<double>::infinity();
    for (const auto& word : words) {
      starts_.push_back(word.start);
      running = std::max(running, word.end);
      running_.push_back(running);
    }
  }

  // The speaker who talks most within [a, b]; else the nearest word's; else 0.
  std::int64_t speakerOf(const TimeRange& range) const {
    const double a = range.start;
    const double b = range.end;
    const std::size_t lo =
        static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), b) - starts_.begin());
    totals_.clear();
    for (std::size_t k = lo; k-- > 0;) {
      if (!(a < running_[k])) break;
      const Word& word = words_[k];
      const double overlap = std::min(word.end, b) - std::max(word.start, a);
      if (!(overlap > 0)) continue;
      auto found = std::find_if(totals_.begin(), totals_.end(), [&](const auto& t) { return t.first == word.speaker; });
      if (found == totals_.end()) {
        totals_.emplace_back(word.speaker, overlap);
      } else {
        found->second += overlap;
      }
    }
    if (!totals_.empty()) {
      auto best = totals_.front();
      for (const auto& total : totals_) {
        if (total.second > best.second || (total.second == best.second && total.first < best.first)) best = total;
      }
      return best.first;
    }
    if (words_.empty()) return 0;
    std::optional<std::int64_t> speaker;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t k = lo; k-- > 0;) {
      if (!(a - running_[k] < bestDistance)) break;
      const Word& word = words_[k];
      const double distance = word.end > a ? 0 : a - word.end;
      if (distance < bestDistance) {
        bestDistance = distance;
        speaker = word.speaker;
      }
    }
    if (lo < words_.size() && words_[lo].start - b < bestDistance) speaker = words_[lo].speaker;
    return speaker.value_or(0);
  }

 private:
  std::span<const Word> words_;
  std::vector<double> starts_;
  std::vector<double> running_;
  mutable std::vector<std::pair<std::int64_t, double>> totals_;
};

}  // namespace

std::vector<TimeRange> uncoveredPieces(std::span<const TimeRange> ranges, std::span<const TimeRange> cuts) {
  std::vector<TimeRange> sortedCuts;
  sortedCuts.reserve(cuts.size());
  for (const auto& cut : cuts) {
    if (isFinite(cut) && cut.start < cut.end) sortedCuts.push_back(cut);
  }
  if (!std::is_sorted(sortedCuts.begin(), sortedCuts.end(), byStartThenEnd)) {
    std::sort(sortedCuts.begin(), sortedCuts.end(), byStartThenEnd);
  }
  std::vector<double> running;
  running.reserve(sortedCuts.size());
  double reach = -std::numeric_limits<double>::infinity();
  for (const auto& cut : sortedCuts) {
    reach = std::max(reach, cut.end);
    running.push_back(reach);
  }

  std::vector<TimeRange> pieces;
  std::vector<TimeRange> own;
  for (const auto& range : ranges) {
    if (!(isFinite(range) && range.start < range.end)) continue;
    // Cuts before this one all end at or before the range's start.
    std::size_t k = static_cast<std::size_t>(
        std::upper_bound(running.begin(), running.end(), range.start) - running.begin());
    double cursor = range.start;
    bool cut = false;
    own.clear();
    for (; k < sortedCuts.size() && sortedCuts[k].start < range.end; ++k) {
      const TimeRange& c = sortedCuts[k];
      if (!(cursor < c.end)) continue;
      cut = true;
      if (cursor < c.start) own.emplace_back(cursor, c.start);
      cursor = std::max(cursor, c.end);
      if (cursor >= range.end) break;
    }
    if (!cut) {
      pieces.push_back(range);
      continue;
    }
    if (cursor < range.end) own.emplace_back(cursor, range.end);
    for (const auto& piece : own) {
      if (piece.end - piece.start >= shortestCutPiece) pieces.push_back(piece);
    }
  }
  if (!std::is_sorted(pieces.begin(), pieces.end(), byStartThenEnd)) {
    std::stable_sort(pieces.begin(), pieces.end(), byStartThenEnd);
  }
  return pieces;
}

namespace SuggestionBuilder {

std::vector<Suggestion> build(const Analysis& analysis, float threshold, double pauseLimit) {
  // Timed words: finite times, by start, end, then position. Prepared
  // transcripts are already in that order and are then used as they are.
  const auto& allWords = analysis.transcript.words;
  const auto byTime = [](const Word& a, const Word& b) {
    return platform::compareNanLastSeq(a.start, b.start, a.end, b.end) < 0;
  };
  const bool allFinite = std::all_of(allWords.begin(), allWords.end(), [](const Word& word) {
    return std::isfinite(word.start) && std::isfinite(word.end);
  });
  std::vector<Word> ownWords;
  std::span<const Word> words(allWords);
  if (!allFinite || !std::is_sorted(allWords.begin(), allWords.end(), byTime)) {
    ownWords.reserve(allWords.size());
    for (const auto& word : allWords) {
      if (std::isfinite(word.start) && std::isfinite(word.end)) ownWords.push_back(word);
    }
    std::stable_sort(ownWords.begin(), ownWords.end(), byTime);
    words = ownWords;
  }

  // A hesitation spelling held for a while is the recogniser's text for a
  // held "uh" or "hmm", and a doubted word may hold a filler folded into
  // it: filler words.
  const IntervalIndex sounds(analysis.sounds);
  const auto ending = HeldSounds::endingSentences(words);
  std::vector<bool> unvoiced(words.size());
  for (std::size_t k = 0; k < words.size(); ++k)
    unvoiced[k] = vowelWithoutSound(analysis.transcript.language, words[k], sounds);
  {
    std::vector<std::size_t> held;
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& word = words[k];
      if (word.isFillerWord) continue;
      const Spelling spelling = hesitationSpelling(analysis.transcript.language, word.text);
      const double length = word.end - word.start;
      const bool vowel = spelling == Spelling::openVowel || spelling == Spelling::vowel;
      // A vowel is held as long as it is heard, not as its edges were
      // aligned out into the quiet.
      double heardLength = length;
      if (vowel) heardLength = unvoiced[k] ? 0 : heardEnd(word, sounds) - heardStart(word, sounds);
      // A held vowel that ends a sentence may be the word it spells; a hum
      // is a hum wherever it falls.
      if ((spelling == Spelling::openVowel && !ending[k] && heardLength >= heldOpenVowelSeconds) ||
          (spelling == Spelling::vowel && !ending[k] && heardLength >= heldVowelSeconds) ||
          (spelling == Spelling::hum && (length >= heldHumSeconds || humHeldInItsSound(words, k, sounds))) ||
          (spelling == Spelling::none && !ending[k] && absorbedFiller(analysis, word, threshold, sounds)) ||
          (spelling == Spelling::none && ending[k] && heldClosingFiller(analysis, word, threshold))) {
        held.push_back(k);
      }
    }
    if (!held.empty()) {
      if (ownWords.empty()) ownWords.assign(words.begin(), words.end());
      for (const std::size_t k : held) ownWords[k].isFillerWord = true;
      words = ownWords;
    }
  }

  const WordIndex wordIndex(words);
  std::vector<TimeRange> spoken;
  spoken.reserve(words.size());
  for (const auto& word : words) {
    if (!word.isFillerWord && word.start < word.end) spoken.emplace_back(word.start, word.end);
  }
  const IntervalIndex speech(std::move(spoken));
  std::vector<TimeRange> saidFillers;
  for (const auto& word : words) {
    if (word.isFillerWord && word.start < word.end) saidFillers.emplace_back(word.start, word.end);
  }
  const IntervalIndex fillerWords(std::move(saidFillers));
  std::vector<TimeRange> barrierRanges;
  for (const auto* list : {&analysis.music, &analysis.crossTalk}) {
    for (const auto& range : *list) {
      if (range.start < range.end) barrierRanges.push_back(range);
    }
  }
  const IntervalIndex barriers(std::move(barrierRanges));

  const bool frameNetwork = analysis.fillerModel && analysis.fillerModel->starts_with(frameNetworkPrefix);
  // The whole filler: as said, kept clear of the spoken words, then as heard.
  const auto trim = [&](const TimeRange& range) -> std::optional<TimeRange> {
    const TimeRange said = withFillerWords(range, fillerWords);
    const auto clear = frameNetwork ? lenientTrim(said, speech, lenientFraction) : strictTrim(said, speech);
    if (!clear) return std::nullopt;
    return heldOut(*clear, speech, sounds);
  };

  std::vector<Suggestion> list;
  OverlapSet fillers;

  // Detector fillers, named after the region's anchor.
  const auto regions = fillerRegions(analysis.fillerProbabilities, words, !frameNetwork, threshold, unvoiced);
  for (const auto& region : regions) {
    if (barriers.overlaps(region.range.start, region.range.end)) continue;
    const auto trimmed = trim(region.range);
    if (!trimmed) continue;
    fillers.insert(*trimmed, list.size());
    list.emplace_back(Suggestion::makeIdentifier(SuggestionKind::filler, region.anchor), SuggestionKind::filler,
                      *trimmed, wordIndex.speakerOf(*trimmed));
  }

  // Hesitations, and voiced sounds between words that no word accounts
  // for, widen the first filler they overlap, or become fillers.
  std::vector<TimeRange> held(analysis.hesitations.begin(), analysis.hesitations.end());
  {
    std::vector<TimeRange> allWords;
    double firstStart = std::numeric_limits<double>::infinity();
    double lastEnd = -std::numeric_limits<double>::infinity();
    for (const auto& word : words) {
      if (!(word.start <= word.end)) continue;
      allWords.emplace_back(word.start, word.end);
      firstStart = std::min(firstStart, word.start);
      lastEnd = std::max(lastEnd, word.end);
    }
    const IntervalIndex anyWord(std::move(allWords));
    const auto consider = [&](double s, double e) {
      const double length = e - s;
      if (!(length >= shortestUnworded && length <= longestUnworded)) return;
      // Only between words: before the first or after the last, a sound
      // may be anything.
      if (!(s > firstStart && e < lastEnd)) return;
      if (anyWord.overlaps(s - unwordedClearance, e + unwordedClearance)) return;
      held.emplace_back(s, e);
    };
    for (const auto& sound : analysis.sounds) {
      const double s = sound.start + soundPadding;
      const double e = sound.end - soundPadding;
      if (!(s < e)) continue;
      if (!anyWord.overlaps(s, e)) {
        consider(s, e);
        continue;
      }
      // A sound that runs on into a word without a pause: the stretch
      // before its first word, or after its last, is no word's.
      if (!(anyWord.maxEndBefore(s) > s)) {
        if (const auto next = anyWord.firstStartAtOrAfter(s)) consider(s, *next - unwordedClearance);
      }
      const double reach = anyWord.maxEndBefore(e);
      if (reach > s && reach < e) consider(reach + unwordedClearance, e);
    }
  }
  for (const auto& hesitation : held) {
    if (!(hesitation.start < hesitation.end)) continue;
    if (barriers.overlaps(hesitation.start, hesitation.end)) continue;
    std::optional<std::size_t> first;
    fillers.forEachNear(hesitation.start, hesitation.end, [&](const OverlapSet::Entry& entry) {
      if (entry.range.start < hesitation.end && hesitation.start < entry.range.end && (!first || entry.id < *first)) {
        first = entry.id;
      }
    });
    if (first) {
      Suggestion& suggestion = list[*first];
      const TimeRange joined(std::min(suggestion.range.start, hesitation.start),
                             std::max(suggestion.range.end, hesitation.end));
      if (const auto trimmed = trim(joined)) {
        fillers.erase(suggestion.range, *first);
        suggestion.range = *trimmed;
        suggestion.speaker = wordIndex.speakerOf(*trimmed);
        fillers.insert(*trimmed, *first);
      }
      continue;
    }
    if (auto trimmed = strictTrim(withFillerWords(hesitation, fillerWords), speech)) {
      trimmed = heldOut(*trimmed, speech, sounds);
      fillers.insert(*trimmed, list.size());
      list.emplace_back(Suggestion::makeIdentifier(SuggestionKind::filler, trimmed->start), SuggestionKind::filler,
                        *trimmed, wordIndex.speakerOf(*trimmed));
    }
  }

  // A hum folded into the start of a word said after a pause: the time
  // before what its letters need, from where its sound begins.
  if (analysis.transcript.language.substr(0, 2) == "en") {
    double reach = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < words.size(); ++k) {
      const Word& word = words[k];
      const double before = reach;
      reach = std::max(reach, heardEnd(word, sounds));
      // After another word: a recording's first word may start with anything.
      if (word.isFillerWord || ending[k] || !std::isfinite(before)) continue;
      // The word as heard: edges the aligner carried out into the quiet
      // around it would make it look held.
      const double from = heardStart(word, sounds);
      const double to = heardEnd(word, sounds);
      if (!(from - before >= humHeadGap)) continue;
      const double length = to - from;
      const auto letters = static_cast<double>(lettersOf(word.text).size());
      const bool held = length >= humHeadShortest && length >= humHeadSecondsPerLetter * letters;
      if (!(letters >= humHeadFewestLetters && held)) continue;
      double start = from;
      const double end = to - spokenSecondsPerLetter * letters;
      const double left = speech.maxEndBefore(word.start) + wordMargin;
      const auto& voiced = sounds.sorted();
      for (std::size_t i = sounds.countStartingBefore(word.start); i-- > 0;) {
        if (!(word.start < sounds.runningEnd()[i])) break;
        if (voiced[i].end > word.start) start = std::min(start, std::max(voiced[i].start, left));
      }
      if (!(end - start >= shortestFiller) || barriers.overlaps(start, end)) continue;
      bool taken = false;
      fillers.forEachNear(start, end, [&](const OverlapSet::Entry& entry) {
        if (entry.range.start < end && start < entry.range.end) taken = true;
      });
      if (taken) continue;
      const TimeRange head(start, end);
      fillers.insert(head, list.size());
      list.emplace_back(Suggestion::makeIdentifier(SuggestionKind::filler, head.start), SuggestionKind::filler, head,
                        word.speaker);
    }
  }

  // Pauses: gaps between everything heard so far and the next word or
  // uncovered sound.
  if (!std::isnan(pauseLimit)) {
    std::vector<const Word*> heard;
    heard.reserve(words.size());
    for (const auto& word : words) {
      if (word.start < word.end) heard.push_back(&word);
    }
    if (!heard.empty()) {
      const double limit = pauseLimit <= 0 ? 0 : pauseLimit;
      const Word& firstWord = *heard.front();
      double lastEnd = firstWord.end;
      for (const Word* word : heard) lastEnd = std::max(lastEnd, word->end);

      struct Span {
        TimeRange range;
        const Word* word;
      };
      std::vector<Span> occupied;
      occupied.reserve(heard.size() + analysis.sounds.size());
      for (std::size_t i = 1; i < heard.size(); ++i) {
        occupied.push_back({TimeRange(heard[i]->start, heard[i]->end), heard[i]});
      }
      std::vector<TimeRange> fillerRanges;
      fillerRanges.reserve(list.size());
      for (const auto& suggestion : list) fillerRanges.push_back(suggestion.range);
      // Sounds count from where they are heard, not from their padding, so
      // a gap is measured between audible edges.
      std::vector<TimeRange> heardSounds;
      heardSounds.reserve(analysis.sounds.size());
      for (const auto& sound : analysis.sounds) {
        if (sound.end - sound.start > 2 * soundPadding) {
          heardSounds.emplace_back(sound.start + soundPadding, sound.end - soundPadding);
        }
      }
      for (const auto& piece : uncoveredPieces(heardSounds, fillerRanges)) {
        const TimeRange clipped(std::max(piece.start, firstWord.start), std::min(piece.end, lastEnd));
        if (clipped.start < clipped.end) occupied.push_back({clipped, nullptr});
      }
      std::stable_sort(occupied.begin(), occupied.end(),
                       [](const Span& a, const Span& b) { return byStartThenEnd(a.range, b.range); });

      double runningEnd = firstWord.end;
      std::int64_t speaker = firstWord.speaker;
      double speakerEnd = firstWord.end;
      for (const auto& span : occupied) {
        const double gap = span.range.start - runningEnd;
        if (gap > limit + pauseTolerance && !barriers.overlaps(runningEnd, span.range.start)) {
          list.emplace_back(Suggestion::makeIdentifier(SuggestionKind::pause, runningEnd), SuggestionKind::pause,
                            TimeRange(runningEnd, span.range.start), speaker);
        }
        runningEnd = std::max(runningEnd, span.range.end);
        if (span.word != nullptr && span.word->end >= speakerEnd) {
          speaker = span.word->speaker;
          speakerEnd = span.word->end;
        }
      }
    }
  }

  std::stable_sort(list.begin(), list.end(), [](const Suggestion& a, const Suggestion& b) {
    const auto order = compareNanLast(a.range, b.range);
    if (order != 0) return order < 0;
    const auto kindA = rawValue(a.kind);
    const auto kindB = rawValue(b.kind);
    if (kindA != kindB) return kindA < kindB;
    return a.id < b.id;
  });

  // A repeated identifier gets "-2", "-3", ... in list order.
  std::unordered_map<std::string, int> seen;
  seen.reserve(list.size());
  for (auto& suggestion : list) {
    const int count = ++seen[suggestion.id];
    if (count > 1) {
      char buffer[16];
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, count);
      suggestion.id += '-';
      suggestion.id.append(buffer, written.ptr);
    }
  }
  return list;
}

}  // namespace SuggestionBuilder

}  // namespace tirlow
