// The Updates tab: the automatic-check box, "Check now" while the updater
// can check, and the version line.
#pragma once

#include <QWidget>

#include "Tirlow/AppServices/AppConfig.h"
#include "Tirlow/Updates/UpdateControlling.h"

class QCheckBox;
class QAbstractButton;

namespace tirlow {

class UpdateSettings final : public QWidget {
  Q_OBJECT
 public:
  // `info` is the Info dictionary the version line reads (none: "? (?)").
  UpdateSettings(UpdateControlling& updater, const InfoDictionary* info, QWidget* parent = nullptr);

 private:
  UpdateControlling& updater_;
  QCheckBox* automatic_;
  QAbstractButton* checkNow_;
};

}  // namespace tirlow
