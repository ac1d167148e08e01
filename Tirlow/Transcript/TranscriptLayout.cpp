/*
 * Cuts a transcript into paragraphs and lists the word, filler and pause tokens a paragraph shows.
 * build groups the words by speaker turn, or by runs of one speaker when there are no turns, cuts
 * each group into blocks, sorts the blocks by start time and numbers them by position. tokens then
 * merges a block's words with the suggestions that belong to it, and blockForSuggestion answers
 * which block a suggestion leads to. Their searches are binary, so words and suggestions must come
 * in ascending start order.
 */
#include "Tirlow/Transcript/TranscriptLayout.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace tirlow {
namespace {

bool endsSentence(const std::string& text) {
  if (text.empty()) return false;
  const char last = text.back();
  return last == '.' || last == '?' || last == '!';
}

// Serves pauses and fillers without a matching word; fillers with words also ask the edit plan in
// tokens.
TranscriptToken::State decided(const std::optional<Decision>& decision) {
  if (!decision) return TranscriptToken::State::suggested;
  return *decision == Decision::keep ? TranscriptToken::State::kept : TranscriptToken::State::removed;
}

}  // namespace

bool TranscriptBlock::containsWord(std::int64_t index) const {
  return std::binary_search(words.begin(), words.end(), index);
}

// Finds the block's words inside the selection by two binary searches. With words 3, 5 and 8 a
// selection of 4 to 7 gives 5 to 5, and 6 to 7 gives none because both searches stop at 8. The
// result can span indices the block does not hold, as 3 to 8 would here.
std::optional<WordRange> TranscriptBlock::clippedSelection(const std::optional<WordRange>& selection) const {
  if (!selection) return std::nullopt;
  const auto first = std::lower_bound(words.begin(), words.end(), selection->first);
  const auto beyond = std::upper_bound(words.begin(), words.end(), selection->last);
  if (first >= beyond) return std::nullopt;
  return WordRange{*first, *(beyond - 1)};
}

std::optional<std::string> TranscriptToken::suggestionID() const {
  if (const auto* filler = std::get_if<Filler>(&kind)) return filler->id;
  if (const auto* pause = std::get_if<Pause>(&kind)) return pause->id;
  return std::nullopt;
}

// Compares only the last candidate that starts at or before time with the one after it; a tie goes
// to the earlier. With turns 0 to 4 and 10 to 12, time 6 is 2 and 4 away and picks the first,
// while 8 picks the second. Candidates must not be empty, since front is read without a test.
std::int64_t TranscriptLayout::nearestTurn(const std::vector<std::int64_t>& candidates,
                                           const std::vector<SpeakerTurn>& turns, double time) {
  const auto n = std::int64_t(std::upper_bound(candidates.begin(), candidates.end(), time,
                                               [&](double t, std::int64_t c) {
                                                 return t < turns[std::size_t(c)].range.start;
                                               }) -
                              candidates.begin());
  const auto distance = [&](std::int64_t c) {
    const auto& range = turns[std::size_t(c)].range;
    return std::max({0.0, range.start - time, time - range.end});
  };
  if (n == 0) return candidates.front();
  if (n >= std::int64_t(candidates.size())) return candidates[std::size_t(n - 1)];
  const auto before = candidates[std::size_t(n - 1)];
  const auto after = candidates[std::size_t(n)];
  return distance(after) < distance(before) ? after : before;
}

