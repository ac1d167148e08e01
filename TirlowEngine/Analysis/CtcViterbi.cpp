/*
 * Matches a known token sequence to a table of per-frame log scores, stored row by row. Both
 * algorithms walk the same 2n + 1 states, the n tokens with a blank before, between and after
 * them, and move at most two states per frame. align keeps the single best path and traces it back
 * to frame spans, while logLikelihood sums over all paths. firstFrames is a thin layer over align
 * for nested rows.
 */
#include "TirlowEngine/Analysis/CtcViterbi.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirlow {

namespace {

// Each value is also the number of states moved forward, which lets the traceback subtract it
// directly.
enum : std::uint8_t { stay = 0, fromBefore = 1, skipBlank = 2 };

}  // namespace

// Gives one span per token, with first and last frame both included, or nullopt for unusable input
// or when no path fits.
std::optional<std::vector<CTCViterbi::Span>> CTCViterbi::align(std::span<const float> values, std::int64_t frames,
                                                               std::int64_t classes,
                                                               std::span<const std::int64_t> tokens,
                                                               std::int64_t blank) {
  if (frames < 1 || classes < 1 || tokens.empty()) return std::nullopt;
  // Rules out overflow in the product that the next check computes.
  if (frames > std::numeric_limits<std::int64_t>::max() / classes) return std::nullopt;
  if (static_cast<std::int64_t>(values.size()) < frames * classes) return std::nullopt;
  if (blank < 0 || blank >= classes) return std::nullopt;
  for (std::int64_t token : tokens) {
    if (token < 0 || token >= classes) return std::nullopt;
  }

  const auto length = static_cast<std::int64_t>(tokens.size());
  const std::int64_t states = 2 * length + 1;
  std::vector<std::int64_t> label(static_cast<std::size_t>(states));
  std::vector<std::uint8_t> canSkip(static_cast<std::size_t>(states), 0);
  for (std::int64_t s = 0; s < states; ++s) {
    // Tokens 7, 7, 9 become blank, 7, blank, 7, blank, 9, blank. State 5 may skip the blank before
    // it, since 9 differs from 7, but state 3 may not: without a blank between them, two equal
    // tokens would merge into one.
    label[s] = (s % 2 == 0) ? blank : tokens[(s - 1) / 2];
    if (s >= 2 && label[s] != blank && label[s] != label[s - 2]) canSkip[s] = 1;
  }

  constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
  const auto value = [&](std::int64_t t, std::int64_t c) { return static_cast<double>(values[t * classes + c]); };
  std::vector<double> previous(static_cast<std::size_t>(states), minusInfinity);
  std::vector<double> next(static_cast<std::size_t>(states), minusInfinity);
  // The fill matters: row 0 and the entries of state 0 are not written later and must read as
  // stay.
  std::vector<std::uint8_t> back(static_cast<std::size_t>(frames * states), stay);

  // A path starts in the first blank or the first token; the other states begin unreachable.
  previous[0] = value(0, blank);
  previous[1] = value(0, label[1]);
  for (std::int64_t t = 1; t < frames; ++t) {
    std::uint8_t* pointers = back.data() + t * states;
    const float* row = values.data() + t * classes;
    next[0] = previous[0] + static_cast<double>(row[blank]);
    // Written without branches: on real scores the choices are too
    // irregular to predict. A comparison with NaN is false, so NaN never
    // replaces the best; ties keep stay, then from-before.
    {
      // State 1 is handled apart because it has no state two back, so the loop below can read s -
      // 2 unchecked.
      const double stayScore = previous[1], before = previous[0];
      const bool fromPrevious = before > stayScore;
      next[1] = (fromPrevious ? before : stayScore) + static_cast<double>(row[label[1]]);
      pointers[1] = fromPrevious ? fromBefore : stay;
    }
    for (std::int64_t s = 2; s < states; ++s) {
      double best = previous[s];
      const double before = previous[s - 1], skipped = previous[s - 2];
      const bool fromPrevious = before > best;
      best = fromPrevious ? before : best;
      // With -5 for staying, -3 from before and -2 from two back, an allowed skip wins; a row
      // score of -1 then makes next[s] -3 and the pointer 2.
      const bool skipping = canSkip[s] != 0 && skipped > best;
      best = skipping ? skipped : best;
      next[s] = best + static_cast<double>(row[label[s]]);
      pointers[s] = skipping ? skipBlank : (fromPrevious ? fromBefore : stay);
    }
    previous.swap(next);
  }

  std::int64_t state = states - 1;
  double end = previous[states - 1];
  // A path may end in the last blank or the last token, and a tie goes to the blank. The negated
  // test turns to the token when either score is NaN.
  if (!(previous[states - 1] >= previous[states - 2])) {
    state = states - 2;
    end = previous[states - 2];
  }
  // Minus infinity means the end was not reachable, for instance tokens 7, 7 in two frames, which
  // need a third for the blank between them.
  if (std::isnan(end) || end == minusInfinity) return std::nullopt;

  std::vector<Span> spans(static_cast<std::size_t>(length));
  for (std::int64_t t = frames - 1; t >= 0; --t) {
    if (state % 2 == 1) {
      // Walking backwards, the first visit to a token fixes its last frame and each further visit
      // lowers its first. Skips pass over blanks only, so every token is visited.
      Span& span = spans[state / 2];
      span.first = t;
      if (span.last < 0) span.last = t;
    }
    state -= back[t * states + state];
  }
  return spans;
}

