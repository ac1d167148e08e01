// Word-level matching of the tokens two overlapping windows both decoded.
#include <algorithm>
#include <cstdlib>

#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Three bytes long in UTF-8, so code that skips a mark advances by mark.size(), while a plain
// leading space is one byte.
constexpr std::string_view mark = "\u2581";
// Frames allowed between a new word and the previous word that counting back from a later match
// lines it up with.
constexpr std::int64_t alignmentTolerance = 2;
// Frames between two readings of one token by windows that start a fraction
// of a frame apart.
constexpr std::int64_t repeatTolerance = 2;

// Empty text has no mark and therefore reads as a continuation of the word before it.
bool hasWordMark(std::string_view text) { return text.starts_with(mark) || text.starts_with(' '); }

// Takes off a single mark and no plain space; callers trim the blanks afterwards.
std::string_view withoutOneMark(std::string_view text) {
  return text.starts_with(mark) ? text.substr(mark.size()) : text;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An apostrophe or hyphen once its mark and blanks are gone.
bool isJoiner(std::string_view text) {
  const std::string_view bare = trimSpacesAndTabs(withoutOneMark(text));
  return bare == "'" || bare == "\u2019" || bare == "-";
}

// Unmarked and not punctuation only: letters (or nothing).
bool carriesLetters(std::string_view text) { return !hasWordMark(text) && !AsrManager::isPunctuationOnly(text); }

// Works in code points so that lengths and edit distances do not depend on how many bytes a letter
// takes. The loop has no step of its own and relies on decodeNext moving position forward.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t position = 0;
  while (position < text.size()) out.push_back(platform::unicode::decodeNext(text, position));
  return out;
}

}  // namespace

