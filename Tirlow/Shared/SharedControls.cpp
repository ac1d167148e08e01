/*
 * Provides the fonts, buttons, key hints, tag, logo and icon widgets, built on a few painting
 * helpers. Sizing and painting work in pairs: sizeHint reserves the room that paintEvent later
 * fills, so a change to a gap, cap or font has to suit both. These widgets look their colours up
 * while painting; labels that Qt paints itself get theirs from a small child object that rewrites
 * their palette. Logos and icons may be missing, and then nothing is drawn.
 */
#include "Tirlow/Shared/SharedControls.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/Shared/Palette.h"

namespace tirlow {

// Works on a copy of the application font, so family and style carry over. A size of 13 becomes
// 9.75 points, which is 13 pixels at 96 dots per inch.
QFont uiFont(double size, QFont::Weight weight) {
  QFont font = QApplication::font();
  // Qt's points are 1/72 inch at 96 logical dots per inch; ours are pixels.
  font.setPointSizeF(size * 72.0 / 96.0);
  font.setWeight(weight);
  return font;
}

QFont roundedFont(double size, QFont::Weight weight) {
  QFont font = uiFont(size, weight);
  // Looked up at the first call and kept for the process, so the font has to be registered before
  // then; one added later is not noticed.
  static const bool hasRounded = QFontDatabase::families().contains("Nunito");
  if (hasRounded) font.setFamily("Nunito");
  return font;
}

namespace {

// Re-applies the colour whenever the watched widget's palette changes.
class TextColourKeeper final : public QObject {
 public:
  // The widget is the parent, so the keeper and its filter go away together with it. The first
  // apply is needed because no palette change may ever come.
  TextColourKeeper(QWidget* widget, const Palette::Pair& colour) : QObject(widget), colour_(colour) {
    apply(widget);
    widget->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) apply(static_cast<QWidget*>(watched));
    // The event is passed on, as the widget still has to react to its new palette.
    return false;
  }

 private:
  // Held by reference: the pair has to outlive the widget.
  const Palette::Pair& colour_;

  void apply(QWidget* widget) const {
    QPalette palette = widget->palette();
    const QColor grey = Palette::resolve(colour_, palette);
    bool changed = false;
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      // The disabled group is left alone, so a disabled label keeps the dimmed colour of its
      // palette.
      for (auto group : {QPalette::Active, QPalette::Inactive}) {
        if (palette.color(group, role) != grey) {
          palette.setColor(group, role, grey);
          changed = true;
        }
      }
    }
    // Equal colours stop the round trip through PaletteChange.
    if (changed) widget->setPalette(palette);
  }
};

// Fill and outline are independent: a fully transparent colour skips its part. The focus ring and
// the key cap pass a transparent fill to get an outline alone.
void paintRounded(QPainter& painter, const QRectF& box, double radius, const QColor& fill, const QColor& stroke,
                  double lineWidth) {
  if (fill.alpha() > 0) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
  }
  if (stroke.alpha() > 0 && lineWidth > 0) {
    // Inside the outline: the shape inset by half the line.
    const double inset = lineWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(stroke, lineWidth));
    // The radius shrinks with the inset so that the outer edge of the line follows the fill:
    // radius 7 and a 1-pixel line give a path inset by 0.5 with radius 6.5.
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
  }
}

constexpr double kCapSpacing = 6;

}  // namespace

void keepSecondaryText(QWidget* widget) {
  if (widget->findChild<TextColourKeeper*>(QString(), Qt::FindDirectChildrenOnly)) return;
  new TextColourKeeper(widget, Palette::secondaryText());
}

void keepAccentText(QWidget* widget) {
  if (widget->findChild<TextColourKeeper*>(QString(), Qt::FindDirectChildrenOnly)) return;
  new TextColourKeeper(widget, Palette::coral());
}

double buttonOpacity(bool enabled, bool pressed) {
  // Disabled wins over pressed.
  if (!enabled) return 0.4;
  return pressed ? 0.8 : 1.0;
}

// ---- buttons ----

namespace {

QFont buttonFont(StyledButton::Kind kind) {
  return uiFont(13, kind == StyledButton::Kind::primary ? QFont::DemiBold : QFont::Medium);
}
// Read by sizeHint alone. Painting centres the label row, so these margins appear by themselves at
// the preferred size.
QMarginsF buttonInsets(StyledButton::Kind kind) {
  return kind == StyledButton::Kind::primary ? QMarginsF(14, 6, 14, 6) : QMarginsF(12, 5, 12, 5);
}

}  // namespace

