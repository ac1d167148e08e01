// Why something failed, for the application's log lines: the case of the
// engine's and the document's own errors (with a library's status where
// there is one), else platform::errorReason. Never a path, a file name or
// a text of the person's recordings, so it is logged public.
#pragma once

#include <exception>
#include <string>

#include "TirlowCore/Project/ProjectErrorCause.h"

namespace tirlow {

std::string errorReason(const std::exception_ptr& error);
// The kind of a project document's failure cause ("invalidContents").
std::string errorReason(const ProjectErrorCause& cause);

}  // namespace tirlow
