// The card of the suggestion under review: what it is, who speaks, when and
// how long, the sentence around it, and Keep, Remove and a round button that
// plays the moment with the cut applied.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "Tirlow/Shared/ObjectPointer.h"
#include "Tirlow/Transcript/ReviewCardModel.h"

class QLabel;

namespace tirlow {

class TranscriptEditing;
class PrimaryButton;
class QuietButton;

// Plays the moment, or stops it while it plays.
class PlayMomentButton final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PlayMomentButton(TranscriptEditing* editor, QWidget* parent = nullptr);
  bool isPlaying() const;
  // What screen readers hear as its value: "Playing" while the moment plays.
  QString accessibleValue() const;
  QSize sizeHint() const override { return {26, 26}; }
  void follow();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ObjectPointer<TranscriptEditing> editor_;
};

// Keep and Remove side by side, or Keep above Remove when the row does not fit.
class ReviewButtons final : public QWidget {
  Q_OBJECT
 public:
  ReviewButtons(QuietButton* keep, PrimaryButton* remove, QWidget* parent = nullptr);
  bool isRow(int width) const;
  bool isRow() const { return isRow(width()); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QuietButton* keep_;
  PrimaryButton* remove_;
};

class ReviewCard final : public QWidget {
  Q_OBJECT
 public:
  ReviewCard(TranscriptEditing* editor, ReviewCardModel card, QWidget* parent = nullptr);

  void setCard(ReviewCardModel card);
  const ReviewCardModel& card() const { return card_; }
  // The sentence as rich text: the marked part bold, every part escaped.
  static QString styledSentence(const ReviewContext& context);
  static QString metaLine(const ReviewCardModel& card);

  QLabel* sentenceLabel() const { return sentence_; }
  // The speaker, time and length line as it is drawn at the card's width.
  QString shownMeta() const;
  ReviewButtons* buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ObjectPointer<TranscriptEditing> editor_;
  ReviewCardModel card_;
  QWidget* title_;
  QWidget* meta_;
  QLabel* sentence_;
  ReviewButtons* buttons_;
};

}  // namespace tirlow
