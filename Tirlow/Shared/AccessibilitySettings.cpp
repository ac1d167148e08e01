/*
 * Holds the application's contrast and motion switches; each setter stores the value before it
 * signals, so a listener that reads it back sees the new one.
 */
#include "Tirlow/Shared/AccessibilitySettings.h"

namespace tirlow {

AccessibilitySettings& AccessibilitySettings::shared() {
  static AccessibilitySettings settings;
  return settings;
}

void AccessibilitySettings::setIncreasedContrast(bool on) {
  // Setting the same value again signals nothing.
  if (increasedContrast_ == on) return;
  increasedContrast_ = on;
  Q_EMIT increasedContrastChanged();
}

void AccessibilitySettings::setReduceMotion(bool on) {
  if (reduceMotion_ == on) return;
  reduceMotion_ = on;
  Q_EMIT reduceMotionChanged();
}

}  // namespace tirlow

#include "moc_AccessibilitySettings.cpp"
