// How the application opens a web address or a local file's URL: in the
// system's browser, or, in scripted runs, by writing it down.
#pragma once

#include <string>

namespace tirlow {

class URLOpening {
 public:
  virtual ~URLOpening() = default;
  // False when nothing could open it (no browser, no handler).
  virtual bool open(const std::string& url) = 0;
};

}  // namespace tirlow
