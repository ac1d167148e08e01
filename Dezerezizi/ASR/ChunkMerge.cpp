// Joining the token lists of adjacent windows: the tokens both windows heard
// are aligned and kept once, the timing taken from the window in which a
// token lies farther from the edge; a word cut by the seam is taken whole
// from one window; a word repeated at a seam in another letter case is kept
// once, in lower case.
#include <algorithm>
#include <cmath>

#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;

// Joins two token lists by finding the tokens they share, then walking from shared token to shared
// token and choosing one side for what lies between. The merge tries the strictest evidence first,
// a long unbroken run, then a looser common subsequence, and cuts at the middle of the overlap
// when neither is found. Vocabulary helpers supply the id sets it consults: where words may begin,
// and which ids differ only in letter case. The duplicate search runs after the joins, on whole
// words rather than tokens. Tokens are expected in time order, with frame numbers counted from the
// start of the recording.
constexpr std::string_view mergeWordMark = "\u2581";

std::vector<char32_t> mergeScalars(std::string_view text) {
  std::vector<char32_t> out;
  // decodeNext moves the position forward, which is what ends the loop.
  std::size_t position = 0;
  while (position < text.size()) out.push_back(unicode::decodeNext(text, position));
  return out;
}

bool isPunctuationOrSymbol(char32_t c) { return unicode::isPunctuation(c) || unicode::isSymbol(c); }

// A token of the overlap with its place in the full list. The alignment works on the overlap
// alone, and the index leads back to the list that is cut and copied.
struct IndexedToken {
  std::size_t index;
  WindowToken token;
  double start;
  double end;
};

double startTime(const WindowToken& t) { return static_cast<double>(t.timestamp) * 0.08; }
// A token is taken to last one frame here, whatever its duration says.
double endTime(const WindowToken& t) { return startTime(t) + 0.08; }


// An unknown id gives an empty text, which is no word start, so such a token stays with the word
// before it.
std::string textOf(const Vocabulary& vocabulary, std::int64_t id) {
  auto it = vocabulary.find(id);
  return it == vocabulary.end() ? std::string() : it->second;
}

}  // namespace

// Cuts to the shortest list: 5 ids with 3 durations give 3 tokens. Callers that must not lose
// tokens have to even out the lengths first.
std::vector<WindowToken> ChunkProcessor::zipWindowTokens(const std::vector<std::int64_t>& ids,
                                                         const std::vector<std::int64_t>& frames,
                                                         const std::vector<float>& confidences,
                                                         const std::vector<std::int64_t>& durations) {
  const std::size_t n = std::min({ids.size(), frames.size(), confidences.size(), durations.size()});
  std::vector<WindowToken> tokens;
  tokens.reserve(n);
  for (std::size_t i = 0; i < n; ++i) tokens.push_back({ids[i], frames[i], confidences[i], durations[i]});
  return tokens;
}

// Whatever is neither punctuation nor a symbol counts, digits included.
bool ChunkProcessor::containsWordCharacter(std::string_view text) {
  for (char32_t c : mergeScalars(text))
    if (!isPunctuationOrSymbol(c)) return true;
  return false;
}

// The test for empty text is needed, since an empty text has no word character either and would
// pass as punctuation.
bool ChunkProcessor::isPunctuationOnlyText(std::string_view text) { return !text.empty() && !containsWordCharacter(text); }

bool ChunkProcessor::isWordStartText(std::string_view text) { return text.starts_with(mergeWordMark) || text.starts_with(' '); }

std::optional<std::set<std::int64_t>> ChunkProcessor::wordBoundaryTokenIds(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::set<std::int64_t> ids;
  for (const auto& [id, text] : vocabulary) {
    if (text.empty()) continue;
    if (isWordStartText(text) || isPunctuationOnlyText(text)) ids.insert(id);
  }
  return ids;
}

