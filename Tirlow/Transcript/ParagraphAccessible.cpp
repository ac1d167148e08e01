/*
 * Presents a transcript paragraph to assistive technology as a group whose children are its real
 * child widgets followed by one virtual child per token. Qt obtains the paragraph and play button
 * interfaces through a factory that must be installed first. Token objects hold just the paragraph
 * and an index and look up label, place and state on each call, so they follow the paragraph's
 * current content. Actions are passed back to the paragraph.
 */
#include "Tirlow/Transcript/ParagraphAccessible.h"

#include <QWidget>

#include "Tirlow/Transcript/ParagraphView.h"
#include "Tirlow/Transcript/ReviewCard.h"
#include "Tirlow/Transcript/TokenView.h"
#include "Tirlow/Transcript/TranscriptEditing.h"

namespace tirlow {

namespace {

// The card's round play button: a button whose value says when it plays.
class PlayMomentAccessible final : public QAccessibleWidget {
 public:
  explicit PlayMomentAccessible(PlayMomentButton* button) : QAccessibleWidget(button, QAccessible::Button) {
    // The signal is named by a string, which the compiler does not check against the button's real
    // signals.
    addControllingSignal(QStringLiteral("clicked(bool)"));
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return static_cast<PlayMomentButton*>(widget())->accessibleValue();
    return QAccessibleWidget::text(kind);
  }
  // Replaces the base class's list, so pressing is the one action offered, and doAction ignores
  // other names.
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) static_cast<PlayMomentButton*>(widget())->click();
  }
};

// Qt offers an object under its own class name and then those of its base classes. The names must
// match the meta-object's, namespace included. Returning null lets Qt go on to other factories or
// a base class.
QAccessibleInterface* makeInterface(const QString& className, QObject* object) {
  if (className == QLatin1String("tirlow::ParagraphView")) {
    if (auto* paragraph = qobject_cast<ParagraphView*>(object)) return new ParagraphAccessible(paragraph);
  }
  if (className == QLatin1String("tirlow::PlayMomentButton")) {
    if (auto* button = qobject_cast<PlayMomentButton*>(object)) return new PlayMomentAccessible(button);
  }
  return nullptr;
}

}  // namespace

void installParagraphAccessibility() {
  // The initialiser of a local static runs once, so repeated calls do not install the factory
  // again.
  static const bool installed = [] {
    QAccessible::installFactory(makeInterface);
    return true;
  }();
  (void)installed;
}

// ---- paragraph ----

ParagraphAccessible::ParagraphAccessible(ParagraphView* paragraph) : QAccessibleWidget(paragraph, QAccessible::Grouping) {}

ParagraphView* ParagraphAccessible::paragraph() const { return static_cast<ParagraphView*>(widget()); }

// The explicit base call matters: a plain childCount() would reach the override below, which calls
// this method, and recurse without end.
int ParagraphAccessible::widgetChildren() const { return QAccessibleWidget::childCount(); }

int ParagraphAccessible::childCount() const {
  return widgetChildren() + int(paragraph()->input().tokens.size());
}

QAccessibleInterface* ParagraphAccessible::child(int index) const {
  const int widgets = widgetChildren();
  if (index < widgets) return QAccessibleWidget::child(index);
  // With 2 child widgets and 5 tokens, index 4 is token 2 and index 7 is null. indexOfChild and
  // childAt add the same offset, so the order of widgets before tokens must change in all of them
  // together.
  const int token = index - widgets;
  if (token < 0 || token >= int(paragraph()->input().tokens.size())) return nullptr;
  return QAccessible::accessibleInterface(paragraph()->tokenInterface(token));
}

int ParagraphAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (const auto* token = dynamic_cast<const TokenAccessible*>(child)) return widgetChildren() + token->index();
  return QAccessibleWidget::indexOfChild(child);
}

QAccessibleInterface* ParagraphAccessible::childAt(int x, int y) const {
  // The point comes in screen coordinates, the frames are in the paragraph's own. A frame's
  // position in the list is taken as its token's index. Points outside the token frames are left
  // to the child widgets.
  const QPoint local = paragraph()->mapFromGlobal(QPoint(x, y));
  const auto& frames = paragraph()->placedFrames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].contains(local)) return child(widgetChildren() + int(i));
  }
  return QAccessibleWidget::childAt(x, y);
}

QString ParagraphAccessible::text(QAccessible::Text kind) const {
  if (kind == QAccessible::Name) return paragraph()->summary();
  return QAccessibleWidget::text(kind);
}

// ---- token ----

TokenAccessible::TokenAccessible(ParagraphView* paragraph, int index) : paragraph_(paragraph), index_(index) {}

bool TokenAccessible::isValid() const {
  // A client may keep this object after the paragraph's token list has become shorter, so methods
  // that read a token check this first.
  return paragraph_ && index_ < int(paragraph_->input().tokens.size());
}

QWindow* TokenAccessible::window() const {
  return paragraph_ && paragraph_->window() ? paragraph_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* TokenAccessible::parent() const {
  return paragraph_ ? QAccessible::queryAccessibleInterface(paragraph_.data()) : nullptr;
}

QString TokenAccessible::text(QAccessible::Text kind) const {
  if (!isValid()) return {};
  const TranscriptToken& token = paragraph_->input().tokens[std::size_t(index_)];
  switch (kind) {
    case QAccessible::Name: return paragraph_->tokenLabel(token);
    case QAccessible::Value: return paragraph_->tokenValue(token);
    // Interface automation finds a token by its identifier.
    case QAccessible::UserText: return QString::fromStdString(token.id);
    default: return {};
  }
}

QRect TokenAccessible::rect() const {
  if (!isValid()) return {};
  // The token index is used for the frame list too, so the paragraph needs a placed frame for each
  // token; at() throws if there is none.
  const QRectF frame = paragraph_->placedFrames().at(std::size_t(index_));
  return QRect(paragraph_->mapToGlobal(frame.topLeft().toPoint()), frame.size().toSize());
}

QAccessible::State TokenAccessible::state() const {
  QAccessible::State state;
  if (!isValid()) {
    state.invalid = true;
    return state;
  }
  state.focusable = true;
  state.selectable = true;
  // Selection is asked of the paragraph each time, so no copy here has to be kept in step.
  state.selected = paragraph_->isSelected(paragraph_->input().tokens[std::size_t(index_)]);
  return state;
}

void* TokenAccessible::interface_cast(QAccessible::InterfaceType type) {
  // Qt asks here for optional interfaces; without this answer the token's actions would not be
  // found. Null means that the kind is not supported.
  if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
  return nullptr;
}

QStringList TokenAccessible::actionNames() const {
  if (!isValid()) return {};
  // Press comes first, then the token's own actions under their labels. Those labels are also the
  // keys doAction compares, so both must take them from the same source.
  QStringList names{pressAction()};
  for (auto action : tokenActions(paragraph_->input().tokens[std::size_t(index_)])) names << label(action);
  return names;
}

void TokenAccessible::doAction(const QString& name) {
  if (!isValid()) return;
  // A copy, since a reference into the token list would dangle if the action replaced that list
  // while running.
  const TranscriptToken token = paragraph_->input().tokens[std::size_t(index_)];
  if (name == pressAction()) {
    paragraph_->activate(token);
    return;
  }
  for (auto action : tokenActions(token)) {
    // The first action with this label wins; a name that matches none does nothing.
    if (label(action) == name) return paragraph_->performAction(token, action);
  }
}

}  // namespace tirlow
