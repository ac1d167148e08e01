// Beside the first paragraph of a speaker turn: who speaks and when. A click
// on the name opens a field in place; Return renames the speaker in the
// whole project, Escape or leaving the field keeps the name.
#pragma once

#include <cstdint>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "Tirlow/Shared/ObjectPointer.h"
#include "Tirlow/Transcript/TranscriptLayout.h"

namespace tirlow {

class TranscriptEditing;

// The name, ready to start a rename: a focusable button with full keyboard
// access, else text that reacts to one click.
class SpeakerNameButton final : public QAbstractButton {
  Q_OBJECT
 public:
  // The name as painted: whole on up to two lines, else cut with "…".
  QString shownText() const;
  SpeakerNameButton(const QString& name, QWidget* parent = nullptr);
  static QFont nameFont();
  void setKeyboardAccess(bool on);
  bool keyboardAccess() const { return keyboardAccess_; }
  int heightForWidth(int width) const override;
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool keyboardAccess_ = false;
};

// The inline editor of a speaker's name.
class SpeakerNameField final : public QLineEdit {
  Q_OBJECT
 public:
  SpeakerNameField(TranscriptEditing* editor, std::int64_t block, std::int64_t speaker, const QString& name,
                   QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void submit();
  ObjectPointer<TranscriptEditing> editor_;
  std::int64_t block_;
  std::int64_t speaker_;
  bool done_ = false;
};

class SpeakerColumn final : public QWidget {
  Q_OBJECT
 public:
  // Wide enough for a first and a last name of usual length, each on a line.
  static constexpr double kWidth = 128;
  // The rename field may take the gap beside the column, never the
  // paragraph's text: a longer name scrolls inside it.
  static constexpr double kMostFieldWidth = kWidth + 12;

  SpeakerColumn(TranscriptEditing* editor, QWidget* parent = nullptr);
  // Shows the block's name and time when it is the first of its turn, else
  // only its time.
  void show(const TranscriptBlock& block, std::int64_t speaker, const QString& name);
  // The time mark shown for the block.
  QString timeMark() const;
  // Follows the editor's rename: the field for this block, else the name.
  void updateRenaming();
  // The column's height for a block, without building it.
  static double heightFor(const TranscriptBlock& block, const QString& name);
  static QFont timeFont();

  // The width the column takes: its own, or while renaming as much as the
  // field needs to show the whole name (it then lies over the paragraph's
  // first words).
  int wantedWidth() const;

  SpeakerNameButton* nameButton() const { return button_; }
  SpeakerNameField* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void arrange();
  ObjectPointer<TranscriptEditing> editor_;
  TranscriptBlock block_;
  std::int64_t speaker_ = 0;
  QString name_;
  bool visibleColumn_ = false;
  SpeakerNameButton* button_ = nullptr;
  QPointer<SpeakerNameField> field_;
};

// Whether the desktop's keyboard reaches every control.
bool fullKeyboardAccess();

}  // namespace tirlow
