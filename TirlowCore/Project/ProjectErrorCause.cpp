#include "TirlowCore/Project/ProjectErrorCause.h"

#include <system_error>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

namespace {

using platform::ErrorDomain;
using platform::PlatformError;
namespace fileError = platform::fileError;

std::optional<ProjectErrorCause::Kind> match(const PlatformError& error) {
  using Kind = ProjectErrorCause::Kind;
  const auto file = [&](int code) { return error.is(ErrorDomain::file, code); };
  const auto posix = [&](int code) { return error.is(ErrorDomain::posix, code); };
  if (file(fileError::readNoPermission) || file(fileError::writeNoPermission) || posix(EACCES) || posix(EPERM)) {
    return Kind::accessDenied;
  }
  if (file(fileError::noSuchFile) || file(fileError::readNoSuchFile) || posix(ENOENT)) return Kind::notFound;
  if (file(fileError::readCorruptFile)) return Kind::invalidContents;
  return std::nullopt;
}

ProjectErrorCause classify(const PlatformError& outer) {
  ProjectErrorCause cause;
  cause.description = std::string(outer.domainName()) + " " + std::to_string(outer.code()) + ": " +
                      outer.localizedDescription();
  for (const PlatformError* current = &outer; current != nullptr; current = current->underlying().get()) {
    if (auto kind = match(*current)) {
      cause.kind = *kind;
      return cause;
    }
  }
  cause.kind = ProjectErrorCause::Kind::other;
  return cause;
}

}  // namespace

ProjectErrorCause ProjectErrorCause::from(const std::exception& error) {
  if (dynamic_cast<const platform::json::DecodingError*>(&error)) return {Kind::invalidContents, error.what()};
  if (const auto* platformError = dynamic_cast<const PlatformError*>(&error)) return classify(*platformError);
  // Errors from the standard library carry an errno in the generic category.
  if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
    const auto& code = systemError->code();
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
      return classify(PlatformError::posix(code.value()));
    }
  }
  return {Kind::other, error.what()};
}

ProjectErrorCause ProjectErrorCause::from(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return from(caught);
  } catch (...) {
    return {Kind::other, "unknown error"};
  }
}

}  // namespace tirlow