double CTCViterbi::logLikelihood(std::span<const float> values, std::int64_t classes,
                                 std::span<const std::int64_t> tokens, std::int64_t blank) {
  constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
  if (classes < 1 || tokens.empty() || blank < 0 || blank >= classes) return minusInfinity;
  for (std::int64_t token : tokens) {
    if (token < 0 || token >= classes || token == blank) return minusInfinity;
  }
  // The frame count comes from the data, and an incomplete final row is ignored.
  const auto frames = static_cast<std::int64_t>(values.size()) / classes;
  const auto length = static_cast<std::int64_t>(tokens.size());
  // Fewer frames than tokens cannot fit. As there is at least one token, this also guarantees the
  // first row read below.
  if (frames < length) return minusInfinity;
  const std::int64_t states = 2 * length + 1;
  const auto label = [&](std::int64_t s) { return s % 2 == 0 ? blank : tokens[(s - 1) / 2]; };
  const auto add = [](double a, double b) {
    // Computes log(exp(a) + exp(b)) with the larger term factored out. For two scores of -1000 it
    // gives about -999.31, where exp(-1000) itself would underflow to 0. Minus infinity is handled
    // first, as subtracting it from itself would give NaN.
    if (a == minusInfinity) return b;
    if (b == minusInfinity) return a;
    const double high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
  };
  std::vector<double> previous(static_cast<std::size_t>(states), minusInfinity);
  std::vector<double> next(static_cast<std::size_t>(states), minusInfinity);
  previous[0] = values[static_cast<std::size_t>(blank)];
  previous[1] = values[static_cast<std::size_t>(label(1))];
  for (std::int64_t t = 1; t < frames; ++t) {
    const float* row = values.data() + t * classes;
    for (std::int64_t s = 0; s < states; ++s) {
      double sum = previous[s];
      if (s >= 1) sum = add(sum, previous[s - 1]);
      // The same skip rule as in align, but here every allowed way in adds to the sum instead of
      // competing.
      if (s >= 2 && label(s) != blank && label(s) != label(s - 2)) sum = add(sum, previous[s - 2]);
      next[s] = sum == minusInfinity ? sum : sum + static_cast<double>(row[label(s)]);
    }
    previous.swap(next);
  }
  const double total = add(previous[states - 1], previous[states - 2]);
  return std::isnan(total) ? minusInfinity : total;
}

std::vector<std::int64_t> CTCViterbi::firstFrames(const std::vector<std::vector<float>>& rows,
                                                  std::span<const std::int64_t> tokens, std::int64_t blank) {
  // Empty input, rows of unequal length and a failed alignment all give an empty list; otherwise
  // there is one frame per token.
  if (rows.empty() || rows.front().empty()) return {};
  const std::size_t classes = rows.front().size();
  std::vector<float> values;
  values.reserve(rows.size() * classes);
  for (const auto& row : rows) {
    if (row.size() != classes) return {};
    values.insert(values.end(), row.begin(), row.end());
  }
  auto spans = align(values, static_cast<std::int64_t>(rows.size()), static_cast<std::int64_t>(classes), tokens, blank);
  if (!spans) return {};
  std::vector<std::int64_t> firsts;
  firsts.reserve(spans->size());
  for (const Span& span : *spans) firsts.push_back(span.first);
  return firsts;
}

}  // namespace tirlow