TranscriptLayout TranscriptLayout::build(const Transcript& transcript) {
  struct Group {
    std::optional<std::int64_t> turn;
    std::int64_t speaker = 0;
    std::vector<std::int64_t> words;
  };
  const auto& words = transcript.words;
  const auto& turns = transcript.turns;
  std::vector<Group> groups;

  if (!turns.empty()) {
    std::vector<std::int64_t> byStart(turns.size());
    std::iota(byStart.begin(), byStart.end(), 0);
    std::stable_sort(byStart.begin(), byStart.end(), [&](std::int64_t a, std::int64_t b) {
      return turns[std::size_t(a)].range.start < turns[std::size_t(b)].range.start;
    });
    std::map<std::int64_t, std::vector<std::int64_t>> bySpeaker;
    // Filled from byStart, so each speaker's list is in start order too, as nearestTurn requires.
    for (auto t : byStart) bySpeaker[turns[std::size_t(t)].speaker].push_back(t);
    std::vector<std::vector<std::int64_t>> wordsOfTurn(turns.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      const auto found = bySpeaker.find(words[i].speaker);
      // A speaker without a turn has no list, so the word goes to the nearest turn of anyone and
      // its block takes that turn's speaker.
      const auto& candidates = found != bySpeaker.end() ? found->second : byStart;
      const double middle = (words[i].start + words[i].end) * 0.5;
      wordsOfTurn[std::size_t(nearestTurn(candidates, turns, middle))].push_back(std::int64_t(i));
    }
    for (std::size_t t = 0; t < turns.size(); ++t)
      if (!wordsOfTurn[t].empty()) groups.push_back({std::int64_t(t), turns[t].speaker, std::move(wordsOfTurn[t])});
  } else {
    // Without turns a group is a run of consecutive words by one speaker, and its turn stays
    // empty.
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (groups.empty() || groups.back().speaker != words[i].speaker)
        groups.push_back({std::nullopt, words[i].speaker, {}});
      groups.back().words.push_back(std::int64_t(i));
    }
  }

  TranscriptLayout layout;
  for (const auto& group : groups) {
    bool first = true;
    TranscriptBlock current;
    const auto close = [&] {
      if (current.words.empty()) return;
      current.turn = group.turn;
      current.fallbackSpeaker = group.speaker;
      current.isFirstOfTurn = first;
      current.start = words[std::size_t(current.words.front())].start;
      layout.blocks.push_back(std::move(current));
      current = TranscriptBlock{};
      first = false;
    };
    for (auto w : group.words) {
      current.words.push_back(w);
      const auto size = current.words.size();
      const bool sentenceEnd = endsSentence(words[std::size_t(w)].text);
      // Slow speech is cut by time too, so that a long turn keeps a time
      // mark at least every minute and a half.
      const double span = words[std::size_t(w)].end - words[std::size_t(current.words.front())].start;
      // The word is already in the block when tested, so the cut falls after it: word 40 ending in
      // a full stop closes the block, otherwise it may grow to word 80. Past 60 seconds the cut
      // still waits for a sentence end, at 90 it does not.
      if (size >= 80 || (size >= 40 && sentenceEnd) || (span >= kParagraphSeconds && sentenceEnd) ||
          span >= kLongestParagraphSeconds)
        close();
    }
    close();
  }

  // blockForSuggestion searches the blocks by start. Turn and first word give blocks that start
  // together a fixed order.
  std::stable_sort(layout.blocks.begin(), layout.blocks.end(), [](const TranscriptBlock& a, const TranscriptBlock& b) {
    if (a.start != b.start) return a.start < b.start;
    const auto ta = a.turn.value_or(-1), tb = b.turn.value_or(-1);
    if (ta != tb) return ta < tb;
    return a.words.front() < b.words.front();
  });
  layout.blockOfWord.assign(words.size(), 0);
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    auto& block = layout.blocks[i];
    // The id is the position in blocks, so an id can index the list directly.
    block.id = std::int64_t(i);
    for (auto w : block.words) layout.blockOfWord[std::size_t(w)] = block.id;
  }
  // windowEnd: the start of the next block that starts strictly later.
  double next = std::numeric_limits<double>::infinity();
  // Runs backwards so that blocks sharing a start get the same limit: starts 0, 5, 5, 9 give 5, 9,
  // 9 and infinity.
  for (std::size_t i = layout.blocks.size(); i-- > 0;) {
    auto& block = layout.blocks[i];
    if (i + 1 < layout.blocks.size() && layout.blocks[i + 1].start > block.start) next = layout.blocks[i + 1].start;
    block.windowEnd = next;
  }
  return layout;
}

std::vector<std::int64_t> TranscriptLayout::fillerWords(const std::vector<Word>& words, double start, double end) {
  std::vector<std::int64_t> found;
  // The search begins 2 seconds early to catch a word that starts before the range and reaches
  // into it; a word that started earlier still is not found.
  auto it = std::lower_bound(words.begin(), words.end(), start - 2,
                             [](const Word& w, double t) { return w.start < t; });
  for (; it != words.end() && it->start <= end; ++it) {
    if (!it->isFillerWord) continue;
    // Touching edges do not overlap: for 10 to 10.5 a word from 9.8 to 10 is left out. A word of
    // zero length has no extent to overlap with, so its position is tested instead, with a tiny
    // tolerance.
    const bool overlaps = it->end > it->start ? (it->start < end && it->end > start)
                                              : (it->start >= start - 1e-6 && it->start <= end + 1e-6);
    if (overlaps) found.push_back(std::int64_t(it - words.begin()));
  }
  return found;
}

