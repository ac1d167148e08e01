#include "noisereducer/src/runtime/model_archive.h"

#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/gzip_reader.h"
#include "noisereducer/src/runtime/logging.h"
#include "noisereducer/src/runtime/tar_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace noisereducer {

namespace {

class file_closer {
 public:
  explicit file_closer(int fd) : fd_(fd) {}
  ~file_closer() { ::close(fd_); }
  file_closer(const file_closer&) = delete;
  file_closer& operator=(const file_closer&) = delete;

 private:
  int fd_;
};

enum class member_kind { encoder, erb_decoder, df_decoder, config };

constexpr std::string_view member_names[] = {"enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini"};

// The member a path belongs to: its first component must be the name
// exactly, so "./enc.onnx" and "model/enc.onnx" belong to none.
std::optional<member_kind> kind_of(std::string_view path) {
  const std::string_view first = path.substr(0, path.find('/'));
  for (std::size_t i = 0; i < std::size(member_names); ++i) {
    if (first == member_names[i]) return static_cast<member_kind>(i);
  }
  return std::nullopt;
}

}  // namespace

ModelArchive load_model_archive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw error("Could not open model tar file.", error(system_error_text(errno)));
  file_closer closer(fd);

  std::optional<gzip_reader> decoder;
  try {
    decoder.emplace(fd);
  } catch (const error& e) {
    throw error("Could not extract models from tar file.", e);
  }
  tar_reader tar(*decoder);

  ModelArchive archive;
  bool seen[std::size(member_names)] = {};
  for (;;) {
    std::optional<tar_member> member;
    try {
      member = tar.next();
    } catch (const error& e) {
      throw error("Could not open model tar entry.", e);
    }
    if (!member) break;

    const std::optional<member_kind> kind = kind_of(member->path);
    if (!kind) {
      NOISEREDUCER_LOG(logging::level::warn, logging::runtime_target,
                       "Found non-matching item in model tar file: " + quoted_path(member->path));
      continue;
    }
    const auto index = static_cast<std::size_t>(*kind);
    if (seen[index]) {
      throw error("Could not open model tar entry.",
                  error("the archive holds a second member " + quoted_path(member->path) + " for " +
                        std::string(member_names[index])));
    }
    seen[index] = true;

    if (*kind == member_kind::config) {
      try {
        const std::vector<std::byte> content = tar.read_content(max_config_member_bytes);
        const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
        if (!is_valid_utf8(text)) throw error("config.ini is not valid UTF-8 text");
        archive.config = ini_document::parse(text);
      } catch (const error& e) {
        throw error("Could not load config from tar file.", e);
      }
      continue;
    }
    std::vector<std::byte> content = tar.read_content(max_graph_member_bytes);
    switch (*kind) {
      case member_kind::encoder: archive.enc_bytes = std::move(content); break;
      case member_kind::erb_decoder: archive.erb_dec_bytes = std::move(content); break;
      case member_kind::df_decoder: archive.df_dec_bytes = std::move(content); break;
      case member_kind::config: break;
    }
  }
  return archive;
}

}  // namespace noisereducer