// Maps ids whose texts differ only in case to one id. Given 7 "The", 12 "the" and 30 "THE", all
// three map to 12, the one already in lower case; without 12 the lowest id, 7, is taken. Ids
// without such a partner are left out.
std::optional<std::map<std::int64_t, std::int64_t>> ChunkProcessor::caseFoldCanonicalIds(const Vocabulary& vocabulary) {
  // Vocabulary order is id order here, so the result does not depend on
  // the map's iteration.
  std::map<std::int64_t, std::string> ordered;
  for (const auto& [id, text] : vocabulary) ordered.emplace(id, text);
  std::map<std::string, std::vector<std::int64_t>> groups;
  for (const auto& [id, text] : ordered) groups[unicode::toLower(text)].push_back(id);
  std::map<std::int64_t, std::int64_t> canonical;
  for (const auto& [lower, ids] : groups) {
    if (ids.size() < 2) continue;
    std::int64_t chosen = *std::min_element(ids.begin(), ids.end());
    for (std::int64_t id : ids) {
      if (ordered[id] == lower) {
        chosen = id;
        break;
      }
    }
    for (std::int64_t id : ids) canonical[id] = chosen;
  }
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

std::optional<std::set<std::int64_t>> ChunkProcessor::punctuationOnlyTokenIds(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::set<std::int64_t> ids;
  for (const auto& [id, text] : vocabulary)
    if (isPunctuationOnlyText(text)) ids.insert(id);
  return ids;
}

// Returns left and right joined, with the shared part kept once. Without seamFrames, lists that do
// not overlap in time are simply put end to end and shared tokens keep the left timing. The result
// may step back in time at the seam, so a caller that needs order has to sort it.
std::vector<WindowToken> ChunkProcessor::mergeOverlappingTokens(
    const std::vector<WindowToken>& left, const std::vector<WindowToken>& right,
    const std::optional<std::set<std::int64_t>>& boundary,
    const std::optional<std::map<std::int64_t, std::int64_t>>& caseFold,
    const std::optional<std::set<std::int64_t>>& punctuation,
    const std::optional<std::pair<WindowFrames, WindowFrames>>& seamFrames) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double leftEnd = endTime(left.back());
  const double rightStart = startTime(right.front());
  const double halfOverlap = overlapSeconds_ * 0.5;

  // Appends b to a, dropping b's first token when it repeats the punctuation that a ends with, so
  // that a comma heard by both windows appears once.
  auto junction = [&](std::vector<WindowToken> a, const std::vector<WindowToken>& b) {
    std::size_t from = 0;
    if (punctuation && !a.empty() && !b.empty() && a.back().token == b.front().token &&
        punctuation->contains(b.front().token))
      from = 1;
    a.insert(a.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.end());
    return a;
  };
  // Token times near a window's edge run early or late, so two windows
  // whose tokens do not overlap in time may still have heard the same
  // words: when the right window's first token lies in audio the left
  // window decoded too, the lists are aligned, so that a word the right
  // window heard from its middle is not added again. Such lists are joined
  // only on a run of tokens that ends in the left list's last word and
  // starts in the right list's first one; a common token elsewhere is as
  // likely another word.
  const bool timesApart = leftEnd <= rightStart;
  const bool sharedAudio = seamFrames && right.front().timestamp < seamFrames->first.end;
  if (timesApart && !sharedAudio) return junction(left, right);

  // Punctuation at the end of the left list may hang over into the right one although the words
  // are far apart. With an overlap of 2 s, a last word ending at 10.08 s, a comma at 11.2 s and a
  // right list whose first word starts at 11.2 s, the gap of 1.12 s is at least half the overlap,
  // so the comma is dropped and the lists are joined without aligning.
  if (punctuation && !punctuation->empty()) {
    std::size_t i = 0;
    bool found = false;
    for (std::size_t k = left.size(); k-- > 0;) {
      if (!punctuation->contains(left[k].token)) {
        i = k + 1;
        found = true;
        break;
      }
    }
    std::optional<std::size_t> j;
    for (std::size_t k = 0; k < right.size(); ++k) {
      if (!punctuation->contains(right[k].token)) {
        j = k;
        break;
      }
    }
    if (found && j) {
      std::size_t k = left.size();
      while (k > i && endTime(left[k - 1]) > rightStart) --k;
      if (k < left.size() && endTime(left[k - 1]) <= rightStart &&
          startTime(right[*j]) - endTime(left[i - 1]) >= halfOverlap) {
        return junction(std::vector<WindowToken>(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(k)), right);
      }
    }
  }

  // Both sides reach one overlap length past the other list's edge, so that a token whose time is
  // off between the windows can still find its partner.
  std::vector<IndexedToken> leftOverlap;
  std::vector<IndexedToken> rightOverlap;
  for (std::size_t k = 0; k < left.size(); ++k)
    if (endTime(left[k]) > rightStart - overlapSeconds_)
      leftOverlap.push_back({k, left[k], startTime(left[k]), endTime(left[k])});
  for (std::size_t k = 0; k < right.size(); ++k)
    if (startTime(right[k]) < leftEnd + overlapSeconds_)
      rightOverlap.push_back({k, right[k], startTime(right[k]), endTime(right[k])});

  // Fallback without shared tokens: left is kept up to the middle between the right start and the
  // left end, and right from there on. With 10 s and 12 s the cut is at 11 s.
  auto midpointCut = [&]() {
    const double mid = (leftEnd + rightStart) / 2;
    std::size_t i = left.size();
    for (std::size_t k = 0; k < left.size(); ++k)
      if (startTime(left[k]) >= mid) {
        i = k;
        break;
      }
    std::size_t d = right.size();
    for (std::size_t k = 0; k < right.size(); ++k)
      if (startTime(right[k]) >= mid) {
        d = k;
        break;
      }
    if (boundary) {
      // The left cut moves on to the end of the word it falls in, and the right cut to the next
      // boundary. If the right list has no boundary after the cut it stays put, so the rest of
      // that list is not lost.
      if (i > 0 && i < left.size()) {
        while (i < left.size() && !boundary->contains(left[i].token)) ++i;
      }
      if (d < right.size()) {
        std::size_t e = d;
        while (e < right.size() && !boundary->contains(right[e].token)) ++e;
        if (e < right.size()) d = e;
      }
    }
    std::vector<WindowToken> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(i));
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(d), right.end());
    return out;
  };
  if (leftOverlap.size() < 2 || rightOverlap.size() < 2) return timesApart ? junction(left, right) : midpointCut();

  // Ids missing from the fold map have no case variant, so they match only themselves.
  auto equivalent = [&](const WindowToken& a, const WindowToken& b) {
    if (a.token == b.token) return true;
    if (!caseFold) return false;
    auto x = caseFold->find(a.token);
    auto y = caseFold->find(b.token);
    return x != caseFold->end() && y != caseFold->end() && x->second == y->second;
  };
  // The same token must also start less than half an overlap apart, or a common word said twice
  // could be paired with the wrong occurrence.
  auto matches = [&](std::size_t a, std::size_t b) {
    return equivalent(leftOverlap[a].token, rightOverlap[b].token) &&
           std::abs(leftOverlap[a].start - rightOverlap[b].start) < halfOverlap;
  };

  using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
  // Finds the longest run of neighbouring matches by trying each pair of starts; on a tie the
  // earliest found stays.
  Pairs best;
  for (std::size_t a = 0; a < leftOverlap.size(); ++a) {
    for (std::size_t b = 0; b < rightOverlap.size(); ++b) {
      Pairs run;
      for (std::size_t x = a, y = b; x < leftOverlap.size() && y < rightOverlap.size() && matches(x, y); ++x, ++y)
        run.emplace_back(x, y);
      if (run.size() > best.size()) best = std::move(run);
    }
  }
  const std::size_t n = leftOverlap.size();
  // The run must cover about half of the left overlap: 9 tokens ask for 4. A shorter one may be
  // chance, so the looser alignment is tried instead.
  const std::size_t required = std::max<std::size_t>(n, 3) / 2;
  Pairs pairs;
  if (timesApart) {
    const auto startsWord = [&](const WindowToken& t) {
      return !boundary || (boundary->contains(t.token) && !(punctuation && punctuation->contains(t.token)));
    };
    // The run counts only if no new word begins after it on the left or before it on the right,
    // the right list's first token aside. Otherwise the lists are joined whole, since in lists
    // that do not meet in time a match further in proves little.
    bool atSeam = !best.empty();
    if (atSeam) {
      const std::size_t last = leftOverlap[best.back().first].index;
      const std::size_t first = rightOverlap[best.front().second].index;
      for (std::size_t k = last + 1; k < left.size(); ++k) atSeam = atSeam && !startsWord(left[k]);
      for (std::size_t k = 1; k < first; ++k) atSeam = atSeam && !startsWord(right[k]);
    }
    if (!atSeam) return junction(left, right);
    pairs = best;
  } else if (best.size() >= required && !best.empty()) {
    pairs = best;
  } else {
    // Longest common subsequence, which can skip tokens that only one window heard. If left reads
    // a b c d e f and right a b x d y f, the best run is 2 and 3 are required, but this finds the
    // four pairs a, b, d and f.
    const std::size_t t = rightOverlap.size();
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(t + 1, 0));
    for (std::size_t r = 1; r <= n; ++r)
      for (std::size_t c = 1; c <= t; ++c)
        L[r][c] = matches(r - 1, c - 1) ? L[r - 1][c - 1] + 1 : std::max(L[r - 1][c], L[r][c - 1]);
    std::size_t r = n;
    std::size_t c = t;
    // Walks the table back from its far corner, so the pairs come out last first and are reversed
    // below. On a tie the right token is skipped.
    while (r > 0 && c > 0) {
      if (matches(r - 1, c - 1)) {
        pairs.emplace_back(r - 1, c - 1);
        if (r >= 2 && c >= 2) {
          --r;
          --c;
        } else {
          break;
        }
      } else if (L[r - 1][c] > L[r][c - 1]) {
        --r;
      } else {
        --c;
      }
    }
    std::reverse(pairs.begin(), pairs.end());
    if (pairs.empty()) return midpointCut();
  }

  // Pair merge.
  const std::size_t p = pairs.size();
  std::vector<std::size_t> Li(p);
  std::vector<std::size_t> Ri(p);
  std::vector<WindowToken> M(p);
  for (std::size_t k = 0; k < p; ++k) {
    Li[k] = leftOverlap[pairs[k].first].index;
    Ri[k] = rightOverlap[pairs[k].second].index;
    const WindowToken& l = left[Li[k]];
    const WindowToken& r = right[Ri[k]];
    M[k] = l;
    // Id and confidence stay those of the left token; only time and duration may change. If the
    // right window begins at frame 160 and the left ends at 187, a token at 163 on the right and
    // 162 on the left has a lead of 3 and a tail of 25, so it keeps the left time. At 170 the lead
    // is 10, more than 5, and the right time is used.
    if (seamFrames) {
      const std::int64_t rightLead = r.timestamp - seamFrames->second.decodeStart;
      const std::int64_t leftTail = seamFrames->first.end - l.timestamp;
      if (!(rightLead <= 5 && leftTail >= rightLead)) {
        M[k].timestamp = r.timestamp;
        M[k].duration = r.duration;
      }
    }
  }
  // Up to the first pair the left list is kept; what the right list has before that pair is
  // dropped.
  std::vector<WindowToken> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(Li[0]));
  for (std::size_t k = 0; k < p; ++k) {
    out.push_back(M[k]);
    if (k + 1 < p) {
      std::vector<WindowToken> gapL;
      std::vector<WindowToken> gapR;
      for (std::size_t x = Li[k] + 1; x < Li[k + 1]; ++x) gapL.push_back(left[x]);
      for (std::size_t x = Ri[k] + 1; x < Ri[k + 1]; ++x) gapR.push_back(right[x]);
      // Between two pairs only the side with more tokens is kept, left on a tie; adding both would
      // repeat the same stretch of speech.
      const bool keepLeft = gapL.size() >= gapR.size();
      std::vector<WindowToken> kept = keepLeft ? gapL : gapR;
      if (seamFrames) {
        // Left tokens move along with the pair before them: if that pair went from frame 100 to
        // 102, a token at 104 goes to 106. The limits then hold it between its two pairs, so with
        // the next pair at 105 it ends up at 105.
        const std::int64_t shift = keepLeft ? M[k].timestamp - left[Li[k]].timestamp : 0;
        for (WindowToken& token : kept)
          token.timestamp = std::min(M[k + 1].timestamp, std::max(M[k].timestamp, token.timestamp + shift));
      }
      out.insert(out.end(), kept.begin(), kept.end());
    }
  }
  const std::size_t u = Ri[p - 1] + 1;
  if (u >= right.size()) return out;
  // The right list goes on with a new word or punctuation, so the seam does not cut a word and the
  // rest can be appended as it is.
  if (!boundary || boundary->contains(right[u].token)) {
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(u), right.end());
    return out;
  }
  std::optional<std::size_t> w;
  for (std::size_t x = Ri[p - 1] + 1; x-- > 0;)
    if (boundary->contains(right[x].token)) {
      w = x;
      break;
    }
  if (w) {
    std::optional<std::size_t> lastBoundary;
    for (std::size_t x = out.size(); x-- > 0;)
      if (boundary->contains(out[x].token)) {
        lastBoundary = x;
        break;
      }
    if (lastBoundary) {
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(*lastBoundary), out.end());
      out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(*w), right.end());
      return out;
    }
  }
  // One side shows no start for this word, so the left list finishes it with its own tokens and
  // the right list resumes at its next boundary. Without such a boundary the right list continues
  // straight after the last pair.
  for (std::size_t x = Li[p - 1] + 1; x < left.size() && !boundary->contains(left[x].token); ++x)
    out.push_back(left[x]);
  std::size_t from = u;
  while (from < right.size() && !boundary->contains(right[from].token)) ++from;
  if (from >= right.size()) from = u;
  out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(from), right.end());
  return out;
}