std::vector<TranscriptToken> TranscriptLayout::tokens(const TranscriptBlock& block,
                                                      const std::vector<std::int64_t>& blockOfWord,
                                                      const std::vector<Word>& words,
                                                      const std::vector<Suggestion>& suggestions,
                                                      const Decisions& decisions,
                                                      const std::optional<std::string>& currentID,
                                                      const EditPlan& plan, double pauseLimit) {
  std::vector<TranscriptToken> suggestionTokens;
  std::vector<std::int64_t> claimed;  // sorted
  const auto isClaimed = [&](std::int64_t w) { return std::binary_search(claimed.begin(), claimed.end(), w); };

  // Starts 2 seconds before the block, because a filler suggestion may begin ahead of the word
  // that puts it in this block.
  auto it = std::lower_bound(suggestions.begin(), suggestions.end(), block.start - 2,
                             [](const Suggestion& s, double t) { return s.range.start < t; });
  for (; it != suggestions.end() && it->range.start < block.windowEnd; ++it) {
    const auto& s = *it;
    std::optional<Decision> decision;
    if (auto d = decisions.find(s.id); d != decisions.end()) decision = d->second;
    const bool current = currentID && *currentID == s.id;
    // Pauses and fillers without words have only their start time to place them, so those found in
    // the 2 second lead are skipped.
    const bool startsHere = s.range.start >= block.start - 1e-6;
    if (s.kind == SuggestionKind::pause) {
      if (!startsHere) continue;
      suggestionTokens.push_back({s.id, TranscriptToken::Pause{s.id, s.range.end - s.range.start, pauseLimit},
                                  decided(decision), current, "", s.range.start});
      continue;
    }
    const auto fillers = fillerWords(words, s.range.start, s.range.end);
    if (fillers.empty()) {
      if (!startsHere) continue;
      suggestionTokens.push_back(
          {s.id, TranscriptToken::Filler{s.id, {}}, decided(decision), current, "\u2026", s.range.start});
      continue;
    }
    // The block of the first filler word owns the suggestion, the same rule as in
    // blockForSuggestion. Its words in other blocks are not claimed there for it.
    if (blockOfWord[std::size_t(fillers.front())] != block.id) continue;
    std::vector<std::int64_t> own;
    for (auto w : fillers)
      if (blockOfWord[std::size_t(w)] == block.id && !isClaimed(w)) own.push_back(w);
    // When suggestions share words the earlier one takes them, and a later one left without words
    // gets no token.
    if (own.empty()) continue;
    for (auto w : own) claimed.insert(std::upper_bound(claimed.begin(), claimed.end(), w), w);
    const bool allRemoved = std::all_of(own.begin(), own.end(),
                                        [&](std::int64_t w) { return plan.removesWord(words[std::size_t(w)]); });
    TranscriptToken::State state;
    // The plan outranks a keep: if it removes all the words, the token reads removed even when the
    // decision is to keep or there is none. One word left in is enough for suggested or kept.
    if (!decision)
      state = allRemoved ? TranscriptToken::State::removed : TranscriptToken::State::suggested;
    else if (*decision == Decision::keep)
      state = allRemoved ? TranscriptToken::State::removed : TranscriptToken::State::kept;
    else
      state = TranscriptToken::State::removed;
    std::string text;
    for (auto w : own) {
      if (!text.empty()) text += ' ';
      text += words[std::size_t(w)].text;
    }
    const double start = words[std::size_t(own.front())].start;
    suggestionTokens.push_back({s.id, TranscriptToken::Filler{s.id, own}, state, current, std::move(text), start});
  }

  std::vector<TranscriptToken> all;
  all.reserve(block.words.size() + suggestionTokens.size());
  for (auto w : block.words) {
    // A claimed word is already shown by its filler token.
    if (isClaimed(w)) continue;
    const auto& word = words[std::size_t(w)];
    all.push_back({"word-" + std::to_string(w), TranscriptToken::Word{w},
                   plan.removesWord(word) ? TranscriptToken::State::removed : TranscriptToken::State::plain, false,
                   word.text, word.start});
  }
  for (auto& token : suggestionTokens) all.push_back(std::move(token));
  // Words were added first, so at an equal start a word stays ahead of a pause.
  std::stable_sort(all.begin(), all.end(),
                   [](const TranscriptToken& a, const TranscriptToken& b) { return a.start < b.start; });
  return all;
}

std::optional<std::int64_t> TranscriptLayout::blockForSuggestion(SuggestionKind kind, const std::vector<Word>& words,
                                                                 const std::vector<TranscriptBlock>& blocks,
                                                                 const std::vector<std::int64_t>& blockOfWord,
                                                                 double start, double end) {
  if (blocks.empty()) return std::nullopt;
  if (kind == SuggestionKind::filler) {
    const auto fillers = fillerWords(words, start, end);
    if (!fillers.empty()) return blockOfWord[std::size_t(fillers.front())];
  }
  // Takes the last block that starts at or before the time. With blocks at 0, 5 and 9 a time of 6
  // gives the second, and the tolerance lets a time a rounding error short of 5 do so too.
  const auto after = std::upper_bound(blocks.begin(), blocks.end(), start + 1e-6,
                                      [](double t, const TranscriptBlock& b) { return t < b.start; });
  if (after == blocks.begin()) return blocks.front().id;
  return (after - 1)->id;
}

}  // namespace tirlow
