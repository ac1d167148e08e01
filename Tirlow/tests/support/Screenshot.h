// Grabs a widget in the light and the dark palette into
// <build>/screenshots/<area>/<name>-light.png and -dark.png.
#pragma once

#include <filesystem>
#include <string>

class QWidget;

namespace tirlow::testing {

std::filesystem::path screenshotFolder();
// Returns false when a file could not be written.
bool saveScreenshot(QWidget* widget, const std::string& areaAndName);

}  // namespace tirlow::testing
