// The welcome window's content: the greeting, one row per language with its
// check box and pack size, the speech engine's row, the notice line, the
// privacy note, the action button and the summary line. The window's
// WelcomeModel does the work; this view shows it and hands over to New
// project once the required packs are installed.
#pragma once

#include <map>
#include <string>

#include <QPointer>
#include <QWidget>

#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/NewProject/WelcomeHost.h"
#include "Tirlow/NewProject/WelcomeModel.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QTimer;
class QStackedLayout;
class QVBoxLayout;

namespace tirlow {

class StyledButton;

// The size, the progress or "Installed" of one group of packs.
class PackStatus final : public QWidget {
  Q_OBJECT
 public:
  PackStatus(QString id, QString label, QWidget* parent = nullptr);
  void set(const WelcomeModel::PackState& state, const std::string& locale);

 private:
  QString id_, label_;
  std::optional<WelcomeModel::PackState> shown_;
};

class WelcomeView final : public QWidget {
  Q_OBJECT
 public:
  WelcomeView(WelcomeHost& app, WindowActions actions, QWidget* parent = nullptr);
  ~WelcomeView() override;

  WelcomeModel& model() const { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void fitBox();
  void handOverIfReady();

  WelcomeHost& app_;
  WindowActions actions_;
  WelcomeModel* model_;
  bool hadRequired_ = false;
  bool appeared_ = false;
  std::map<std::string, QCheckBox*> boxes_;
  std::map<std::string, PackStatus*> statuses_;
  // Why a language offers no download.
  std::map<std::string, QLabel*> reasons_;
  QTimer* ticker_ = nullptr;
  PackStatus* engine_ = nullptr;
  QScrollArea* box_ = nullptr;
  QWidget* frame_ = nullptr;
  QWidget* rows_ = nullptr;
  QWidget* notice_ = nullptr;
  QLabel* noticeSymbolOffline_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QWidget* noticeOffline_ = nullptr;
  QWidget* noticeWarning_ = nullptr;
  StyledButton* tryAgain_ = nullptr;
  QWidget* actionSlot_;
  StyledButton* download_;
  StyledButton* cancel_;
  QLabel* summary_;
};

}  // namespace tirlow
