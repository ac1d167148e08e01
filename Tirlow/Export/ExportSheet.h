// The export sheet: a window-modal dialog on the project window. The host
// fetches the project's export model when it is first shown and gives it
// back when it closes; the sheet shows the choosing form, the progress or
// the outcome, after the model's phase.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Shared/FolderChoosing.h"
#include "Tirlow/Shared/Task.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QStackedWidget;

namespace tirlow {

class StyledButton;

class ExportSheet final : public QWidget {
  Q_OBJECT
 public:
  ExportSheet(ExportModel* model, std::function<void()> close, FolderChoosing& folders, QWidget* parent = nullptr);
  ~ExportSheet() override;

  ExportModel* model() const { return model_; }
  // Escape: stops a running export, else closes.
  void cancelAction();
  // The button Return presses on the face shown.
  StyledButton* defaultButton() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildForm();
  QWidget* buildProgress();
  void rebuildOutcome();
  void refresh();
  int contentWidth() const;
  void placeUnreviewed();
  void fitFace();
  void chooseFolder();

  QPointer<ExportModel> model_;
  std::function<void()> close_;
  FolderChoosing& folders_;
  platform::ObservationRegistrar::Subscription sessionSubscription_;
  std::optional<Task<void>> estimateTask_;
  bool shown_ = false;
  bool choosing_ = false;

  QStackedWidget* faces_ = nullptr;
  QWidget* form_ = nullptr;
  QWidget* progressFace_ = nullptr;
  QWidget* outcomeFace_ = nullptr;
  QButtonGroup* formatGroup_ = nullptr;
  QComboBox* loudness_ = nullptr;
  QLineEdit* customField_ = nullptr;
  QLabel* lufsLabel_ = nullptr;
  QLabel* customError_ = nullptr;
  QWidget* tracks_ = nullptr;
  QRadioButton* mixed_ = nullptr;
  QRadioButton* perSpeaker_ = nullptr;
  QLineEdit* fileName_ = nullptr;
  QLabel* folder_ = nullptr;
  StyledButton* choose_ = nullptr;
  QLabel* newLength_ = nullptr;
  QLabel* shorter_ = nullptr;
  QProgressBar* sizeSpinner_ = nullptr;
  QLabel* size_ = nullptr;
  QLabel* spaceWarning_ = nullptr;
  QWidget* unavailableRow_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QWidget* unreviewedRow_ = nullptr;
  QBoxLayout* unreviewedLayout_ = nullptr;
  QWidget* unreviewedShortcuts_ = nullptr;
  QWidget* unreviewedNotice_ = nullptr;
  QLabel* unreviewed_ = nullptr;
  StyledButton* review_ = nullptr;
  StyledButton* removeAll_ = nullptr;
  QWidget* failureRow_ = nullptr;
  QLabel* failure_ = nullptr;
  StyledButton* cancel_ = nullptr;
  StyledButton* primary_ = nullptr;
  QProgressBar* progress_ = nullptr;
  StyledButton* stop_ = nullptr;
  StyledButton* done_ = nullptr;
  StyledButton* show_ = nullptr;
  QLabel* notShown_ = nullptr;
  QLabel* progressText_ = nullptr;
};

// What the project window presents while the editor shows the export.
class ExportSheetHost final : public QDialog {
  Q_OBJECT
 public:
  using Fetch = std::function<ExportModel*()>;
  using Forget = std::function<void()>;
  ExportSheetHost(Fetch fetch, Forget forget, FolderChoosing& folders, QWidget* parent = nullptr);
  ~ExportSheetHost() override;

  ExportSheet* sheet() const { return sheet_; }
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  Fetch fetch_;
  Forget forget_;
  FolderChoosing& folders_;
  ExportSheet* sheet_ = nullptr;
  QWidget* placeholder_ = nullptr;
  bool forgotten_ = false;
};

}  // namespace tirlow
