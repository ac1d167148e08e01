// File and system failures as one error type: a domain, an integer code, the
// path concerned and the underlying error that caused it. The file domain keeps
// the desktop platform's file error codes, which stored classifications and
// messages rely on; the POSIX domain carries errno values.
#pragma once

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

enum class ErrorDomain { file, posix };

// Codes of the file domain.
namespace fileError {
inline constexpr int noSuchFile = 4;
inline constexpr int readUnknown = 256;
inline constexpr int readNoPermission = 257;
inline constexpr int readCorruptFile = 259;
inline constexpr int readNoSuchFile = 260;
inline constexpr int readInapplicableStringEncoding = 261;
inline constexpr int writeUnknown = 512;
inline constexpr int writeNoPermission = 513;
inline constexpr int writeFileExists = 516;
inline constexpr int writeOutOfSpace = 640;
inline constexpr int writeVolumeReadOnly = 642;
}  // namespace fileError

// What an operation was doing when errno came back; it decides the file code.
enum class FileOperation { read, write };

class PlatformError : public std::runtime_error {
 public:
  PlatformError(ErrorDomain domain, int code, std::filesystem::path path = {},
                std::shared_ptr<const PlatformError> underlying = nullptr);

  // A POSIX error for errno `error`.
  static PlatformError posix(int error, std::filesystem::path path = {});
  // A file-domain error for errno `error`, with the POSIX error underneath.
  static PlatformError fromErrno(int error, FileOperation operation, std::filesystem::path path = {});
  static PlatformError fromErrorCode(const std::error_code& code, FileOperation operation,
                                     std::filesystem::path path = {});

  ErrorDomain domain() const noexcept { return domain_; }
  int code() const noexcept { return code_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  const std::shared_ptr<const PlatformError>& underlying() const noexcept { return underlying_; }

  // "FileErrorDomain", "POSIXErrorDomain".
  std::string_view domainName() const noexcept;
  // One plain sentence about the failure (what() gives the same text).
  const std::string& localizedDescription() const noexcept { return description_; }

  bool is(ErrorDomain domain, int code) const noexcept { return domain_ == domain && code_ == code; }

 private:
  ErrorDomain domain_;
  int code_;
  std::filesystem::path path_;
  std::shared_ptr<const PlatformError> underlying_;
  std::string description_;
};

// The file code for errno `error` in an operation of that kind.
int fileCodeForErrno(int error, FileOperation operation) noexcept;

// Calls `errno`-returning work again while it is interrupted.
template <class F>
auto retryOnInterrupt(F call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace platform
