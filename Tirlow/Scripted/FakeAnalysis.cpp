/*
 * Builds analysis results from constants and arithmetic, with no audio involved, so equal input
 * gives equal output. sample() times a marked script through parse() and turns its marks into
 * decisions and deletions, synthetic() generates any number of words, and review() uses a fixed
 * table. fakeLevelPlan() derives gains from the speakers an analysis names.
 */
#include "Tirlow/Scripted/FakeAnalysis.h"

#include <charconv>
#include <cmath>
#include <set>

#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "platform/foundation/Text/Unicode.h"

namespace tirlow::FakeAnalysis {
namespace {

struct ScriptLine {
  std::int64_t speaker;
  double start;
  const char* text;
};

// A leading - means remove, = keep and # delete; | starts a pause in seconds, so =|1.1 is a kept
// pause of 1.1 s. Lines must be in order of start, because each is fitted to the start of the
// next.
const ScriptLine kLines[] = {
    {0, 724, "Willkommen zurück bei Gartenfunk. -äh -|2.4 Heute spreche ich mit Jonas über Tomaten auf dem Balkon."},
    {1, 735,
     "Danke für die Einladung. #Also, -ähm ich habe vor drei Jahren angefangen, äh mit nur zwei Pflanzen. |1.6 Und "
     "jetzt sind es äh fast zwanzig."},
    {0, 751, "Zwanzig Pflanzen auf einem Balkon? =|1.1 Wie geht das?"},
    {1, 756,
     "ähm Man braucht vor allem Sonne. äh Und große Töpfe, das ist wichtig. Viele Leute nehmen zu kleine Töpfe, |2.9 "
     "und dann äh wachsen die Wurzeln nicht richtig."},
    {0, 778, "Das habe ich auch falsch gemacht. =äh Meine Töpfe waren viel zu klein."},
};

constexpr double kGap = 0.06;

// Matches the whole token: a filler with punctuation attached would count as an ordinary word.
bool isFiller(const std::string& text) { return text == "äh" || text == "ähm"; }

// Counts what a reader sees as characters, not bytes, so an umlaut adds one.
double characters(const std::string& text) {
  return static_cast<double>(platform::unicode::graphemeClusters(text).size());
}

double wordLength(const std::string& text) { return isFiller(text) ? 0.4 : 0.18 + 0.03 * characters(text); }

// The whole text must be a number: 1.6 parses, while 1.6x and an empty text give none.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// Splits at spaces and skips empty tokens. At most one mark is taken off the front, before the
// test for a pause, so the mark has to precede the bar. A pause whose number does not parse lasts
// 1 s.
std::vector<Piece> parse(const std::string& text) {
  std::vector<Piece> pieces;
  std::size_t position = 0;
  while (position <= text.size()) {
    auto space = text.find(' ', position);
    if (space == std::string::npos) space = text.size();
    std::string token = text.substr(position, space - position);
    position = space + 1;
    if (token.empty()) {
      if (space == text.size()) break;
      continue;
    }
    std::optional<std::string> mark;
    if (token[0] == '-' || token[0] == '=' || token[0] == '#') {
      mark = std::string(1, token[0]);
      token.erase(0, 1);
    }
    // Made in place: moving a fresh variant in makes g++ 12 warn of a
    // member that is never read uninitialised.
    auto& piece = pieces.emplace_back();
    if (!token.empty() && token[0] == '|') {
      auto& pause = piece.value.emplace<Piece::PausePiece>();
      pause.seconds = parseNumber(std::string_view(token).substr(1)).value_or(1.0);
      pause.mark = mark;
    } else {
      auto& word = piece.value.emplace<Piece::WordPiece>();
      word.text = token;
      word.mark = mark;
    }
    if (space == text.size()) break;
  }
  return pieces;
}

Sample sample() {
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  std::vector<std::pair<std::size_t, std::string>> markedWords;
  std::vector<std::pair<double, std::string>> markedPauses;

  const std::size_t lineCount = std::size(kLines);
  for (std::size_t l = 0; l < lineCount; ++l) {
    const auto& line = kLines[l];
    auto pieces = parse(line.text);
    double wordTime = 0, pauseTime = 0;
    for (const auto& piece : pieces) {
      if (auto* word = std::get_if<Piece::WordPiece>(&piece.value))
        wordTime += wordLength(word->text) + kGap;
      else
        pauseTime += std::get<Piece::PausePiece>(piece.value).seconds;
    }
    double scale = 1;
    if (l + 1 < lineCount) {
      // Stretches the words, not the pauses, to end about 0.4 s before the next line. The third
      // line has 3.15 s of words and gaps and a 1.1 s pause: (756 - 0.4 - 751 - 1.1) / 3.15 gives
      // about 1.11. The last line keeps 1.
      scale = (kLines[l + 1].start - 0.4 - line.start - pauseTime) / wordTime;
      // The negated test also catches NaN.
      if (!(scale > 0.6)) scale = 0.6;
      scale = std::min(scale, 2.0);
    }
    double cursor = line.start;
    std::optional<double> lastEnd;
    for (const auto& piece : pieces) {
      if (auto* word = std::get_if<Piece::WordPiece>(&piece.value)) {
        const double start = cursor;
        const double end = cursor + scale * wordLength(word->text);
        cursor = end + scale * kGap;
        // Taken before the word is added, when the size equals its index.
        if (word->mark) markedWords.emplace_back(words.size(), *word->mark);
        words.emplace_back(word->text, start, end, 0.95f, isFiller(word->text), line.speaker);
        lastEnd = end;
      } else {
        const auto& pause = std::get<Piece::PausePiece>(piece.value);
        // Takes back the gap after the previous word, so the pause starts at that word's end and a
        // mark records that time.
        cursor -= scale * kGap;
        if (pause.mark) markedPauses.emplace_back(cursor, *pause.mark);
        cursor += pause.seconds;
      }
    }
    if (lastEnd) turns.emplace_back(line.speaker, TimeRange(line.start, *lastEnd));
  }

  Sample result;
  result.analysis.transcript = Transcript("de", std::move(words), std::move(turns));
  // One hundred values per second for the 2911 s below.
  result.analysis.fillerProbabilities.assign(291'100, 0.0f);
  result.analysis.duration = 2911;
  result.analysis.trackCount = 1;

  const auto suggestions = SuggestionBuilder::build(result.analysis, Sensitivity::threshold(0.5), 0.75);
  // The local list was moved into the transcript, so the indices are looked up there.
  const auto& all = result.analysis.transcript.words;
  for (const auto& [index, mark] : markedWords) {
    const auto& word = all[index];
    if (mark == "#") {
      result.deleted.emplace_back(word.start, word.end);
      continue;
    }
    for (const auto& suggestion : suggestions) {
      if (suggestion.kind != SuggestionKind::filler) continue;
      // The first filler suggestion overlapping the word takes the decision; without one, the mark
      // has no effect.
      if (suggestion.range.start < word.end && word.start < suggestion.range.end) {
        result.decisions[suggestion.id] = mark == "-" ? Decision::remove : Decision::keep;
        break;
      }
    }
  }
  for (const auto& [start, mark] : markedPauses) {
    if (mark != "-" && mark != "=") continue;
    for (const auto& suggestion : suggestions) {
      if (suggestion.kind != SuggestionKind::pause) continue;
      // Pauses are matched by start time, within 0.1 s, as no word index belongs to them.
      if (std::abs(suggestion.range.start - start) < 0.1) {
        result.decisions[suggestion.id] = mark == "-" ? Decision::remove : Decision::keep;
        break;
      }
    }
  }
  result.speakerNames = {"Lena", "Jonas"};
  return result;
}

// Each 40th word is a filler, an extra 1.2 s precedes words 61, 122 and so on (counted from 0),
// and the two speakers swap after 25 words. A count of 0 gives no words and a duration of 1 s.
Analysis synthetic(std::int64_t count) {
  static const char* const vocabulary[] = {"Wir", "reden", "heute", "über",   "den", "Garten",
                                           "und", "die",   "Pflanzen", "auf", "dem", "Balkon."};
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  double cursor = 0;
  std::int64_t speaker = 0;
  double turnStart = 0;
  bool turnOpen = false;
  for (std::int64_t i = 0; i < count; ++i) {
    if (i > 0 && i % 61 == 0) cursor += 1.2;
    const bool filler = i % 40 == 39;
    std::string text = filler ? "äh" : vocabulary[i % 12];
    const double length = filler ? 0.4 : 0.18 + 0.03 * characters(text);
    const double start = cursor, end = cursor + length;
    words.emplace_back(text, start, end, 0.9f, filler, speaker);
    if (!turnOpen) {
      turnStart = start;
      turnOpen = true;
    }
    cursor = end + kGap;
    // The last word closes its turn even when the turn is short.
    if ((i + 1) % 25 == 0 || i + 1 == count) {
      turns.emplace_back(speaker, TimeRange(turnStart, end));
      turnOpen = false;
      speaker = 1 - speaker;
      cursor += 0.4;
    }
  }
  Analysis analysis;
  analysis.transcript = Transcript("de", std::move(words), std::move(turns));
  // Rounded up to whole seconds, so a hundred values per second is a whole number.
  analysis.duration = std::ceil(cursor + 1);
  analysis.fillerProbabilities.assign(static_cast<std::size_t>(analysis.duration * 100), 0.0f);
  analysis.trackCount = 1;
  return analysis;
}

Analysis review() {
  struct Row {
    const char* text;
    double start, end;
    std::int64_t speaker;
  };
  static const Row rows[] = {{"Also", 0.3, 0.6, 0},    {"ich", 0.65, 0.85, 0},  {"habe", 0.9, 1.2, 0},
                             {"Tomaten", 1.7, 2.2, 0}, {"und", 3.0, 3.2, 1},    {"äh", 3.3, 3.7, 1},
                             {"Töpfe", 3.8, 4.3, 1},   {"Sonne", 5.0, 5.4, 1},  {"wichtig", 6.6, 7.1, 0},
                             {"gut", 7.6, 7.9, 0},     {"Ende", 9.6, 9.9, 0}};
  std::vector<Word> words;
  for (const auto& row : rows) words.emplace_back(row.text, row.start, row.end, 0.95f, isFiller(row.text), row.speaker);
  // Each turn spans its speaker's rows above; change the two together.
  std::vector<SpeakerTurn> turns = {{0, {0.3, 2.2}}, {1, {3.0, 5.4}}, {0, {6.6, 9.9}}};
  Analysis analysis;
  analysis.transcript = Transcript("de", std::move(words), std::move(turns));
  analysis.fillerProbabilities.assign(1000, 0.0f);
  // At a hundred values per second this is 1.3 to 1.6 s, between two words. The next two runs also
  // lie in gaps, at 4.5 and 7.2 s, with lower values.
  for (int i = 130; i <= 159; ++i) analysis.fillerProbabilities[i] = 0.9f;
  for (int i = 450; i <= 479; ++i) analysis.fillerProbabilities[i] = 0.6f;
  for (int i = 720; i <= 749; ++i) analysis.fillerProbabilities[i] = 0.4f;
  analysis.duration = 10;
  analysis.trackCount = 1;
  return analysis;
}

}  // namespace tirlow::FakeAnalysis

namespace tirlow {

LevelPlan fakeLevelPlan(const Analysis& analysis) {
  std::set<std::int64_t> speakers;
  for (const auto& turn : analysis.transcript.turns) speakers.insert(turn.speaker);
  // Words are consulted only when there are no turns.
  if (speakers.empty())
    for (const auto& word : analysis.transcript.words) speakers.insert(word.speaker);
  LevelPlan plan;
  if (speakers.size() >= 2) {
    bool first = true;
    // The set is sorted, so the lowest speaker number is the quiet one: -30 plus a gain of 7
    // reaches the target of -23, where the others already are.
    for (auto speaker : speakers) {
      plan.speakerGainsDB[speaker] = first ? 7.0f : 0.0f;
      plan.speakerLoudness[speaker] = first ? -30.0f : -23.0f;
      first = false;
    }
    plan.targetLoudness = -23.0f;
  } else if (speakers.size() == 1) {
    // A lone speaker gets no gain and the target keeps its default; with no speakers the whole
    // plan does.
    plan.speakerGainsDB[*speakers.begin()] = 0.0f;
    plan.speakerLoudness[*speakers.begin()] = -25.0f;
  }
  return plan;
}

}  // namespace tirlow
