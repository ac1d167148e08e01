// Sets the tokens of one transcript paragraph in lines like running text:
// left to right, a new line when the next token would pass the width. Tokens
// are measured by their painter (over QFontMetrics), never squeezed; the
// layout keeps the arrangement of the last width and can report where each
// token went into a FlowFrames record, which hit-testing reads later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QRectF>
#include <QSizeF>

#include "Tirlow/Transcript/TranscriptLayout.h"

namespace tirlow {

// Where the tokens of a paragraph lie, in the paragraph's token-area
// coordinates, and which token each frame shows (none for a frame of
// something else). One entry per laid-out item.
class FlowFrames {
 public:
  std::vector<QRectF> rects;
  std::vector<std::optional<TranscriptToken>> tokens;

  // The token under or within 3 points across and 4 points down of the point,
  // the nearest one; the earlier on a tie.
  std::optional<TranscriptToken> tokenAt(QPointF point) const;
  // The word nearest the point (a filler stands for its first word, pauses
  // and fillers without words are passed over); vertical distance counts
  // twice. None only without such a token.
  std::optional<std::int64_t> nearestWord(QPointF point) const;
};

class FlowLayout {
 public:
  struct Arrangement {
    std::vector<QRectF> frames;
    QSizeF size;
    bool operator==(const Arrangement&) const = default;
  };

  FlowLayout(double spacing, double lineSpacing, std::shared_ptr<FlowFrames> report = nullptr)
      : spacing_(spacing), lineSpacing_(lineSpacing), report_(std::move(report)) {}

  double spacing() const { return spacing_; }
  double lineSpacing() const { return lineSpacing_; }
  const std::shared_ptr<FlowFrames>& report() const { return report_; }

  // The items changed: the stored arrangement is not used again.
  void invalidate() { cachedWidth_.reset(); }
  // The items' ideal sizes, in order; replacing them invalidates.
  void setSizes(std::vector<QSizeF> sizes);
  const std::vector<QSizeF>& sizes() const { return sizes_; }

  // The arrangement for `width` (none: unbounded, one line), reused while the
  // width stays.
  const Arrangement& arrange(std::optional<double> width);
  QSizeF sizeThatFits(std::optional<double> width) { return arrange(width).size; }
  // Arranges for the width of `bounds`, writes the report (frames and
  // `tokens`, one per item) and returns the frames moved to the bounds' origin.
  std::vector<QRectF> place(const QRectF& bounds, const std::vector<std::optional<TranscriptToken>>& tokens);

  // How many times an arrangement was computed (not reused).
  std::int64_t arrangements() const { return arrangements_; }

 private:
  double spacing_;
  double lineSpacing_;
  std::shared_ptr<FlowFrames> report_;
  std::vector<QSizeF> sizes_;
  std::optional<double> cachedWidth_;
  Arrangement arrangement_;
  std::int64_t arrangements_ = 0;
};

}  // namespace tirlow
