// The footer line of the working windows: the privacy line on the leading
// side, the window's note on the trailing side; on two lines when one does
// not fit.
#pragma once

#include <vector>

#include <QWidget>

class QLabel;

namespace tirlow {

class StatusBar final : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent = nullptr);

  static QString privacyText();

  // The note's widgets, 8 points apart in this order; the bar takes them
  // over. An empty list: no note.
  void setNote(std::vector<QWidget*> note);
  // A note of one text; an empty text is no note.
  void setNoteText(const QString& text);
  const std::vector<QWidget*>& note() const { return note_; }
  QLabel* privacyLabel() const { return privacy_; }

  // Whether the bar needs two lines at `width`.
  bool needsTwoLines(int width) const;
  bool isTwoLines() const { return needsTwoLines(width()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void arrange();
  double privacyWidth() const;
  double noteWidth() const;
  double noteHeight() const;
  double oneLineWidth() const;

  QLabel* privacy_;
  std::vector<QWidget*> note_;
};

}  // namespace tirlow
