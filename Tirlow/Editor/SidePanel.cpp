#include "Tirlow/Editor/SidePanel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Tirlow/Editor/CleanUpPanel.h"
#include "Tirlow/Editor/SoundPanel.h"
#include "Tirlow/Shared/SegmentedChoice.h"

namespace tirlow {

SidePanel::SidePanel(ProjectEditor* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName("side-panel");
  //: VoiceOver: the panel to the right of the transcript.
  setAccessibleName(QCoreApplication::translate("SidePanel", "Side panel"));
  setFixedWidth(kWidth);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* tabsRow = new QHBoxLayout;
  tabsRow->setContentsMargins(20, 14, 20, 16);
  tabs_ = new SegmentedChoice(true, this);
  tabs_->setObjectName("panel-tabs");
  //: Name of the first tab of the side panel.
  tabs_->addSegment(QCoreApplication::translate("SidePanel", "Clean up"), "tab-cleanup");
  //: Name of the second tab of the side panel.
  tabs_->addSegment(QCoreApplication::translate("SidePanel", "Sound"), "tab-sound");
  tabsRow->addStretch();
  tabsRow->addWidget(tabs_);
  tabsRow->addStretch();
  stack->addLayout(tabsRow);

  // The editor writes the tab only when it changes, so a click on the
  // current tab tells nobody.
  connect(tabs_, &SegmentedChoice::chosen, this, [this](int index) {
    if (editor_) editor_->showPanelTab(index == 0 ? PanelTab::cleanUp : PanelTab::sound);
  });
  connect(editor, &ProjectEditor::panelTabChanged, this, &SidePanel::showTab);
  shownTab_ = editor->panelTab();
  showTab();
}

SidePanel::~SidePanel() = default;

CleanUpPanel* SidePanel::cleanUpPanel() const { return qobject_cast<CleanUpPanel*>(panel_); }
SoundPanel* SidePanel::soundPanel() const { return qobject_cast<SoundPanel*>(panel_); }

void SidePanel::showTab() {
  if (!editor_) return;
  const PanelTab tab = editor_->panelTab();
  if (panel_ && tab == shownTab_) return;
  shownTab_ = tab;
  tabs_->setSelected(tab == PanelTab::cleanUp ? 0 : 1);
  if (panel_) {
    // The switch may come from inside the old panel (a key it passed on):
    // it goes once that is over, its focus to the side panel meanwhile.
    QWidget* old = panel_;
    panel_ = nullptr;
    const bool hadFocus = old->isAncestorOf(QApplication::focusWidget()) || old->hasFocus();
    if (hadFocus) setFocus(Qt::OtherFocusReason);
    layout()->removeWidget(old);
    old->hide();
    old->setObjectName(QString());
    old->deleteLater();
  }
  if (tab == PanelTab::cleanUp)
    panel_ = new CleanUpPanel(editor_, this);
  else
    panel_ = new SoundPanel(editor_, this);
  static_cast<QVBoxLayout*>(layout())->addWidget(panel_, 1);
  panel_->show();
}

}  // namespace tirlow

#include "moc_SidePanel.cpp"
