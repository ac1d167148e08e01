// What the review card shows of the suggestion under review, as one value:
// its title, speaker, time and length and the sentence around it; and the
// card's one-letter shortcuts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/Model/Suggestion.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

enum class ReviewAction { keep, remove, play };

struct ReviewContext {
  std::string before;
  std::string marked;
  std::string after;
  bool continuesBefore = false;
  bool continuesAfter = false;

  bool operator==(const ReviewContext&) const = default;

  static ReviewContext build(SuggestionKind kind, const std::vector<Word>& words, const std::string& pauseText,
                             double start, double end);
  // The plain sentence for screen readers.
  std::string sentence() const;
};

struct ReviewCardModel {
  std::string id;
  bool isPause = false;
  std::string title;
  std::string speaker;
  std::string time;
  std::string spokenTime;
  std::string length;
  ReviewContext context;
  std::int64_t position = 0;  // 1-based place in the suggestion list
  std::int64_t total = 0;

  bool operator==(const ReviewCardModel&) const = default;

  std::string accessibilityLabel() const;
  // "k" keep, "r" remove, "p" play, after lower-casing the typed text.
  static std::optional<ReviewAction> shortcut(std::string_view characters);
};

// The localised texts of the card.
std::string pauseContextText();  // "(pause)"

}  // namespace tirlow
