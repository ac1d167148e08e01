// The model archive: a gzip-compressed tar holding the three graphs and
// the configuration. Read once, sequentially and entirely into memory.
#pragma once

#include "noisereducer/src/runtime/ini_document.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace noisereducer {

struct ModelArchive {
  ini_document config;                 // empty when the archive has no "config.ini"
  std::vector<std::byte> enc_bytes;      // "enc.onnx"; empty when absent
  std::vector<std::byte> erb_dec_bytes;  // "erb_dec.onnx"
  std::vector<std::byte> df_dec_bytes;   // "df_dec.onnx"
};

// Largest graph member and configuration accepted.
inline constexpr std::uint64_t max_graph_member_bytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t max_config_member_bytes = std::uint64_t{1} << 20;

// Throws noisereducer::error with one of the archive texts as its context.
ModelArchive load_model_archive(const std::string& path);

}  // namespace noisereducer
