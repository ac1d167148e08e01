/*
 * Appends lines to a log file, and keeps recorded actions in memory as well.
 */
#include "Tirlow/AppServices/ActionLog.h"

#include <fcntl.h>
#include <unistd.h>

namespace tirlow {

void appendLogLine(const std::filesystem::path& file, std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

void RecordingActions::record(const std::string& action) {
  // Added first, so the list has the action even when the file cannot be opened.
  actions.push_back(action);
  if (file) appendLogLine(*file, action);
}

}  // namespace tirlow