StyledButton::StyledButton(Kind kind, const QString& text, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setText(text);
  setFont(buttonFont(kind));
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StyledButton::setKeyCap(std::optional<QString> key) {
  // The cap changes the preferred width, so the layout has to be told as well as the painting;
  // nullopt takes the cap away.
  keyCap_ = std::move(key);
  updateGeometry();
  update();
}

QColor StyledButton::labelColour() const {
  if (kind_ == Kind::primary) {
    return Palette::appearanceOf(palette()) == Palette::Appearance::dark ? Palette::ink().dark : QColor(Qt::white);
  }
  return palette().color(QPalette::ButtonText);
}

QColor StyledButton::fillColour() const {
  return kind_ == Kind::primary ? Palette::resolve(Palette::coral(), palette()) : Palette::controlBackground(palette());
}

// A primary button with text 60.4 by 16 and a cap 18 by 15 needs 60.4 + 6 + 18 + 28 = 112.4 by 16
// + 12 = 28. toSize() rounds that down to 112, and the extra pixel added at the end makes up for
// it.
QSize StyledButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  double width = metrics.horizontalAdvance(text());
  double height = metrics.height();
  if (keyCap_) {
    const QSizeF cap = KeyCap::sizeFor(*keyCap_);
    width += kCapSpacing + cap.width();
    height = std::max(height, cap.height());
  }
  const QMarginsF insets = buttonInsets(kind_);
  return QSizeF(width + insets.left() + insets.right(), height + insets.top() + insets.bottom()).toSize() +
         QSize(1, 0);
}

QSize StyledButton::minimumSizeHint() const { return sizeHint(); }

void StyledButton::focusInEvent(QFocusEvent* event) {
  // The ring shows where the keyboard went, not where a window put the focus.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void StyledButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void StyledButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Holds for everything painted below, the key cap included, since KeyCap::paint leaves the
  // opacity as it finds it. A disabled button therefore fades as a whole.
  painter.setOpacity(opacity());
  const QRectF box = QRectF(rect());
  if (kind_ == Kind::primary) {
    paintRounded(painter, box, 7, fillColour(), Qt::transparent, 0);
  } else {
    paintRounded(painter, box, 7, fillColour(), Palette::separator(palette()), 1);
  }
  if (hasFocus() && keyboardFocus_) {
    QColor ring = Palette::resolve(Palette::coral(), palette());
    ring.setAlphaF(0.5f);
    // paintRounded keeps the line inside the box it gets, so the ring lies between 1 and 3 pixels
    // from the button's edge.
    paintRounded(painter, box.adjusted(1, 1, -1, -1), 6, Qt::transparent, ring, 2);
  }
  // The label row: text, then the cap, centred in the room the button has.
  const QFontMetricsF metrics(font());
  const double textWidth = metrics.horizontalAdvance(text());
  const QSizeF cap = keyCap_ ? KeyCap::sizeFor(*keyCap_) : QSizeF();
  const double rowWidth = textWidth + (keyCap_ ? kCapSpacing + cap.width() : 0);
  // In a button 120 wide, with text 60 and a cap of 18, the row is 84 wide: x is 60 - 42 = 18, and
  // the cap starts at 18 + 60 + 6 = 84, leaving 18 on the right as well.
  double x = box.center().x() - rowWidth / 2;
  painter.setFont(font());
  painter.setPen(labelColour());
  // The spare pixel keeps rounding from cutting the last letter; with left alignment it does not
  // move the text.
  painter.drawText(QRectF(x, box.top(), textWidth + 1, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  if (keyCap_) {
    x += textWidth + kCapSpacing;
    QPalette capPalette = palette();
    KeyCap::paint(painter, QRectF(x, box.center().y() - cap.height() / 2, cap.width(), cap.height()), *keyCap_,
                  kind_ == Kind::primary, capPalette);
  }
}

// ---- key cap ----

KeyCap::KeyCap(QString key, bool onAccent, QWidget* parent) : QWidget(parent), key_(std::move(key)), onAccent_(onAccent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Clicks fall through to the widget beneath, so a cap laid over a control does not block it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Hides QWidget::font(), so setFont on a cap affects neither its size nor its drawing.
QFont KeyCap::font() { return roundedFont(10, QFont::DemiBold); }

// Both the cap widget and StyledButton measure with this, so a cap has the same size in either
// place: 5 pixels of room left and right, 1 above and below.
QSizeF KeyCap::sizeFor(const QString& key) {
  const QFontMetricsF metrics(font());
  return {metrics.horizontalAdvance(key) + 10, metrics.height() + 2};
}

QColor KeyCap::textColour(bool onAccent, const QPalette& palette) {
  if (!onAccent) return Palette::resolve(Palette::secondaryText(), palette);
  return Palette::appearanceOf(palette) == Palette::Appearance::dark ? Palette::ink().dark : QColor(Qt::white);
}

QColor KeyCap::borderColour(bool onAccent, const QPalette& palette) {
  if (!onAccent) return Palette::separator(palette);
  // The border on the accent is the text colour at 60 percent, so it follows the appearance
  // together with the text.
  QColor colour = textColour(true, palette);
  colour.setAlphaF(0.6f);
  return colour;
}

void KeyCap::paint(QPainter& painter, const QRectF& box, const QString& key, bool onAccent, const QPalette& palette) {
  // The painter belongs to the caller, in StyledButton in the middle of its own painting; save and
  // restore hand back its pen, brush and font unchanged.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintRounded(painter, box, 4, Qt::transparent, borderColour(onAccent, palette), 1);
  painter.setFont(font());
  painter.setPen(textColour(onAccent, palette));
  painter.drawText(box, Qt::AlignCenter, key);
  painter.restore();
}

// The extra pixel covers a fraction lost in toSize(); paintEvent centres the exact size in
// whatever room there is.
QSize KeyCap::sizeHint() const { return sizeFor(key_).toSize() + QSize(1, 1); }

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QSizeF size = sizeFor(key_);
  paint(painter, QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), key_, onAccent_,
        palette());
}

// ---- beta tag ----

BetaTag::BetaTag(QWidget* parent) : QWidget(parent) {
  setFont(uiFont(10, QFont::DemiBold));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The word is painted by hand, so a screen reader learns it from this name.
  setAccessibleName(text());
}

QString BetaTag::text() { return QCoreApplication::translate("BetaTag", "beta"); }

QSize BetaTag::sizeHint() const {
  const QFontMetricsF metrics(font());
  return QSizeF(metrics.horizontalAdvance(text()) + 10, metrics.height() + 2).toSize() + QSize(1, 1);
}

void BetaTag::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Gives up the extra pixel that sizeHint adds. Text 24 by 13 asks for 35 by 16 and is framed in
  // 34 by 15, where a radius of 7.5, half the height, makes fully round ends.
  const QRectF box = QRectF(rect()).adjusted(0, 0, -1, -1);
  paintRounded(painter, box, box.height() / 2, Qt::transparent, Palette::separator(palette()), 1);
  painter.setFont(font());
  painter.setPen(Palette::resolve(Palette::secondaryText(), palette()));
  painter.drawText(box, Qt::AlignCenter, text());
}

