// What screen readers get of a paragraph: the paragraph as a group named by
// its summary, and every token as a button of its own (no widget per token)
// with its label, value, selected state and actions.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>

namespace tirlow {

class ParagraphView;

// Makes the interfaces of ParagraphView; installed once per process.
void installParagraphAccessibility();

class ParagraphAccessible final : public QAccessibleWidget {
 public:
  explicit ParagraphAccessible(ParagraphView* paragraph);
  int childCount() const override;
  QAccessibleInterface* child(int index) const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QString text(QAccessible::Text kind) const override;

 private:
  ParagraphView* paragraph() const;
  int widgetChildren() const;
};

class TokenAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TokenAccessible(ParagraphView* paragraph, int index);

  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  QStringList actionNames() const override;
  void doAction(const QString& name) override;
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  int index() const { return index_; }

 private:
  QPointer<ParagraphView> paragraph_;
  int index_;
};

}  // namespace tirlow
