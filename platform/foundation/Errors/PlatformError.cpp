#include "platform/foundation/Errors/PlatformError.h"

#include <cstring>

namespace platform {

namespace {

std::string quotedName(const std::filesystem::path& path) {
  if (path.empty()) return {};
  return "“" + path.filename().string() + "” ";
}

std::string fileDescription(int code, const std::filesystem::path& path) {
  const std::string name = quotedName(path);
  switch (code) {
    case fileError::noSuchFile: return "The file " + name + "doesn’t exist.";
    case fileError::readNoPermission:
      return "The file " + name + "couldn’t be opened because you don’t have permission to view it.";
    case fileError::readCorruptFile:
      return "The file " + name + "couldn’t be opened because it isn’t in the correct format.";
    case fileError::readNoSuchFile: return "The file " + name + "couldn’t be opened because there is no such file.";
    case fileError::readInapplicableStringEncoding:
      return "The file " + name + "couldn’t be opened because the text encoding of its contents can’t be determined.";
    case fileError::writeUnknown: return "The file " + name + "couldn’t be saved.";
    case fileError::writeNoPermission: return "You don’t have permission to save the file " + name + "here.";
    case fileError::writeFileExists:
      return "The file " + name + "couldn’t be saved because a file with the same name already exists.";
    case fileError::writeOutOfSpace: return "The file " + name + "couldn’t be saved because there isn’t enough space.";
    case fileError::writeVolumeReadOnly:
      return "The file " + name + "couldn’t be saved because the volume is read only.";
    case fileError::readUnknown:
    default: return "The file " + name + "couldn’t be opened.";
  }
}

std::string posixDescription(int error) {
  // Not strerror: its text follows the C locale, which the interface may change.
  const char* text = ::strerrordesc_np(error);
  return text ? std::string(text) : "Unknown error " + std::to_string(error);
}

}  // namespace

PlatformError::PlatformError(ErrorDomain domain, int code, std::filesystem::path path,
                             std::shared_ptr<const PlatformError> underlying)
    : std::runtime_error(domain == ErrorDomain::file ? fileDescription(code, path) : posixDescription(code)),
      domain_(domain),
      code_(code),
      path_(std::move(path)),
      underlying_(std::move(underlying)),
      description_(what()) {}

PlatformError PlatformError::posix(int error, std::filesystem::path path) {
  return PlatformError(ErrorDomain::posix, error, std::move(path));
}

PlatformError PlatformError::fromErrno(int error, FileOperation operation, std::filesystem::path path) {
  auto cause = std::make_shared<const PlatformError>(posix(error, path));
  return PlatformError(ErrorDomain::file, fileCodeForErrno(error, operation), std::move(path), std::move(cause));
}

PlatformError PlatformError::fromErrorCode(const std::error_code& code, FileOperation operation,
                                           std::filesystem::path path) {
  const int error = code.category() == std::generic_category() || code.category() == std::system_category()
                        ? code.value()
                        : EIO;
  return fromErrno(error, operation, std::move(path));
}

std::string_view PlatformError::domainName() const noexcept {
  return domain_ == ErrorDomain::file ? "FileErrorDomain" : "POSIXErrorDomain";
}

int fileCodeForErrno(int error, FileOperation operation) noexcept {
  if (operation == FileOperation::read) {
    switch (error) {
      case ENOENT:
      case ENOTDIR: return fileError::readNoSuchFile;
      case EACCES:
      case EPERM: return fileError::readNoPermission;
      default: return fileError::readUnknown;
    }
  }
  switch (error) {
    case ENOENT:
    case ENOTDIR: return fileError::noSuchFile;
    case EACCES:
    case EPERM: return fileError::writeNoPermission;
    case EEXIST:
    case ENOTEMPTY: return fileError::writeFileExists;
    case ENOSPC:
    case EDQUOT: return fileError::writeOutOfSpace;
    case EROFS: return fileError::writeVolumeReadOnly;
    default: return fileError::writeUnknown;
  }
}

}  // namespace platform
