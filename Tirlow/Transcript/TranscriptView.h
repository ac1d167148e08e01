// The scrolling transcript: every paragraph of the editor's layout in one
// column, only the visible ones built and painted. Clicks activate tokens,
// drags select words across paragraphs, the keyboard commands act on the
// editor, and the view scrolls to the paragraph the editor asks for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QPointer>

#include "Tirlow/Shared/ObjectPointer.h"
#include "Tirlow/Transcript/ParagraphView.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

class QPropertyAnimation;
class QTimer;

namespace tirlow {

class TranscriptEditing;

class TranscriptView final : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr double kMaxColumn = 780;
  static constexpr double kSidePadding = 24;
  static constexpr double kTopPadding = 26;
  static constexpr double kParagraphSpacing = 14;
  static constexpr double kDragDistance = 5;

  explicit TranscriptView(TranscriptEditing* editor, QWidget* parent = nullptr);
  ~TranscriptView() override;

  TranscriptEditing* editor() const { return editor_; }
  // Reveals without animation (the desktop's or the launch options' choice).
  void setReducesMotion(bool reduces) { reducesMotion_ = reduces; }
  // Each reveal scroll appends "instant" or "animated" to this file.
  void setScrollLog(std::optional<std::filesystem::path> file) { scrollLog_ = std::move(file); }

  // The keyboard commands: true when the press was handled. `perform` false
  // only asks whether it would be.
  bool handleKey(const QKeyEvent& event, bool perform = true);

  // Brings the paragraphs up to date with the editor now (changes are
  // otherwise gathered and applied once the current event is done).
  void refreshNow();

  // ---- what tests and the benchmark look at ----
  ParagraphView* paragraphView(std::int64_t block) const;
  std::vector<ParagraphView*> builtParagraphs() const;
  // The paragraph's rectangle in the content (unscrolled) coordinates.
  QRectF paragraphRect(std::int64_t block) const;
  // The content point under a viewport point, and back.
  QPointF contentPoint(QPoint viewportPoint) const;
  QPoint viewportPoint(QPointF contentPoint) const;
  double contentHeight() const { return contentHeight_; }
  std::int64_t refreshes() const { return refreshes_; }

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Located {
    ParagraphView* paragraph = nullptr;
    QPointF point;  // relative to the paragraph's token area
  };

  void rebuildModels();
  // Brings the stale paragraphs off screen up to date, a slice at a time.
  void refreshStale();
  bool updateModel(std::size_t index);
  void scheduleRefresh(bool everything);
  void refreshBlocks(const std::vector<std::int64_t>& blocks);
  void relayout();
  void placeParagraphs();
  double columnWidth() const;
  double columnLeft() const;
  Located locate(QPointF contentPoint) const;
  void scrollToReveal();
  void takeFocusFromEditor();

  ObjectPointer<TranscriptEditing> editor_;
  std::vector<std::shared_ptr<ParagraphModel>> models_;
  // Paragraphs whose input may be behind the editor's; those on screen never are.
  std::vector<char> stale_;
  std::size_t staleCount_ = 0;
  QTimer* staleTimer_ = nullptr;
  std::vector<double> tops_;
  double contentHeight_ = 0;
  double laidOutWidth_ = -1;
  std::map<std::int64_t, ParagraphView*> built_;
  const TranscriptLayout* layout_ = nullptr;
  std::size_t layoutBlocks_ = 0;
  bool refreshPending_ = false;
  bool refreshEverything_ = false;
  std::vector<std::int64_t> pendingBlocks_;
  std::optional<WordRange> lastSelection_;
  std::int64_t refreshes_ = 0;

  // A press and whether it became a drag.
  std::optional<QPointF> pressAt_;
  bool dragging_ = false;
  Qt::KeyboardModifiers pressModifiers_;

  bool reducesMotion_ = false;
  std::optional<std::filesystem::path> scrollLog_;
  QPropertyAnimation* animation_ = nullptr;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
};

}  // namespace tirlow
