/*
 * Builds the content of the About window from the bundled credits document. The constructor stacks
 * a fixed header, loads the credits once and hands them to builtWith, which makes a scrolling list
 * with one creditRow per work, and to linksRow for the links below it. A failed load puts one
 * error text in place of both. The addresses end up in LinkLabels, which share the opener given to
 * the constructor by reference, so it must outlive the view. Qt parents own the widgets.
 */
#include "Tirlow/About/AboutView.h"

#include "Tirlow/Shared/SharedControls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "Tirlow/AppServices/AppConfig.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/Settings/SettingsLook.h"

namespace tirlow {

using look::Tone;

std::string fileURL(const std::filesystem::path& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

LinkLabel::LinkLabel(const QString& text, std::string url, URLOpening& opener, int pixelSize, QWidget* parent)
    : QLabel(text, parent), url_(std::move(url)), opener_(opener) {
  // Names from the credits document are shown literally; QLabel's default would render text that
  // looks like markup.
  setTextFormat(Qt::PlainText);
  setFont(uiFont(pixelSize));
  setCursor(Qt::PointingHandCursor);
  // Takes the focus by Tab as well as by click; without it keyPressEvent would not be reached from
  // the keyboard.
  setFocusPolicy(Qt::StrongFocus);
  // Reads the member, because the url parameter has already been moved from.
  setToolTip(QString::fromStdString(url_));
  keepAccentText(this);
}

// Opens on release, not on press, so dragging off the label before letting go calls the click off.
// The position and rect() are both in the label's own coordinates.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) opener_.open(url_);
  QLabel::mouseReleaseEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  // Key_Return is the main key and Key_Enter the one on the keypad. A handled key stops here;
  // other keys go on to QLabel.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    opener_.open(url_);
    return;
  }
  QLabel::keyPressEvent(event);
}

QString AboutView::makerName() { return QStringLiteral("the Tirlow developers"); }
QString AboutView::websiteLabel() { return QStringLiteral("tirlow.app"); }

namespace {

// The dots share one object name, so a lookup by that name matches several widgets.
QLabel* separator(QWidget* parent, int pixelSize) {
  auto* dot = look::toneLabel(QStringLiteral("\u00B7"), Tone::muted, pixelSize, parent);
  dot->setAccessibleName({});
  dot->setObjectName("separator");
  return dot;
}

// Stacks name, credit lines, links, note and source offer, leaving out the optional parts the item
// lacks. Object names are built from the item's id: for the id "abc" the row is "credit-abc" and
// its first credit line "credit-by-abc-0". They stay distinct as long as the ids in the document
// are.
QWidget* creditRow(const Credits::Item& item, URLOpening& opener, QWidget* parent) {
  const auto id = QString::fromStdString(item.id);
  auto* row = new QWidget(parent);
  row->setObjectName("credit-" + id);
  auto* stack = new QVBoxLayout(row);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(1);
  auto* name = look::toneLabel(QString::fromStdString(item.name), Tone::primary, 13, row);
  name->setObjectName("credit-name-" + id);
  stack->addWidget(name);
  for (std::size_t i = 0; i < item.lines.size(); ++i) {
    const auto& line = item.lines[i];
    QString text = QString::fromStdString(line.by);
    // A line by "Ada" with the work "Parser" reads "Ada · Parser"; without a work it is just
    // "Ada".
    if (line.work) text += QStringLiteral(" \u00B7 ") + QString::fromStdString(*line.work);
    auto* by = look::toneLabel(text, Tone::muted, 11, row);
    by->setWordWrap(true);
    by->setObjectName("credit-by-" + id + "-" + QString::number(i));
    stack->addWidget(by);
  }
  auto* links = new QHBoxLayout;
  links->setSpacing(4);
  auto* licence = new LinkLabel(QString::fromStdString(item.licence), item.licenceURL, opener, 11, row);
  licence->setObjectName("credit-licence-" + id);
  links->addWidget(licence);
  if (item.url) {
    links->addWidget(separator(row, 11));
    auto* page = new LinkLabel(AboutView::tr("Project page"), *item.url, opener, 11, row);
    page->setObjectName("credit-link-" + id);
    links->addWidget(page);
  }
  // The link appears when the item names a bundled licence and that file is found among the
  // resources. The dot is added inside the branch, so that none is left dangling.
  if (auto file = item.licenceFileURL()) {
    links->addWidget(separator(row, 11));
    auto* text = new LinkLabel(AboutView::tr("Licence text"), fileURL(*file), opener, 11, row);
    text->setObjectName("credit-licence-text-" + id);
    links->addWidget(text);
  }
  // Takes up the spare width, which keeps the links together at the left.
  links->addStretch(1);
  stack->addLayout(links);
  if (item.note) {
    auto* note = look::toneLabel(QString::fromStdString(*item.note), Tone::muted, 11, row);
    note->setWordWrap(true);
    note->setObjectName("credit-note-" + id);
    stack->addWidget(note);
  }
  if (item.sourceOffer) {
    auto* offer = look::toneLabel(QString::fromStdString(*item.sourceOffer), Tone::muted, 11, row);
    offer->setWordWrap(true);
    // Selectable by mouse and keyboard, so that the offer can be copied out of the window.
    offer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    offer->setObjectName("credit-offer-" + id);
    stack->addWidget(offer);
  }
  return row;
}

QWidget* builtWith(const Credits& credits, URLOpening& opener, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  auto* heading = look::toneLabel(AboutView::tr("Built with"), Tone::muted, 11, box, QFont::DemiBold);
  heading->setAccessibleDescription(QStringLiteral("heading"));
  stack->addWidget(heading);
  auto* scroll = new QScrollArea(box);
  scroll->setObjectName("credits-list");
  scroll->setFixedHeight(300);
  scroll->setFrameShape(QFrame::NoFrame);
  // The list follows the viewport's width, which makes the word-wrapped labels break there. With
  // the horizontal bar switched off, text wider than the viewport could not be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* list = new QWidget(scroll);
  list->setAutoFillBackground(false);
  auto* rows = new QVBoxLayout(list);
  // The right margin keeps the text off the vertical scroll bar.
  rows->setContentsMargins(0, 0, 10, 0);
  rows->setSpacing(12);
  for (const auto& item : credits.items) rows->addWidget(creditRow(item, opener, list));
  // Keeps a short list at the top instead of spreading its rows over the fixed height.
  rows->addStretch(1);
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);
  stack->addWidget(scroll);
  return box;
}

