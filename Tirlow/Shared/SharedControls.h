// The application's small shared controls: the filled and the quiet button,
// the key hint, the "beta" tag, the logo and the application icon. Each
// resolves its colours against its own palette when it paints, so a switch
// between light and dark needs no new widget.
#pragma once

#include <optional>
#include <string>

#include <QAbstractButton>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QWidget>

class QSvgRenderer;

namespace tirlow {

// The interface font at `size` points (a point is one logical pixel, as the
// windows are laid out in points).
QFont uiFont(double size, QFont::Weight weight = QFont::Normal);
// The rounded face of the key hints; the interface font where there is none.
QFont roundedFont(double size, QFont::Weight weight);

// Keeps the text colours of `widget` at the quiet grey of its appearance,
// also when its palette is replaced later.
void keepSecondaryText(QWidget* widget);
// The same with the accent colour, for warnings.
void keepAccentText(QWidget* widget);

// Opacity of a styled button: 0.4 disabled, 0.8 pressed, else 1.
double buttonOpacity(bool enabled, bool pressed);

// A button with a text label and, after it, an optional key hint.
class StyledButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Kind { primary, quiet };
  StyledButton(Kind kind, const QString& text, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  void setKeyCap(std::optional<QString> key);
  const std::optional<QString>& keyCap() const { return keyCap_; }
  // The opacity the button is drawn at now.
  double opacity() const { return buttonOpacity(isEnabled(), isDown()); }
  // The label's colour and the fill in the button's appearance.
  QColor labelColour() const;
  QColor fillColour() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Kind kind_;
  bool keyboardFocus_ = false;
  std::optional<QString> keyCap_;
};

// Filled with the accent; white text (near-black in the dark appearance).
class PrimaryButton final : public StyledButton {
  Q_OBJECT
 public:
  explicit PrimaryButton(const QString& text, QWidget* parent = nullptr)
      : StyledButton(Kind::primary, text, parent) {}
};

// The control fill with a hairline border; the inherited text colour.
class QuietButton final : public StyledButton {
  Q_OBJECT
 public:
  explicit QuietButton(const QString& text, QWidget* parent = nullptr) : StyledButton(Kind::quiet, text, parent) {}
};

// A key hint such as "K", shown verbatim.
class KeyCap final : public QWidget {
  Q_OBJECT
 public:
  KeyCap(QString key, bool onAccent, QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  bool onAccent() const { return onAccent_; }

  static QFont font();
  static QSizeF sizeFor(const QString& key);
  static QColor textColour(bool onAccent, const QPalette& palette);
  static QColor borderColour(bool onAccent, const QPalette& palette);
  static void paint(QPainter& painter, const QRectF& box, const QString& key, bool onAccent, const QPalette& palette);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString key_;
  bool onAccent_;
};

// The "beta" capsule.
class BetaTag final : public QWidget {
  Q_OBJECT
 public:
  explicit BetaTag(QWidget* parent = nullptr);
  static QString text();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The logo of a resource, "<name>.svg" among the application's resources;
// none when it is missing or not an image.
std::shared_ptr<QSvgRenderer> markImage(std::string_view name);

// The application's logo, `height` points high, its width following the
// logo's proportions; the dark logo in the dark appearance. Each logo is read
// once per process.
class Mark final : public QWidget {
  Q_OBJECT
 public:
  explicit Mark(double height, QWidget* parent = nullptr);
  double height() const { return height_; }
  // The logo for an appearance, loaded on first use; may be empty.
  static const std::shared_ptr<QSvgRenderer>& logo(bool dark);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double height_;
};

// The application's icon in a square of `size` points.
class AppIconImage final : public QWidget {
  Q_OBJECT
 public:
  explicit AppIconImage(double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The icon shown: the application's window icon, else our own mark.
  static QIcon icon();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

}  // namespace tirlow
