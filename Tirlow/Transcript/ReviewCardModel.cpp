/*
 * Finds the words around a suggestion's time range and turns them into the sentence parts, spoken
 * label and shortcuts of the review card. ReviewContext::build splits the words into before,
 * marked and after. ReviewContext::sentence joins those parts again for
 * ReviewCardModel::accessibilityLabel.
 */
#include "Tirlow/Transcript/ReviewCardModel.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>

namespace tirlow {

std::string pauseContextText() {
  // The third argument is part of the translation lookup as well as a note, so rewording it can
  // lose existing translations.
  return QCoreApplication::translate("ReviewCard", "(pause)", "In the review card's sentence: where the pause is.")
      .toStdString();
}

// Expects words sorted by start time, as the binary search relies on it. Without words only the
// marked part is filled.
ReviewContext ReviewContext::build(SuggestionKind kind, const std::vector<Word>& words, const std::string& pauseText,
                                   double start, double end) {
  constexpr double epsilon = 1e-6;
  constexpr std::size_t most = 5;
  ReviewContext context;
  const bool pause = kind == SuggestionKind::pause;
  const auto n = std::int64_t(words.size());
  if (n == 0) {
    context.marked = pause ? pauseText : "\u2026";
    return context;
  }
  // Finds the first word starting in the range, then steps back over words that still sound at its
  // start. For words at 0-0.5, 0.5-1.0 and 1.2-1.6 and a pause from 1.0 to 1.2, f and e are both
  // 2.
  auto f = std::int64_t(std::lower_bound(words.begin(), words.end(), start - epsilon,
                                         [](const Word& w, double t) { return w.start < t; }) -
                        words.begin());
  while (f > 0 && words[std::size_t(f - 1)].end > start + epsilon) --f;
  auto e = f;
  while (e < n) {
    const auto& w = words[std::size_t(e)];
    if (w.start < end - epsilon || (w.end <= w.start && w.start <= end + epsilon))
      ++e;
    else
      break;
  }
  // An empty range takes the speaker of the word before it, or of the first word when none
  // precedes.
  const auto anchorIndex = std::min(n - 1, std::max<std::int64_t>(0, e == f ? f - 1 : f));
  const auto speaker = words[std::size_t(anchorIndex)].speaker;

  std::vector<std::string> before;
  auto i = f - 1;
  while (i >= 0 && before.size() < most && words[std::size_t(i)].speaker == speaker) {
    before.push_back(words[std::size_t(i)].text);
    --i;
  }
  // True only if the word limit, not a change of speaker or the start, ended the run.
  context.continuesBefore = i >= 0 && words[std::size_t(i)].speaker == speaker;
  std::reverse(before.begin(), before.end());
  std::vector<std::string> after;
  auto j = e;
  while (j < n && after.size() < most && words[std::size_t(j)].speaker == speaker) {
    after.push_back(words[std::size_t(j)].text);
    ++j;
  }
  context.continuesAfter = j < n && words[std::size_t(j)].speaker == speaker;

  const auto join = [](const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
      if (!text.empty()) text += ' ';
      text += part;
    }
    return text;
  };
  context.before = join(before);
  context.after = join(after);
  if (pause) {
    context.marked = pauseText;
  } else {
    std::vector<std::string> fillers;
    // Other words caught in the range are left out of the marked text.
    for (auto k = f; k < e; ++k)
      if (words[std::size_t(k)].isFillerWord) fillers.push_back(words[std::size_t(k)].text);
    context.marked = fillers.empty() ? "\u2026" : join(fillers);
  }
  return context;
}

std::string ReviewContext::sentence() const {
  std::string text;
  if (continuesBefore) text += "\u2026";
  text += before;
  if (!before.empty()) text += ' ';
  text += marked;
  if (!after.empty()) text += ' ';
  text += after;
  if (continuesAfter) text += "\u2026";
  return text;
}

std::string ReviewCardModel::accessibilityLabel() const {
  // One arg call fills all places at once, so a "%1" inside a name is not replaced.
  return QCoreApplication::translate("ReviewCard", "%1, %2, %3. %4",
                                     "Screen reader: the review card. The parts are what is under review (a filler's "
                                     "text or Pause), the speaker, the time and the sentence around it.")
      .arg(QString::fromStdString(title), QString::fromStdString(speaker), QString::fromStdString(spokenTime),
           QString::fromStdString(context.sentence()))
      .toStdString();
}

// Ignores case and needs exactly one letter: "K" keeps, "kk" does nothing.
std::optional<ReviewAction> ReviewCardModel::shortcut(std::string_view characters) {
  const auto lower = QString::fromUtf8(characters.data(), qsizetype(characters.size())).toLower();
  if (lower == QStringLiteral("k")) return ReviewAction::keep;
  if (lower == QStringLiteral("r")) return ReviewAction::remove;
  if (lower == QStringLiteral("p")) return ReviewAction::play;
  return std::nullopt;
}

}  // namespace tirlow
