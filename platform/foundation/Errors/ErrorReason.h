// Why something failed, in words a log line may show in the clear: the kind
// of error and its code, never a path or a text the error carries (a file's
// name, a line of a document). Log lines give the reason public and the
// whole text private.
#pragma once

#include <exception>
#include <string>

namespace platform {

// A PlatformError: its domain and code, then the system's words for the
// errno underneath, if any ("FileErrorDomain 640, POSIXErrorDomain 28: No
// space left on device").
// A JSON library error: "JSON error <id>". A platform::net::UrlError: its code and the code's sentence.
// A std::system_error (std::filesystem::filesystem_error too): its category,
// value and the category's message. std::bad_alloc: "out of memory". Any
// other exception: its type's name; none: "unknown error".
std::string errorReason(const std::exception_ptr& error);

}  // namespace platform
