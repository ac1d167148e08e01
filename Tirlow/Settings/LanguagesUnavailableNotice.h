// What the Languages tab and the welcome window show when the application's
// list of languages cannot be read.
#pragma once

#include <QWidget>

namespace tirlow {

class LanguagesUnavailableNotice : public QWidget {
  Q_OBJECT
 public:
  explicit LanguagesUnavailableNotice(QWidget* parent = nullptr);
  static QString text();
};

}  // namespace tirlow
