// The About window's content: icon, name, version, maker, the works Tirlow
// is built with and the links of the credits document. Every link opens
// through the application's URL opener.
#pragma once

#include <QLabel>
#include <QWidget>

#include "Tirlow/About/Credits.h"
#include "Tirlow/AppServices/URLOpening.h"

namespace tirlow {

// A link: accent text that opens its address through the opener when
// clicked, or with Return or Space when it has the focus.
class LinkLabel final : public QLabel {
  Q_OBJECT
 public:
  LinkLabel(const QString& text, std::string url, URLOpening& opener, int pixelSize, QWidget* parent = nullptr);
  const std::string& url() const { return url_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string url_;
  URLOpening& opener_;
};

class AboutView final : public QWidget {
  Q_OBJECT
 public:
  // Reads the credits from the resources once, now.
  explicit AboutView(URLOpening& opener, QWidget* parent = nullptr);
  static QString makerName();
  static QString websiteLabel();

 private:
  URLOpening& opener_;
};

// "file:///…" of a local file, as links hand it to the opener.
std::string fileURL(const std::filesystem::path& path);

}  // namespace tirlow
