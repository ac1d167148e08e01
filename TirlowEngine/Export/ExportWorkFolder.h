// The folder of one process's export temporaries (stream caches, and the
// encoded files while they are written) inside the export cache folder, so
// renders never lie beside the person's own files. Each process owns one
// folder, named with a lock file beside it that the process holds locked for
// as long as it lives; a folder whose lock nobody holds belongs to a process
// that has ended (killed, crashed) and is removed by the next sweep, however
// new it is.
#pragma once

#include <filesystem>

namespace tirlow {

class ExportWorkFolder {
 public:
  // Makes the cache folder (0700) when needed, then this process's folder
  // and its held lock. Throws platform::PlatformError when it cannot.
  static ExportWorkFolder claim(const std::filesystem::path& cacheFolder);
  // Removes, in the cache folder, every work folder whose lock is free and
  // every entry of ours without a lock; answers how many went. Never
  // touches a folder another living process holds, nor foreign files.
  static int sweep(const std::filesystem::path& cacheFolder) noexcept;

  ExportWorkFolder(ExportWorkFolder&& other) noexcept;
  ExportWorkFolder& operator=(ExportWorkFolder&& other) noexcept;
  ExportWorkFolder(const ExportWorkFolder&) = delete;
  ExportWorkFolder& operator=(const ExportWorkFolder&) = delete;
  // Removes the folder and its lock.
  ~ExportWorkFolder();

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  ExportWorkFolder(std::filesystem::path path, std::filesystem::path lock, int fd)
      : path_(std::move(path)), lock_(std::move(lock)), fd_(fd) {}
  void release() noexcept;

  std::filesystem::path path_;
  std::filesystem::path lock_;
  int fd_ = -1;
};

}  // namespace tirlow
