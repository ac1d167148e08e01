// The folder of one process's export temporaries (stream caches, and the
// encoded files while they are written) inside the export cache folder, so
// renders never lie beside the person's own files. Each process owns one
// folder, named with a lock file beside it that the process holds locked for
// as long as it lives; a folder whose lock nobody holds belongs to a process
// that has ended (killed, crashed) and is removed by the next sweep, however
// new it is. An export whose destination lies on another volume writes its
// encoded files there; it records each one in its folder first, so that the
// sweep of an ended run removes those too.
#pragma once

#include <filesystem>
#include <string>

namespace tirlow {

class ExportWorkFolder {
 public:
  // Makes the cache folder (0700) when needed, then this process's folder
  // and its held lock. Throws platform::PlatformError when it cannot.
  static ExportWorkFolder claim(const std::filesystem::path& cacheFolder);
  // Removes, in the cache folder, every work folder whose lock is free and
  // every entry of ours without a lock, with the files their records name
  // elsewhere; answers how many work folders went. Never touches a folder
  // another living process holds, nor foreign files: a recorded file goes
  // only when it is a regular file with an export temporary's name.
  static int sweep(const std::filesystem::path& cacheFolder) noexcept;

  // One export's list, inside a work folder, of the files it writes outside
  // it: absolute paths, each ended by a NUL byte. The list file is made at
  // the first add() and removed with the record.
  class Record {
   public:
    explicit Record(std::filesystem::path workFolder);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record();

    // Appends `file`; call it before the file is made. False when the list
    // cannot be written (the file then goes unrecorded).
    bool add(const std::filesystem::path& file) noexcept;

    const std::filesystem::path& path() const noexcept { return path_; }

   private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool failed_ = false;
  };

  // Whether a work folder entry is a record's list.
  static bool isRecordName(const std::string& name);
  // Removes the files the lists in an ended run's `folder` name.
  static void removeRecorded(const std::filesystem::path& folder) noexcept;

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
