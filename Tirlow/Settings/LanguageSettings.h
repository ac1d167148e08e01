// The Languages tab: every language of the list with what is on this
// computer, to download, cancel or remove; the notices of an unreachable
// host and of a failure; the space the packs take. All state is the
// language settings model's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/Settings/LanguageSettingsHost.h"
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/Shared/Task.h"

class QVBoxLayout;

class QTimer;

namespace tirlow {


// The list over the model.
class LanguageList final : public QWidget {
  Q_OBJECT
 public:
  // Without a download source an unreachable list is no matter of the
  // connection, and the rows say so.
  explicit LanguageList(LanguageSettingsModel& model, QWidget* parent = nullptr, bool hasSource = true);
  const std::optional<Task<void>>& loading() const { return loading_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void scheduleRebuild();
  void rebuild();
  QWidget* makeRow(const LanguageSettingsModel::Row& row, QWidget* parent);
  QWidget* makeNotice(int symbol, const QString& text, const char* name, bool withButton);

  LanguageSettingsModel& model_;
  bool hasSource_ = true;
  QWidget* body_ = nullptr;
  QVBoxLayout* dynamic_;
  QWidget* content_ = nullptr;
  bool rebuildPending_ = false;
  std::optional<Task<void>> loading_;
  QTimer* ticker_ = nullptr;
};

class LanguageSettings final : public QWidget {
  Q_OBJECT
 public:
  // `switchToWelcome` closes the New project window and opens Welcome.
  LanguageSettings(LanguageSettingsHost& app, std::function<void()> switchToWelcome, QWidget* parent = nullptr);

 private:
  LanguageSettingsHost& app_;
  std::function<void()> switchToWelcome_;
  bool hadRequired_ = false;
};

// The name of a language in the interface language, each word capitalised;
// the code itself when the name is unknown.
QString languageName(const std::string& code);

}  // namespace tirlow
