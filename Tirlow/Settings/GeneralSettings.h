// The General tab: the defaults new projects take (written straight into
// AppSettings, which checks each value), the privacy promise and every
// network request Tirlow can make.
#pragma once

#include <vector>

#include <QWidget>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/Settings/NetworkEntry.h"
#include "Tirlow/Shared/FolderChoosing.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QAbstractButton;

namespace tirlow {

namespace look {
class Card;
}

// The network list: a heading, two sentences and one row per entry.
class NetworkSection final : public QWidget {
  Q_OBJECT
 public:
  NetworkSection(const std::vector<NetworkEntry>& entries, QWidget* parent = nullptr);
};

class GeneralSettings final : public QWidget {
  Q_OBJECT
 public:
  GeneralSettings(AppSettings& settings, const std::vector<NetworkEntry>& entries, FolderChoosing& folders,
                  QWidget* parent = nullptr);

  static QString pauseText(double seconds);
  static QString percentText(double fraction);
  // The privacy sentence, naming only the kinds of request in `entries`.
  static QString privacyPromise(const std::vector<NetworkEntry>& entries);

 private:
  void refresh();
  void commitCustomTarget();

  AppSettings& settings_;
  FolderChoosing& folders_;
  look::Card* card_ = nullptr;
  QComboBox* pauseLimit_ = nullptr;
  QComboBox* loudness_ = nullptr;
  QWidget* customRow_ = nullptr;
  QWidget* customDivider_ = nullptr;
  QLineEdit* customTarget_ = nullptr;
  QSlider* strength_ = nullptr;
  QLabel* strengthValue_ = nullptr;
  QLabel* folder_ = nullptr;
  QAbstractButton* reset_ = nullptr;
};

}  // namespace tirlow