// Raises a time that steps back to the one before it, keeping the token order: 10, 8, 12 become
// 10, 10, 12. One pass is enough, as each token is compared with an already raised neighbour.
std::vector<WindowToken> ChunkProcessor::enforceMonotonicTimestamps(std::vector<WindowToken> tokens) {
  for (std::size_t i = 1; i < tokens.size(); ++i)
    tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
  return tokens;
}

// Drops one of two neighbouring words that differ only in letter case and start within one overlap
// of each other. The tokens must be in time order.
std::vector<WindowToken> ChunkProcessor::removeSeamDuplicates(const std::vector<WindowToken>& tokens,
                                                              const Vocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() < 2) return tokens;
  const auto window = static_cast<std::int64_t>(std::round(overlapSeconds_ / 0.08));
  struct Word {
    std::vector<WindowToken> tokens;
    std::string core;
    std::int64_t startTimestamp = 0;
    bool endsSentence = false;
  };
  std::vector<Word> words;
  // Tokens without a word mark or space join the word before them, so a full stop belongs to its
  // word and goes with it if the word is dropped. The first token opens a word whatever its text.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i == 0 || isWordStartText(textOf(vocabulary, tokens[i].token))) {
      words.push_back({});
      words.back().startTimestamp = tokens[i].timestamp;
    }
    words.back().tokens.push_back(tokens[i]);
  }
  auto isTrimmed = [](char32_t c) {
    return isPunctuationOrSymbol(c) || c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\u00A0' ||
           c == U'\u2581' || c == U'\u3000';
  };
  for (Word& word : words) {
    std::string text;
    for (const WindowToken& t : word.tokens) {
      std::string piece = textOf(vocabulary, t.token);
      if (piece.starts_with(mergeWordMark)) {
        piece.erase(0, mergeWordMark.size());
      } else if (piece.starts_with(' ')) {
        piece.erase(0, 1);
      }
      text += piece;
    }
    const auto all = mergeScalars(text);
    // The core is the word without punctuation and blanks at either end, so "Hello," and "hello"
    // can be compared. The sentence mark is read from the untrimmed text.
    std::size_t b = 0;
    std::size_t e = all.size();
    while (b < e && isTrimmed(all[b])) ++b;
    while (e > b && isTrimmed(all[e - 1])) --e;
    for (std::size_t k = b; k < e; ++k) unicode::appendUtf8(word.core, all[k]);
    word.endsSentence = !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!' ||
                                          text.back() == ':');
  }
  std::vector<bool> keep(words.size(), true);
  // The last word still kept, against which the next is compared. It stays where it is when the
  // next word is dropped, so a third copy is compared with the survivor.
  std::optional<std::size_t> p;
  auto isLower = [](const std::string& text) { return unicode::toLower(text) == text; };
  for (std::size_t c = 0; c < words.size(); ++c) {
    if (!p) {
      p = c;
      continue;
    }
    const Word& a = words[*p];
    const Word& b = words[c];
    // Words spelled exactly alike are both kept, since a speaker may well say a word twice; only a
    // change of case is taken as the sign of a seam.
    if (a.core.empty() || b.core.empty() || a.core == b.core) {
      p = c;
      continue;
    }
    if (unicode::toLower(a.core) != unicode::toLower(b.core)) {
      p = c;
      continue;
    }
    std::size_t position = 0;
    const char32_t first = unicode::decodeNext(b.core, position);
    // After the end of a sentence a change of case is expected, so "yes. Yes" stays whole.
    if (!unicode::isLetter(first) || a.endsSentence) {
      p = c;
      continue;
    }
    if (b.startTimestamp - a.startTimestamp > window) {
      p = c;
      continue;
    }
    // The copy in lower case wins: for "Hello hello" the first word goes, for "hello Hello" the
    // second. If neither is in lower case, as in "Hello HELLO", the first one stays.
    if (!isLower(b.core)) {
      keep[c] = false;
    } else if (!isLower(a.core)) {
      keep[*p] = false;
      p = c;
    } else {
      keep[c] = false;
    }
  }
  std::vector<WindowToken> out;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (keep[i]) out.insert(out.end(), words[i].tokens.begin(), words[i].tokens.end());
  return out;
}

}  // namespace dezerezizi
