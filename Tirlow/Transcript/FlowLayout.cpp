/*
 * Breaks a list of item sizes into lines, centres each item in its line's height, and answers
 * which token or word lies near a point. Placing arranges for the given width and copies the
 * frames and tokens into the shared report, which the hit tests read later. The hit tests
 * therefore reflect the last placing, not sizes set since.
 */
#include "Tirlow/Transcript/FlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tirlow {

namespace {

double distanceAcross(double value, double low, double high) {
  if (value < low) return low - value;
  if (value > high) return value - high;
  return 0;
}

// The word a token stands for in a drag: a word's index, a filler's first
// word; none for a pause or a filler without words.
std::optional<std::int64_t> standInWord(const TranscriptToken& token) {
  if (const auto* word = std::get_if<TranscriptToken::Word>(&token.kind)) return word->index;
  if (const auto* filler = std::get_if<TranscriptToken::Filler>(&token.kind)) {
    if (!filler->words.empty()) return filler->words.front();
  }
  return std::nullopt;
}

}  // namespace

std::optional<TranscriptToken> FlowFrames::tokenAt(QPointF point) const {
  std::optional<std::size_t> best;
  double bestScore = std::numeric_limits<double>::infinity();
  // Both lists are public and may differ in length; only indices present in both are looked at.
  const std::size_t count = std::min(rects.size(), tokens.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!tokens[i]) continue;
    const QRectF& r = rects[i];
    const double dx = distanceAcross(point.x(), r.left(), r.right());
    const double dy = distanceAcross(point.y(), r.top(), r.bottom());
    // The reach is a box around the frame, tested per axis; the squared distance then only ranks
    // the frames within it.
    if (dx > 3 || dy > 4) continue;
    const double score = dx * dx + dy * dy;
    if (score == 0) return tokens[i];
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  if (!best) return std::nullopt;
  return tokens[*best];
}

std::optional<std::int64_t> FlowFrames::nearestWord(QPointF point) const {
  std::optional<std::int64_t> best;
  double bestScore = std::numeric_limits<double>::infinity();
  const std::size_t count = std::min(rects.size(), tokens.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!tokens[i]) continue;
    const auto word = standInWord(*tokens[i]);
    if (!word) continue;
    const QRectF& r = rects[i];
    const double dx = distanceAcross(point.x(), r.left(), r.right());
    const double dy = distanceAcross(point.y(), r.top(), r.bottom());
    // The factor 4 on the square doubles the vertical distance: 10 points below scores 400, as
    // much as 20 points aside.
    const double score = dx * dx + 4 * dy * dy;
    if (score == 0) return word;
    if (score < bestScore) {
      bestScore = score;
      best = word;
    }
  }
  return best;
}

void FlowLayout::setSizes(std::vector<QSizeF> sizes) {
  sizes_ = std::move(sizes);
  // The cache is keyed by width alone, so new sizes at an unchanged width would otherwise return
  // the old frames.
  invalidate();
}

const FlowLayout::Arrangement& FlowLayout::arrange(std::optional<double> proposed) {
  const double width = proposed.value_or(std::numeric_limits<double>::infinity());
  // An unbounded request is stored as infinity, which equals itself, so it is reused too. The
  // returned reference shows new contents after a later call that recomputes.
  if (cachedWidth_ && *cachedWidth_ == width) return arrangement_;
  ++arrangements_;
  struct Line {
    std::size_t first, end;
    double height;
  };
  std::vector<Line> lines;
  Arrangement result;
  result.frames.reserve(sizes_.size());
  std::size_t lineStart = 0;
  double running = 0, lineHeight = 0, widest = 0;
  for (std::size_t i = 0; i < sizes_.size(); ++i) {
    const double w = sizes_[i].width(), h = sizes_[i].height();
    // With width 100 and spacing 4, items of 40 and 50 leave running at 98, so a third of 30
    // starts a new line. The test for running > 0 lets an item wider than the width stand at a
    // line's start without an empty line before it.
    if (running > 0 && running + w > width) {
      lines.push_back({lineStart, i, lineHeight});
      // Running includes the gap after the last item, which is not part of the line's width.
      widest = std::max(widest, running - spacing_);
      lineStart = i;
      running = 0;
      lineHeight = 0;
    }
    result.frames.emplace_back(running, 0, w, h);
    lineHeight = std::max(lineHeight, h);
    running += w + spacing_;
  }
  // The loop closes a line only when the next one starts, so the last is closed here.
  if (!sizes_.empty()) {
    lines.push_back({lineStart, sizes_.size(), lineHeight});
    widest = std::max(widest, running - spacing_);
  }
  double top = 0;
  for (const Line& line : lines) {
    for (std::size_t i = line.first; i < line.end; ++i) {
      QRectF& frame = result.frames[i];
      // Needs the final line height, hence the second pass: an item 14 high in a line of 20 moves
      // down 3.
      frame.moveTop(top + (line.height - frame.height()) * 0.5);
    }
    top += line.height + lineSpacing_;
  }
  // Without items, top minus the line spacing would be negative; the size is then 0 by 0.
  result.size = QSizeF(std::max(widest, 0.0), std::max(top - lineSpacing_, 0.0));
  arrangement_ = std::move(result);
  cachedWidth_ = width;
  return arrangement_;
}

std::vector<QRectF> FlowLayout::place(const QRectF& bounds, const std::vector<std::optional<TranscriptToken>>& tokens) {
  const Arrangement& arrangement = arrange(bounds.width());
  if (report_) {
    // The report keeps frames relative to the token area, without the bounds' origin, so points
    // must be translated before a hit test. Items beyond the end of the tokens list get none.
    report_->rects = arrangement.frames;
    report_->tokens.assign(arrangement.frames.size(), std::nullopt);
    for (std::size_t i = 0; i < arrangement.frames.size() && i < tokens.size(); ++i) report_->tokens[i] = tokens[i];
  }
  std::vector<QRectF> placed;
  placed.reserve(arrangement.frames.size());
  for (const QRectF& frame : arrangement.frames) placed.push_back(frame.translated(bounds.topLeft()));
  return placed;
}

}  // namespace tirlow
