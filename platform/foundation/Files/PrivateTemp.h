// Temporary files that no other user can read: a private folder (mode 0700)
// holding files created exclusively with mode 0600. Everything is removed
// when its owner goes away unless it is kept on purpose.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/foundation/Files/UniqueFd.h"

namespace platform {

// Creates `path` exclusively (O_EXCL, mode 0600 unless told otherwise).
// Throws std::filesystem::filesystem_error with the errno on failure.
UniqueFd createExclusiveFile(const std::filesystem::path& path, int mode = 0600);

// A random suffix of 16 lower-case hexadecimal digits.
std::string randomSuffix();

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  // Closes and removes the file unless it was released.
  ~TemporaryFile();

  const std::filesystem::path& path() const noexcept { return path_; }
  int fd() const noexcept { return fd_.get(); }
  // Closes the descriptor and keeps the file; the caller owns it now.
  std::filesystem::path release();
  void remove();

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

class PrivateTempFolder {
 public:
  // A new folder "<prefix><random>" inside `parent` (the temporary folder
  // by default), mode 0700.
  static PrivateTempFolder create(std::string_view prefix, const std::filesystem::path& parent = {});

  PrivateTempFolder(PrivateTempFolder&& other) noexcept;
  PrivateTempFolder& operator=(PrivateTempFolder&& other) noexcept;
  // Removes the folder and all it holds, unless kept.
  ~PrivateTempFolder();

  const std::filesystem::path& path() const noexcept { return path_; }
  // A new file "<prefix><random><suffix>" in the folder, mode 0600.
  TemporaryFile createFile(std::string_view prefix, std::string_view suffix = {});
  void keep() noexcept { keep_ = true; }

 private:
  explicit PrivateTempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  void removeUnlessKept() noexcept;
  std::filesystem::path path_;
  bool keep_ = false;
};

}  // namespace platform
