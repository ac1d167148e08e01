// The waveform strip along the bottom of the project window: lane labels
// on the left, and the drawing area with the ruler, the lanes' bars, the
// marks and the playhead. The area takes every input (click and drag to
// move the playhead, pinch or Ctrl+wheel to zoom, arrows and Space) and is
// a slider named "Waveform" for screen readers, its value the playhead.
#pragma once

#include <memory>
#include <vector>

#include <QLabel>
#include <QWidget>

#include "Tirlow/Waveform/WaveformModel.h"

namespace tirlow {

class WaveformEditing;

class WaveformArea : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kKeyStep = 5;  // seconds per arrow or screen-reader step
  static constexpr double kWheelStep = 1.25;  // zoom factor of one wheel notch

  WaveformArea(WaveformEditing* editor, WaveformModel* model, QWidget* parent = nullptr);
  WaveformEditing* editor() const { return editor_; }
  WaveformModel* model() const { return model_; }
  // x of the playhead line; none when it is out of view.
  std::optional<double> playheadX() const;
  // What the placeholder says over the lanes (empty when the waveform is ready).
  QString placeholderText() const;
  // Seeks the playhead by `seconds` of edited time.
  void stepPlayhead(double seconds);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;
  bool event(QEvent*) override;

 private:
  void drawCanvas(QPainter& p);
  void cancelGestures();

  WaveformEditing* editor_;
  WaveformModel* model_;
  bool dragging_ = false;
  double pinchTotal_ = 1;
  double pinchAnchor_ = 0;
};

class WaveformStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPlaceholderHeight = 88;
  static constexpr int kLabelWidth = 76;
  static constexpr int kPadding = 12;

  explicit WaveformStrip(WaveformEditing* editor, QWidget* parent = nullptr);
  ~WaveformStrip() override;
  // None until the strip is first shown.
  WaveformModel* model() const { return model_.get(); }
  WaveformArea* area() const { return area_; }
  const std::vector<QLabel*>& laneLabels() const { return labels_; }

 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  void place();

  WaveformEditing* editor_;
  std::unique_ptr<WaveformModel> model_;
  WaveformArea* area_ = nullptr;
  std::vector<QLabel*> labels_;
};

}  // namespace tirlow
