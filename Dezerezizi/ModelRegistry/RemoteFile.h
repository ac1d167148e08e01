// One file of a hub repository as the tree listing gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dezerezizi {

struct RemoteFile {
  // The hub's content identifier of a file, stored as received.
  struct ContentID {
    enum class Kind {
      // SHA-256 of the file's bytes (64 hexadecimal digits), for large files.
      lfsSHA256,
      // git blob SHA-1 over "blob <size>\0" and the bytes (40 digits).
      gitBlobSHA1,
    };
    Kind kind = Kind::gitBlobSHA1;
    std::string value;

    static ContentID lfsSHA256(std::string value) { return {Kind::lfsSHA256, std::move(value)}; }
    static ContentID gitBlobSHA1(std::string value) { return {Kind::gitBlobSHA1, std::move(value)}; }
    friend bool operator==(const ContentID&, const ContentID&) = default;
  };

  // "/"-separated, relative to the repository root.
  std::string path;
  // Bytes; -1 when the listing gave no integer size.
  std::int64_t size = -1;
  std::optional<ContentID> contentID;

  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

}  // namespace dezerezizi