// Removes the whole run of leading marks and spaces, in whatever mix. The unknown token and a
// token that is nothing but marks give nullopt, so a caller comparing two results must first check
// that one holds text, since two nullopts compare equal.
std::optional<std::string> AsrManager::tokenTextWithoutWordMark(std::string_view text) {
  if (text == "<unk>") return std::nullopt;
  while (true) {
    if (text.starts_with(mark)) {
      text.remove_prefix(mark.size());
    } else if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else {
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Text that is empty, or empty once its mark and blanks are gone, is not punctuation. A lone mark
// therefore counts as a word start in startsWord.
bool AsrManager::isPunctuationOnly(std::string_view text) {
  const std::string_view bare = trimSpacesAndTabs(withoutOneMark(text));
  return !bare.empty() && !hasNonPunctuationCharacter(bare);
}

// A marked token starts a word unless it is punctuation, with one exception: a marked apostrophe
// or hyphen directly followed by an unmarked piece with letters. So "▁'" before "tis" starts a
// word, but "▁-" before "▁the" does not.
bool AsrManager::startsWord(const std::vector<std::string>& texts, std::size_t index) {
  if (index >= texts.size()) return false;
  const std::string& text = texts[index];
  if (!hasWordMark(text)) return false;
  if (!isPunctuationOnly(text)) return true;
  if (!isJoiner(text) || index + 1 >= texts.size()) return false;
  const std::string& next = texts[index + 1];
  return !hasWordMark(next) && !isPunctuationOnly(next);
}

// Returns the index one past the last piece of the word at start. For "▁don", "'", "t", "▁go" and
// start 0, the apostrophe joins "t", j goes from 1 to 3, and the marked "▁go" ends the word at 3.
// Other punctuation, such as a full stop, is left outside the word.
std::size_t AsrManager::wordEnd(const std::vector<std::string>& texts, std::size_t start) {
  std::size_t j = start + 1;
  while (j < texts.size()) {
    const std::string& text = texts[j];
    if (hasWordMark(text)) break;
    if (isPunctuationOnly(text)) {
      if (!isJoiner(text)) break;
      // An unmarked apostrophe or hyphen joins only a following piece with
      // letters.
      if (j + 1 >= texts.size() || !carriesLetters(texts[j + 1])) break;
      j += 2;
      continue;
    }
    ++j;
  }
  // Matters when start is already at or past the end, where start + 1 would be out of range.
  return std::min(j, texts.size());
}

// Reduces pieces to a form in which two readings of a word compare equal: case folded, curly
// apostrophes made straight, outer blanks and punctuation removed. "▁Don", "’", "t," becomes
// "don't". Pieces with nothing but blanks and punctuation give an empty key, which callers must
// not treat as a match.
std::string AsrManager::wordKey(std::span<const std::string> texts) {
  std::string joined;
  // Joined before decoding, so a character whose bytes are split over two pieces is still read
  // whole.
  for (const auto& text : texts) joined += text;
  std::string spaced;
  for (std::size_t i = 0; i < joined.size();) {
    if (joined.compare(i, mark.size(), mark) == 0) {
      spaced += ' ';
      i += mark.size();
    } else if (joined.compare(i, 3, "\u2019") == 0) {
      spaced += '\'';
      i += 3;
    } else {
      spaced += joined[i++];
    }
  }
  const std::vector<char32_t> characters = scalars(platform::unicode::foldCase(spaced));
  // Applied from both ends only, so the apostrophe in "don't" and the spaces between several words
  // survive.
  auto strip = [](char32_t c) { return c == U' ' || c == U'\t' || platform::unicode::isPunctuation(c); };
  std::size_t first = 0;
  std::size_t last = characters.size();
  while (first < last && strip(characters[first])) ++first;
  while (last > first && strip(characters[last - 1])) --last;
  std::string key;
  for (std::size_t i = first; i < last; ++i) platform::unicode::appendUtf8(key, characters[i]);
  return key;
}

// Lists the words among the first count tokens, each with its key, the frame of its first token
// and that token's index. Leading continuation pieces and loose punctuation yield no entry, so a
// position in the result is not a token index. The count is cut to the shorter list, which keeps
// frames[i] in range.
std::vector<AsrManager::WordEntry> AsrManager::wordsWithFrames(const std::vector<std::string>& texts,
                                                               const std::vector<std::int64_t>& frames,
                                                               std::size_t count) {
  count = std::min({count, texts.size(), frames.size()});
  std::vector<WordEntry> words;
  std::size_t i = 0;
  while (i < count) {
    if (startsWord(texts, i)) {
      const std::size_t end = std::min(wordEnd(texts, i), count);
      words.push_back({wordKey(std::span(texts).subspan(i, end - i)), frames[i], i});
      i = end;
    } else {
      ++i;
    }
  }
  return words;
}

// Searches from the back and returns the latest match within tolerance, not the nearest. With
// equal keys at frames 40 and 45, a lookup at 42 with tolerance 10 finds the one at 45. The result
// is a position in words; the token index is in that entry's index field.
std::optional<std::size_t> AsrManager::findPreviousWord(const std::vector<WordEntry>& words, std::string_view key,
                                                        std::int64_t frame, std::int64_t tolerance) {
  for (std::size_t k = words.size(); k-- > 0;)
    if (words[k].key == key && std::llabs(words[k].frame - frame) <= tolerance) return k;
  return std::nullopt;
}

// Two words are similar if the shorter, of at least two characters, begins the longer, or if the
// edit distance is at most half the longer length. "cat" and "cut" pass with distance 1 (3 >= 2);
// "a" and "and" fail, since one letter is too short for the prefix rule and distance 2 needs
// length 4.
bool AsrManager::areSimilarWords(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const auto x = scalars(a);
  const auto y = scalars(b);
  if (x.size() > 1 && y.size() > 1) {
    const auto& shorter = x.size() <= y.size() ? x : y;
    const auto& longer = x.size() <= y.size() ? y : x;
    if (std::equal(shorter.begin(), shorter.end(), longer.begin())) return true;
  }
  const std::size_t distance = StringUtils::levenshteinDistance(x, y);
  return std::max(x.size(), y.size()) >= 2 * distance;
}

// Returns the pieces of the first word, skipping whatever precedes it, or an empty list if no word
// starts.
std::vector<std::string> AsrManager::firstWord(const std::vector<std::string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (startsWord(texts, i)) return {texts.begin() + static_cast<std::ptrdiff_t>(i), texts.begin() + static_cast<std::ptrdiff_t>(wordEnd(texts, i))};
  return {};
}

// True if each token in the range has a kept token with the same id within tolerance frames.
// Neither order nor repetition is checked, so one kept token may answer for two new ones. An empty
// range matches; an index beyond ids or frames does not.
bool AsrManager::tokensMatchKept(std::size_t begin, std::size_t end, const std::vector<KeptToken>& kept,
                                 const std::vector<std::int64_t>& ids, const std::vector<std::int64_t>& frames,
                                 std::int64_t tolerance) {
  for (std::size_t i = begin; i < end; ++i) {
    if (i >= ids.size() || i >= frames.size()) return false;
    const bool found = std::any_of(kept.begin(), kept.end(), [&](const KeptToken& k) {
      return k.tokenId == ids[i] && std::llabs(k.frame - frames[i]) <= tolerance;
    });
    if (!found) return false;
  }
  return true;
}

// The first piece that is neither empty nor unknown decides. Unmarked punctuation counts as
// continuing too. The Japanese version answers false regardless of marks, while an absent version
// is judged by the marks.
bool continuesPreviousWord(const std::vector<std::string>& pieces, std::optional<AsrModelVersion> version) {
  if (version == AsrModelVersion::tdtJa) return false;
  for (const auto& piece : pieces) {
    if (piece.empty() || piece == "<unk>") continue;
    return !hasWordMark(piece);
  }
  return false;
}

bool AsrManager::startsMidWord(const std::vector<std::string>& texts, AsrModelVersion version) {
  return continuesPreviousWord(texts, version);
}

// Compares the new window with the previous tokens and returns two counts: trailing previous
// tokens to give up and leading new tokens to skip. boundaryIndex splits the previous tokens into
// a head of settled words and a tail that may be replaced. The first walk looks for a head word
// that the new window reads differently, the middle part decides whether the tail gives way, and
// the last walk skips new tokens that repeat kept ones. Here g limits gaps in frames and t the
// drift between equal readings.
std::pair<std::size_t, std::size_t> AsrManager::seamOverlapTrim(
    const std::vector<std::int64_t>& previousIds, const std::vector<std::int64_t>& previousFrames,
    const std::vector<std::string>& previousTexts, std::int64_t boundaryIndex, const std::vector<std::int64_t>& newIds,
    const std::vector<std::int64_t>& newFrames, const std::vector<std::string>& newTexts,
    const std::vector<std::string>& furtherTexts, const std::vector<std::int64_t>& furtherFrames,
    std::size_t minimumAnchorIndex, std::int64_t g, std::int64_t t) {
  const std::size_t P = previousIds.size();
  const std::size_t N = newIds.size();
  // After this check both sides hold tokens and all lists run parallel, which the unchecked
  // indexing below needs. A boundary of 0 leaves no head to match and changes nothing.
  if (boundaryIndex <= 0 || static_cast<std::size_t>(boundaryIndex) >= P || previousFrames.size() != P ||
      previousTexts.size() != P || N == 0 || newFrames.size() != N || newTexts.size() != N)
    return {0, 0};
  const auto b = static_cast<std::size_t>(boundaryIndex);
  const std::int64_t bf = previousFrames[b];
  const std::int64_t last = previousFrames[P - 1];
  // Previous tokens are given up only if the new window reaches more than g frames past them;
  // otherwise text could be lost with nothing to replace it. With g 5 and last 200, a new token at
  // 206 or later is needed.
  const bool extends = *std::max_element(newFrames.begin(), newFrames.end()) > last + g;

  // The start of the new window that continues a word of the previous one.
  std::size_t s = 0;
  while (s < N) {
    const std::string& text = newTexts[s];
    if (hasWordMark(text)) break;
    if (isPunctuationOnly(text)) {
      if (isJoiner(text) && s + 1 < N && carriesLetters(newTexts[s + 1])) {
        s += 2;
        continue;
      }
      break;
    }
    ++s;
  }
  s = std::min(s, N);

  // Words are listed from the head alone, so that a word ending at the boundary does not absorb
  // pieces of the tail.
  const std::vector<std::string> head(previousTexts.begin(), previousTexts.begin() + static_cast<std::ptrdiff_t>(b));
  const std::vector<WordEntry> previousWords = wordsWithFrames(head, previousFrames, b);
  // Covers everything from the boundary on, so a tail of several words gives a key with spaces,
  // such as "new york".
  const std::string tailKey = wordKey(std::span(previousTexts).subspan(b));
  const std::vector<WordEntry> newWords = wordsWithFrames(newTexts, newFrames, N);

  std::optional<std::size_t> anchor;
  // Token index of the furthest previous word confirmed so far; -1 means none yet.
  std::int64_t highest = -1;
  std::size_t i = s;
  while (i < N) {
    // Loose punctuation up to the boundary frame falls in already covered audio and is passed
    // over.
    if (isPunctuationOnly(newTexts[i]) && !startsWord(newTexts, i) && newFrames[i] <= bf) {
      ++i;
      continue;
    }
    if (!startsWord(newTexts, i)) break;
    const std::size_t e = wordEnd(newTexts, i);
    const std::string key = wordKey(std::span(newTexts).subspan(i, e - i));
    const std::int64_t frame = newFrames[i];
    if (frame > bf + g || key.empty()) break;
    // The same word at about the same time: the previous reading stays and the new one is skipped.
    if (auto k = findPreviousWord(previousWords, key, frame, t)) {
      highest = std::max(highest, static_cast<std::int64_t>(previousWords[*k].index));
      i = e;
      continue;
    }
    // A word that begins the tail, or is begun by it, is another reading of the tail. That case is
    // settled by the tail rules further down, so the walk ends here.
    if (!tailKey.empty() && (tailKey.starts_with(key) || key.starts_with(tailKey))) break;
    if (previousWords.empty()) break;

    std::optional<std::size_t> candidate;
    // Alignment: a later new word equal to a previous word (or the tail)
    // tells which previous word the current one lines up with.
    std::vector<WordEntry> targets = previousWords;
    // The tail joins as the last target, one position after the head words. If the very next new
    // word equals the tail and the head has 4 words, k is 4 and j is 0, so the current word lines
    // up with head word 3.
    targets.push_back({tailKey, bf, b});
    std::size_t j = 0;
    bool matched = false;
    for (const WordEntry& later : newWords) {
      // Words up to the current one, and those too far past the boundary, are skipped without
      // raising j, which counts only unmatched words in between.
      if (later.index < e || later.frame > bf + t) continue;
      if (auto k = findPreviousWord(targets, later.key, later.frame, t)) {
        matched = true;
        // Signed, because a match with the first target gives -1 or less, which the range check
        // then rejects.
        const std::int64_t lined = static_cast<std::int64_t>(*k) - static_cast<std::int64_t>(j) - 1;
        if (lined >= 0 && static_cast<std::size_t>(lined) < previousWords.size() &&
            std::llabs(previousWords[static_cast<std::size_t>(lined)].frame - frame) <= alignmentTolerance)
          candidate = previousWords[static_cast<std::size_t>(lined)].index;
        // Only the first later match is used, even when the word it points to starts too far away.
        break;
      }
      ++j;
    }
    (void)matched;
    if (!candidate) {
      // The nearest previous word by start frame, the later on a tie.
      std::size_t nearest = 0;
      for (std::size_t k = 1; k < previousWords.size(); ++k)
        if (std::llabs(previousWords[k].frame - frame) <= std::llabs(previousWords[nearest].frame - frame))
          nearest = k;
      const std::int64_t distance = std::llabs(previousWords[nearest].frame - frame);
      // Without alignment, the nearest word must be within g, closer than the boundary is, and
      // similar in spelling. With g 5, bf 100 and a new word at 95, a similar word at 93
      // qualifies: its distance 2 is below 5.
      if (distance <= g && distance < std::llabs(frame - bf) && areSimilarWords(previousWords[nearest].key, key)) {
        candidate = previousWords[nearest].index;
      } else {
        break;
      }
    }
    const auto h = static_cast<std::int64_t>(*candidate);
    // An anchor at or before a confirmed word would throw that word away, so the walk stops.
    if (h <= highest) break;
    // At least one previous token must remain, nothing below minimumAnchorIndex may be dropped,
    // and the window must reach further. The break leaves i on the new word, so its reading
    // replaces the old one.
    if (h > 0 && static_cast<std::size_t>(h) >= minimumAnchorIndex && extends) {
      anchor = static_cast<std::size_t>(h);
      break;
    }
    // With no anchor allowed here, the previous reading wins and the new word is skipped.
    i = e;
  }
  i = std::min(i, N);

  const std::vector<std::string> rest(newTexts.begin() + static_cast<std::ptrdiff_t>(i), newTexts.end());
  const std::string firstKey = wordKey(firstWord(rest));
  std::optional<std::size_t> w;
  // Index in newTexts of the same word that firstKey was built from; unset exactly when no word
  // starts from i on.
  for (std::size_t k = i; k < N; ++k)
    if (startsWord(newTexts, k)) {
      w = k;
      break;
    }
  bool staysWhole = true;
  if (extends) {
    const bool near = w && newFrames[*w] <= last + g;
    // The tail gives way to a different first word that starts no later than last + g, if that
    // word completes it ("some" to "something"), or if the window began on a word start or before
    // the boundary and so heard the tail's audio itself.
    const bool cut = !tailKey.empty() && tailKey != firstKey &&
                     ((near && firstKey.starts_with(tailKey)) || (near && (s == 0 || newFrames[0] < bf)));
    staysWhole = firstKey.empty() || !cut;
  }

  std::size_t dropped = 0;
  std::size_t keptCount = P;
  // An anchor outranks the tail rule because it lies further back. With 20 tokens, an anchor at 15
  // drops 5, while a boundary at 17 drops 3; dropped and keptCount add up to P in each case.
  if (anchor) {
    dropped = P - *anchor;
    keptCount = *anchor;
  } else if (!staysWhole) {
    dropped = P - b;
    keptCount = b;
  }
  std::vector<KeptToken> kept;
  for (std::size_t k = 0; k < keptCount; ++k) kept.push_back({previousIds[k], previousFrames[k]});
  const std::int64_t kf = kept.empty() ? -1 : kept.back().frame;

  // The tail stays and the new window opens with the same word at about the same time, so that
  // word would appear twice.
  if (!anchor && staysWhole && !firstKey.empty() && firstKey == tailKey && w &&
      std::llabs(newFrames[*w] - bf) <= t) {
    const auto further = wordsWithFrames(furtherTexts, furtherFrames, furtherTexts.size());
    const bool heardBefore = std::any_of(further.begin(), further.end(), [&](const WordEntry& word) {
      return word.key == tailKey && std::llabs(word.frame - bf) <= t;
    });
    // If the further tokens already hold this word near the boundary, that reading accounts for
    // the tail and the new word is kept as a second utterance.
    if (!heardBefore) {
      i = wordEnd(newTexts, *w);
      // When the previous text already ends in punctuation, the marks following the repeated word
      // go with it, or they would be doubled.
      if (isPunctuationOnly(previousTexts[P - 1]))
        while (i < N && isPunctuationOnly(newTexts[i]) && !startsWord(newTexts, i)) ++i;
    }
  }

  // Skips what still repeats the kept tokens. A word is tested whole, so one with a single
  // differing piece stays complete rather than losing its beginning.
  while (i < N) {
    if (isPunctuationOnly(newTexts[i]) && !startsWord(newTexts, i) && newFrames[i] <= bf) {
      ++i;
      continue;
    }
    if (newFrames[i] > kf + g) break;
    const std::size_t end = startsWord(newTexts, i) ? wordEnd(newTexts, i) : i + 1;
    if (!tokensMatchKept(i, end, kept, newIds, newFrames, t)) break;
    i = end;
  }
  return {dropped, std::min(i, N)};
}

}  // namespace dezerezizi

namespace dezerezizi {

// Decodes one window and fits it to the tokens already emitted. It picks a restart point near the
// end of those tokens, decodes again from there, then removes doubled tokens in stages.
// previousFrames count from the start of the stream, whereas decoded and returned frames count
// from the window start; globalFrameOffset converts between them. previousIds is left alone: the
// last returned value tells the caller how many trailing tokens to remove.
AsrManager::StreamingWindowResult AsrManager::decodeStreamingWindow(
    const std::vector<float>& samples, TdtDecoderState& state, const std::vector<std::int64_t>& previousIds,
    const std::optional<std::vector<std::int64_t>>& previousFrames, std::int64_t globalFrameOffset, bool isLastChunk,
    std::optional<Language> language, std::size_t stableCount, std::size_t lastWindowTokenStart,
    std::stop_token stop) {
  const std::size_t X = previousIds.size();
  std::vector<float> padded = samples;
  auto actual = static_cast<std::int64_t>(padded.size());
  if (X == 0) std::tie(padded, actual) = padToEncoderFrame(std::move(padded), true);
  // Only the buffer grows; actual keeps the length of the real audio, so the silence added here is
  // not counted as speech.
  if (static_cast<std::int64_t>(padded.size()) < windowSamples) padded.resize(windowSamples, 0.0f);

  std::optional<AsrModelVersion> version;
  {
    // The lock covers just this read and is released before the long decode.
    std::lock_guard lock(mutex_);
    if (asrModels_) version = asrModels_->version;
  }
  const bool japanese = version == AsrModelVersion::tdtJa;
  std::vector<std::string> previousTexts;
  for (std::int64_t id : previousIds) previousTexts.push_back(vocabularyText(id));

  // The restart point.
  std::optional<std::int64_t> restartFrame;
  std::optional<std::size_t> restartIndex;
  if (X > 0 && previousFrames) {
    const auto& frames = *previousFrames;
    const std::int64_t largest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
    // Without one frame per token an index cannot be trusted to match a frame, so only the frame
    // is set. The missing index turns off the seam rules below.
    if (frames.size() != X) {
      restartFrame = largest;
    } else {
      if (japanese) {
        // The search starts 12 frames before the last token but at least 12 frames into the
        // window. With largest 200 and offset 100 it starts at 188; with offset 190 it starts at
        // 202 and finds nothing.
        const std::int64_t from = std::max(largest - 12, globalFrameOffset + 12);
        for (std::size_t i = 0; i < X; ++i) {
          if (frames[i] < from) continue;
          if (i >= 1) {
            const std::size_t r = std::max({i, stableCount, lastWindowTokenStart});
            if (r < X) {
              restartFrame = frames[r];
              restartIndex = r;
            }
          }
          break;
        }
      } else {
        std::optional<std::size_t> start;
        // Runs from the last token down to index 1, so a restart never replaces all previous
        // tokens.
        for (std::size_t i = X; i-- > 1;)
          if (previousTexts[i].starts_with("\u2581") || previousTexts[i].starts_with(' ')) {
            start = i;
            break;
          }
        if (start) {
          // Tokens below stableCount must not change. A word start at 14 with stableCount 16
          // restarts at 16, in the middle of the word; step (a) below deals with the two pieces in
          // between.
          const std::size_t r = std::max(*start, stableCount);
          if (r < X) {
            restartFrame = frames[r];
            restartIndex = r;
          }
        }
      }
      if (!restartFrame) {
        restartFrame = largest;
        // Index 0 marks a restart without a usable seam: seamOverlapTrim returns zeros for it and
        // the Japanese branch requires at least 1.
        restartIndex = 0;
      }
    }
  }

  WindowDecodeOptions options;
  options.isLastChunk = isLastChunk;
  options.language = language;
  // Before the first token the whole window is new audio: continuing from
  // the carried position would skip it (a position of 0 reads as two
  // seconds on).
  if (X == 0) options.startFrame = 0;
  if (restartFrame) {
    // Five frames of margin before the restart, relative to the window and not below 0. Restart
    // 118 with offset 100 gives 13.
    options.keepFromFrame = std::max<std::int64_t>(0, *restartFrame - globalFrameOffset - 5);
    options.startFrame = 0;
    // Replaces the caller's state as well. Decoding starts over at frame 0, and a state carried
    // from the end of the last window would not fit there.
    state = TdtDecoderState::makeOrFail(decoderLayerCount());
  }
  // The trailing previous tokens at frames the window decodes again.
  const auto decodedAgain = [&](const std::vector<std::int64_t>& frames) {
    // Counts back from the newest token and stops at the first one before the kept range, so the
    // result is a trailing run.
    const std::int64_t firstKept = globalFrameOffset + options.keepFromFrame.value_or(0);
    std::size_t count = 0;
    while (count < frames.size() && frames[frames.size() - 1 - count] >= firstKept) ++count;
    return count;
  };
  const WindowResult decoded = decodeWithEmptyRecovery(padded, actual, std::nullopt, state, options, stop);
  const TdtHypothesis& h = decoded.hypothesis;

  std::vector<std::int64_t> ids = h.ySequence;
  std::vector<std::int64_t> windowFrames = h.timestamps;
  std::vector<float> confidences = h.tokenConfidences;
  // Erases the same leading run from all three lists to keep them parallel; each count is capped
  // separately because the lists may differ in length.
  auto dropLeading = [&](std::size_t count) {
    count = std::min(count, ids.size());
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count));
    windowFrames.erase(windowFrames.begin(), windowFrames.begin() + static_cast<std::ptrdiff_t>(std::min(count, windowFrames.size())));
    confidences.erase(confidences.begin(), confidences.begin() + static_cast<std::ptrdiff_t>(std::min(count, confidences.size())));
  };
  // Builds a new list at each call. A copy taken before dropLeading no longer lines up with ids
  // afterwards.
  auto globalFrames = [&] {
    std::vector<std::int64_t> g;
    for (std::int64_t f : windowFrames) g.push_back(f + globalFrameOffset);
    return g;
  };
  auto logSeam = [&](std::size_t previous, std::size_t current) {
    logger_.debug("Window seam: dropped " + std::to_string(previous) + " trailing previous token(s), " +
                  std::to_string(current) + " leading current token(s)");
  };

  std::size_t keptPrevious = X;  // X′: the previous tokens used for the overlap check
  std::size_t drop = 0;
  bool japaneseSeam = false;
  if (restartFrame && restartIndex && previousFrames) {
    const auto& frames = *previousFrames;
    const std::size_t r = *restartIndex;
    if (japanese) {
      if (r >= 1 && r < frames.size() && !ids.empty()) {
        japaneseSeam = true;
        const std::int64_t largest = *std::max_element(frames.begin(), frames.end());
        const auto g = globalFrames();
        // If the windows overlap and the new one reaches more than 5 frames further, its reading
        // replaces everything from the restart on. Otherwise the previous tokens stay and new ones
        // up to their last frame are dropped.
        if (largest >= g.front() && largest + 5 < *std::max_element(g.begin(), g.end())) {
          keptPrevious = r;
          drop = X - r;
          logSeam(drop, 0);
        } else {
          // Starts at the full size, so that if no new token is later than the previous ones, all
          // are dropped.
          std::size_t later = g.size();
          for (std::size_t i = 0; i < g.size(); ++i)
            if (g[i] > largest) {
              later = i;
              break;
            }
          if (later > 0) {
            dropLeading(later);
            logSeam(0, later);
          }
        }
      }
    } else {
      // (a) The unfinished word before the restart decoded again.
      std::size_t w = r;
      for (std::size_t i = X; i-- > 1;)
        if (previousTexts[i].starts_with("\u2581") || previousTexts[i].starts_with(' ')) {
          w = i;
          break;
        }
      // Applies when stableCount moved the restart into a word. With w 14 and r 16, the first two
      // new tokens must equal previous tokens 14 and 15 within 10 frames; then they are dropped
      // and the new text starts at 16.
      if (w < r && frames.size() == X && windowFrames.size() == ids.size() && ids.size() >= r - w) {
        const auto g = globalFrames();
        bool same = true;
        for (std::size_t k = 0; k < r - w && same; ++k)
          same = previousIds[w + k] == ids[k] && std::llabs(frames[w + k] - g[k]) <= 10;
        if (same) dropLeading(r - w);
      }
      // (b) Word-level matching.
      std::vector<std::string> newTexts;
      for (std::int64_t id : ids) newTexts.push_back(vocabularyText(id));
      std::vector<std::string> suppressedTexts;
      for (std::int64_t id : h.suppressedTokens) suppressedTexts.push_back(vocabularyText(id));
      // The suppressed tokens serve as the further reading that can show a word was spoken twice,
      // and stableCount keeps an anchor out of the stable tokens.
      const auto [trailing, leading] =
          seamOverlapTrim(previousIds, frames, previousTexts, static_cast<std::int64_t>(r), ids, globalFrames(), newTexts,
                          suppressedTexts, h.suppressedTimestamps, stableCount, 5, 10);
      // The matching may retract only what this window decoded again, and
      // drop a leading new token only as another reading of a kept one (or
      // one that would land before the kept tokens end).
      const std::size_t replaced = std::min(trailing, decodedAgain(frames));
      // Taken afresh because step (a) may have shortened the lists.
      const auto g = globalFrames();
      const std::int64_t lastKeptFrame = X - replaced > 0 ? frames[X - replaced - 1] : -1;
      std::size_t repeated = 0;
      while (repeated < leading && repeated < g.size()) {
        // A true value here means the new token is counted in the run to drop, either for landing
        // before the kept tokens end or for matching one of them.
        bool stays = g[repeated] < lastKeptFrame;
        for (std::size_t k = X - replaced; !stays && k-- > 0 && frames[k] + 10 >= g[repeated];)
          stays = previousIds[k] == ids[repeated] && std::llabs(frames[k] - g[repeated]) <= 10;
        if (!stays) break;
        ++repeated;
      }
      dropLeading(repeated);
      drop = replaced;
      // Tokens from the restart on are left out of the id comparison below even when they are
      // kept.
      keptPrevious = std::min(X - replaced, r);
      if (replaced > 0 || repeated > 0) logSeam(replaced, repeated);
    }
  }

  // Overlap removal on ids.
  std::size_t removedByOverlap = 0;
  if (keptPrevious > 0 && !ids.empty()) {
    const std::vector<std::int64_t> previous(previousIds.begin(), previousIds.begin() + static_cast<std::ptrdiff_t>(keptPrevious));
    std::optional<std::vector<std::int64_t>> cutFrames;
    std::optional<std::vector<std::int64_t>> nextFrames;
    if (previousFrames) {
      cutFrames = std::vector<std::int64_t>(
          previousFrames->begin(),
          previousFrames->begin() + static_cast<std::ptrdiff_t>(std::min(keptPrevious, previousFrames->size())));
      nextFrames = globalFrames();
    }
    std::set<std::int64_t> punctuation;
    {
      // Copied under the lock so that the comparison can run without holding it.
      std::lock_guard lock(mutex_);
      punctuation = punctuationTokenIds_;
    }
    const auto [kept, removed] = dropSeamOverlap(previous, ids, 12, cutFrames, nextFrames, 10, punctuation);
    removedByOverlap = removed;
    dropLeading(removed);
  }

  // Japanese: leading tokens that repeat previous words, walked by frame.
  if (japaneseSeam && removedByOverlap == 0 && previousFrames && previousFrames->size() == X && keptPrevious >= 1 &&
      !ids.empty() && windowFrames.size() == ids.size()) {
    const auto& frames = *previousFrames;
    const auto g = globalFrames();
    // Compares text without marks, so two ids that differ only in the word mark count as the same
    // word.
    auto wordOf = [&](std::int64_t id) { return tokenTextWithoutWordMark(vocabularyText(id)); };
    std::size_t p = 0;
    // Starts at the last kept token before the first new frame, or at 0 if there is none.
    for (std::size_t k = keptPrevious; k-- > 0;)
      if (frames[k] < g.front()) {
        p = k;
        break;
      }
    std::size_t matched = 0;
    bool ended = false;
    for (std::size_t n = 0; n < ids.size() && !ended; ++n) {
      const auto word = wordOf(ids[n]);
      bool found = false;
      while (p < keptPrevious) {
        // The last kept token has no kept successor to bound it, so it needs the same id and a new
        // frame from 10 before to 5 after its own.
        if (p == keptPrevious - 1) {
          if (previousIds[p] == ids[n] && std::llabs(g[n] - frames[p]) <= 10 && g[n] <= frames[p] + 5) found = true;
        } else if (word && p + 1 < X && frames[p] - 5 <= g[n] && g[n] <= frames[p + 1]) {
          if (wordOf(previousIds[p]) == word) {
            // When the next previous token is the same word and at least as near in time, the
            // match moves on to it. Otherwise a repeated word would be paired with its earlier
            // occurrence.
            if (wordOf(previousIds[p + 1]) == word && std::llabs(g[n] - frames[p + 1]) <= std::llabs(g[n] - frames[p])) {
              ++p;
              continue;
            }
            found = true;
          }
        }
        if (found) break;
        ++p;
      }
      if (!found) {
        ended = true;
        break;
      }
      ++matched;
      // Moving on means a previous token answers for at most one new token, so a word really
      // spoken twice is not dropped twice.
      ++p;
    }
    dropLeading(matched);
  }

  if (restartFrame && previousFrames && previousFrames->size() == X) {
    const auto& frames = *previousFrames;
    // Tokens before the window's first kept frame were not decoded again:
    // they stay, whatever the seam rules made of them.
    drop = std::min(drop, decodedAgain(frames));
    // A new token at the id and stream frame of a kept one is that token
    // read again (off by a frame when the windows start between frames).
    const std::size_t kept = X - drop;
    // Measured after drop has its final value, since lowering drop brings back kept tokens that
    // the earlier steps did not compare. -1 stands for no kept tokens.
    const std::int64_t lastKeptFrame = kept > 0 ? frames[kept - 1] : -1;
    std::size_t repeats = 0;
    while (repeats < ids.size() && repeats < windowFrames.size()) {
      const std::int64_t frame = windowFrames[repeats] + globalFrameOffset;
      // With a last kept frame of 100, a new token at 103 or later cannot be a repeat and ends the
      // run.
      if (frame > lastKeptFrame + repeatTolerance) break;
      bool repeat = false;
      for (std::size_t k = kept; k-- > 0 && frames[k] + repeatTolerance >= frame;)
        if (previousIds[k] == ids[repeats] && std::llabs(frames[k] - frame) <= repeatTolerance) repeat = true;
      if (!repeat) break;
      ++repeats;
    }
    if (repeats > 0) {
      dropLeading(repeats);
      logSeam(0, repeats);
    }
  }

  return {std::move(ids), std::move(windowFrames), std::move(confidences), decoded.encoderLength, drop};
}

}  // namespace dezerezizi