// The stretches at both ends centre the links. The notices link is the one that may be absent, and
// it brings its own separator.
QWidget* linksRow(const Credits::Links& links, URLOpening& opener, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName("links");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addStretch(1);
  auto add = [&](const QString& text, const std::string& url, const char* name) {
    auto* link = new LinkLabel(text, url, opener, 12, row);
    link->setObjectName(name);
    layout->addWidget(link);
  };
  // The shown text is fixed in the code while the address comes from the document, so changing one
  // does not change the other.
  add(AboutView::websiteLabel(), links.website, "link-website");
  layout->addWidget(separator(row, 12));
  add(AboutView::tr("Privacy"), links.privacy, "link-privacy");
  layout->addWidget(separator(row, 12));
  add(AboutView::tr("Licences"), links.licences, "link-licences");
  if (auto notices = Credits::noticesURL()) {
    layout->addWidget(separator(row, 12));
    add(AboutView::tr("Third-party notices"), fileURL(*notices), "link-notices");
  }
  layout->addStretch(1);
  return row;
}

}  // namespace

AboutView::AboutView(URLOpening& opener, QWidget* parent) : QWidget(parent), opener_(opener) {
  setObjectName("about");
  setFixedWidth(460);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(14);
  stack->addWidget(new AppIconImage(84, this), 0, Qt::AlignHCenter);
  auto* title = new QVBoxLayout;
  title->setSpacing(2);
  auto* name = look::toneLabel(QStringLiteral("Tirlow"), Tone::primary, 20, this, QFont::DemiBold);
  name->setAlignment(Qt::AlignHCenter);
  const auto info = Bundle::info();
  auto* version = look::toneLabel(tr("Version %1").arg(QString::fromStdString(versionLine(&info))), Tone::muted, 11, this);
  version->setObjectName("about-version");
  version->setAlignment(Qt::AlignHCenter);
  title->addWidget(name);
  title->addWidget(version);
  stack->addLayout(title);
  auto* maker = look::toneLabel(tr("Made by %1").arg(makerName()), Tone::muted, 11, this);
  maker->setAlignment(Qt::AlignHCenter);
  stack->addWidget(maker);
  try {
    // Loading comes before any credits widget is made, so a CreditsError from it leaves no
    // half-built list behind the error text. The widgets keep their own copies of the strings, as
    // credits ends with this block.
    const auto credits = Credits::loadFromBundle();
    stack->addWidget(builtWith(credits, opener_, this));
    stack->addWidget(linksRow(credits.links, opener_, this));
  } catch (const CreditsError&) {
    auto* error = look::toneLabel(tr("Tirlow could not load its list of credits. Reinstall Tirlow to fix this."),
                                Tone::accent, 12, this);
    error->setObjectName("credits-error");
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignHCenter);
    stack->addWidget(error);
  }
}

}  // namespace tirlow

#include "moc_AboutView.cpp"
