// The desktop's accessibility wishes the drawing follows: increased
// contrast and reduced motion. Linux reports neither, so they live here,
// off by default; reduced motion may also come from the launch options,
// and tests set both.
#pragma once

#include <QObject>

namespace tirlow {

class AccessibilitySettings : public QObject {
  Q_OBJECT
 public:
  // The application's one instance (GUI thread).
  static AccessibilitySettings& shared();

  bool increasedContrast() const { return increasedContrast_; }
  bool reduceMotion() const { return reduceMotion_; }
  void setIncreasedContrast(bool on);
  void setReduceMotion(bool on);

 Q_SIGNALS:
  void increasedContrastChanged();
  void reduceMotionChanged();

 private:
  bool increasedContrast_ = false;
  bool reduceMotion_ = false;
};

}  // namespace tirlow
