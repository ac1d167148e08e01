// Helpers shared by the noise reducer's tests: where the generated
// archives are, log capture, archives assembled in memory, and tar bytes
// built by hand for the reader's edge cases.
#pragma once

#include "noisereducer/src/runtime/denoise_state.h"
#include "noisereducer/src/runtime/logging.h"
#include "noisereducer/src/runtime/model_archive.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace noisereducer::test {

// A generated archive by its name under the build's models folder, e.g.
// "identity.tar.gz" or "broken/truncated.tar.gz".
std::string archive_path(const std::string& name);

// The example configuration (48 kHz, hop 480, fft 960, 32 bands, 96 deep
// filter bins, order 5, look-ahead 2) with conv_ch 4, as INI text.
std::string example_config_text(const std::string& extra_df = "", const std::string& extra_noisemodel = "");

// Reads a generated archive; fails the test on an error.
ModelArchive load(const std::string& name);

// Records of the logging facade while it lives; raises the level to trace.
class log_capture {
 public:
  struct record {
    logging::level level;
    std::string target;
    std::string message;
  };
  log_capture();
  ~log_capture();
  std::vector<record> records() const;
  // Whether some record at `level` has exactly `message`.
  bool has(logging::level level, const std::string& message) const;
  // Whether some record at `level` starts with `prefix`.
  bool has_prefix(logging::level level, const std::string& prefix) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<record> records_;
};

// tar bytes of plain ustar members (name, content), ended by two zero blocks.
std::string tar_of(const std::vector<std::pair<std::string, std::string>>& members);
// One ustar header block.
std::string tar_header(const std::string& name, std::uint64_t size, char type = '0');
// gzip (RFC 1952) of the bytes.
std::string gzip_of(const std::string& bytes);
// Writes bytes to a fresh file in a private temporary folder; returns its path.
class temp_file {
 public:
  explicit temp_file(const std::string& bytes);
  ~temp_file();
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

// An identity-like archive in memory: the generated identity archive's
// graphs, or replacements in ONNX text syntax, and a configuration text.
ModelArchive archive_with(const std::string& config_text, const std::string& encoder_text = "",
                          const std::string& erb_decoder_text = "", const std::string& df_decoder_text = "");

// An encoder in ONNX text syntax for the example configuration (conv_ch 4)
// whose outputs are zeros and whose lsnr is `lsnr` (a float literal such
// as "-15.01" or "nan" spelt as a value the text syntax reads).
std::string constant_lsnr_encoder(float lsnr);

std::vector<std::byte> bytes_of(const std::string& text);

}  // namespace noisereducer::test
