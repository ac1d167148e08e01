// One paragraph of the transcript: the speaker column on the left and the
// tokens flowing in lines on the right, painted by the paragraph itself; the
// paragraph's menu moves it to another speaker or merges its speaker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QRegion>
#include <QStaticText>
#include <QWidget>

#include "Tirlow/Shared/ObjectPointer.h"
#include "Tirlow/Transcript/FlowLayout.h"
#include "Tirlow/Transcript/TranscriptLayout.h"

class QMenu;

namespace tirlow {

class TranscriptEditing;
class SpeakerColumn;

// A paragraph's input with its token arrangement, kept by the transcript for
// every paragraph, built or not.
struct ParagraphModel {
  ParagraphInput input;
  std::shared_ptr<FlowLayout> flow;

  static constexpr double kColumnGap = 18;
  // The speaker column's width (SpeakerColumn::kWidth).
  static constexpr double kSpeakerColumnWidth = 128;
  static constexpr double kTokenSpacing = 5.5;
  static constexpr double kLineSpacing = 7;

  explicit ParagraphModel(ParagraphInput input);

  // Whether the last update changed only the selection and playhead marks,
  // with the marks it had before.
  bool marksOnly = false;
  std::optional<WordRange> previousSelection;
  std::optional<std::int64_t> previousPlayhead;
  // The laid-out texts of the words and fillers, made at the first paint.
  std::vector<QStaticText> texts;
  // Takes a new input; false when it equals the one held.
  bool update(ParagraphInput next);
  // The paragraph's height at `width` (column and tokens).
  double height(double width);
  static constexpr double tokenAreaLeft() { return kSpeakerColumnWidth + kColumnGap; }
  std::vector<std::optional<TranscriptToken>> tokenKeys() const;
};

// The actions a filler or pause offers in its state; none for a word.
std::vector<TokenAction> tokenActions(const TranscriptToken& token);

class ParagraphView final : public QWidget {
  Q_OBJECT
 public:
  ParagraphView(TranscriptEditing* editor, std::shared_ptr<ParagraphModel> model, QWidget* parent = nullptr);

  const std::shared_ptr<ParagraphModel>& model() const { return model_; }
  const ParagraphInput& input() const { return model_->input; }
  // The input changed: redraws.
  void refresh();
  void updateRenaming();
  // The token area, in this widget's coordinates.
  QRectF tokenArea() const;
  const std::shared_ptr<FlowFrames>& flow() const { return model_->flow->report(); }
  // The token frames placed in this widget's coordinates.
  const std::vector<QRectF>& placedFrames() const { return placed_; }
  std::int64_t paints() const { return paints_; }
  // Changed since it was last painted, and where.
  bool needsPaint() const { return needsPaint_; }
  const QRegion& dirtyRegion() const { return dirty_; }
  SpeakerColumn* column() const { return column_; }

  bool isSelected(const TranscriptToken& token) const;
  bool isPlayhead(const TranscriptToken& token) const;
  // The spoken summary: speaker, time, open suggestions, removed tokens.
  QString summary() const;
  QString tokenLabel(const TranscriptToken& token) const;
  QString tokenValue(const TranscriptToken& token) const;
  // The menu of the paragraph (shown on a secondary click).
  QMenu* makeMenu(QWidget* parent);
  void performAction(const TranscriptToken& token, TokenAction action);
  // The default action of a token: as a click without Shift.
  void activate(const TranscriptToken& token);
  // The screen reader's interface of token `index`, made on first use.
  unsigned tokenInterface(int index);
  ~ParagraphView() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void place();
  ObjectPointer<TranscriptEditing> editor_;
  std::shared_ptr<ParagraphModel> model_;
  SpeakerColumn* column_;
  std::vector<QRectF> placed_;
  std::int64_t paints_ = 0;
  bool needsPaint_ = true;
  QRegion dirty_;
  std::vector<unsigned> tokenInterfaces_;
  void dropTokenInterfaces();
};

}  // namespace tirlow