// ---- mark and icon ----

std::shared_ptr<QSvgRenderer> markImage(std::string_view name) {
  const auto file = Bundle::resource(name, "svg");
  if (!file) return nullptr;
  auto renderer = std::make_shared<QSvgRenderer>(QString::fromStdString(file->string()));
  // A file that does not parse counts as missing, so callers have a single null check to make.
  if (!renderer->isValid()) return nullptr;
  return renderer;
}

Mark::Mark(double height, QWidget* parent) : QWidget(parent), height_(height) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Decoration only: assistive technologies pass over it.
  setAccessibleName(QString());
  setFocusPolicy(Qt::NoFocus);
}

const std::shared_ptr<QSvgRenderer>& Mark::logo(bool dark) {
  // Both logos are loaded at the first call, whichever is asked for. A null result is kept too, so
  // a missing file is not tried again, and the returned reference stays valid.
  static const std::shared_ptr<QSvgRenderer> light = markImage("tirlow-mark");
  static const std::shared_ptr<QSvgRenderer> darkLogo = markImage("tirlow-mark-dark");
  return dark ? darkLogo : light;
}

QSize Mark::sizeHint() const {
  const auto& renderer = logo(Palette::isDark(palette()));
  double width = 0;
  if (renderer) {
    const QSizeF natural = renderer->viewBoxF().size();
    // A view box of 200 by 50 at height 24 gives 200 * 24 / 50 = 96. The check avoids dividing by
    // zero; without a usable logo the width stays 0 while the height is still reserved.
    if (natural.height() > 0) width = natural.width() * height_ / natural.height();
  }
  return QSizeF(width, height_).toSize();
}

void Mark::paintEvent(QPaintEvent*) {
  const auto& renderer = logo(Palette::isDark(palette()));
  if (!renderer) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QSizeF natural = renderer->viewBoxF().size();
  if (natural.isEmpty()) return;
  // The widget may have been given other proportions than the logo: 200 by 50 in a space of 120 by
  // 24 is drawn 96 by 24, starting at x = 12.
  const QSizeF fitted = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
  renderer->render(&painter, QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
}

AppIconImage::AppIconImage(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::NoFocus);
}

QSize AppIconImage::sizeHint() const { return QSizeF(size_, size_).toSize(); }

QIcon AppIconImage::icon() {
  // Asked for at each paint, so a window icon set later appears at the next repaint.
  QIcon icon = QApplication::windowIcon();
  if (!icon.isNull()) return icon;
  if (const auto file = Bundle::resource("tirlow-icon", "svg")) return QIcon(QString::fromStdString(file->string()));
  return {};
}

void AppIconImage::paintEvent(QPaintEvent*) {
  const QIcon shown = icon();
  if (shown.isNull()) return;
  QPainter painter(this);
  // Stretched to the square, whatever the icon's own proportions.
  const QPixmap pixmap = shown.pixmap(QSize(qRound(size_), qRound(size_)), devicePixelRatioF());
  // The target is in logical pixels, the source in the pixmap's own. At size 64 and a pixel ratio
  // of 2, a pixmap of 128 by 128 is drawn into 64 by 64 and stays sharp.
  painter.drawPixmap(QRectF(rect()), pixmap, QRectF(pixmap.rect()));
}

}  // namespace tirlow

#include "moc_SharedControls.cpp"
