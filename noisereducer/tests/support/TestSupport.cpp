#include "noisereducer/tests/support/TestSupport.h"

#include "noisereducer/src/runtime/error.h"

#include "platform/onnxrt/testing/ModelBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

namespace noisereducer::test {

std::string archive_path(const std::string& name) {
  return std::string(TIRLOW_BINARY_DIR) + "/noisereducer/models/" + name;
}

std::string example_config_text(const std::string& extra_df, const std::string& extra_noisemodel) {
  return "[df]\nsr = 48000\nfft_size = 960\nhop_size = 480\nnb_erb = 32\nnb_df = 96\nmin_nb_erb_freqs = 2\n"
         "norm_tau = 1\ndf_order = 5\ndf_lookahead = 2\n" +
         extra_df + "\n[noisemodel]\nconv_ch = 4\nconv_lookahead = 2\n" + extra_noisemodel +
         "\n[train]\nmodel = noisemodel3\n";
}

ModelArchive load(const std::string& name) {
  try {
    return load_model_archive(archive_path(name));
  } catch (const error& e) {
    ADD_FAILURE() << name << ": " << e.render();
    return {};
  }
}

log_capture::log_capture() {
  logging::set_logger([this](logging::level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  });
  logging::set_max_level(logging::level::trace);
}

log_capture::~log_capture() {
  logging::set_max_level(logging::level::off);
  logging::set_logger({});
}

std::vector<log_capture::record> log_capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool log_capture::has(logging::level level, const std::string& message) const {
  for (const record& r : records()) {
    if (r.level == level && r.message == message) return true;
  }
  return false;
}

bool log_capture::has_prefix(logging::level level, const std::string& prefix) const {
  for (const record& r : records()) {
    if (r.level == level && r.message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void log_capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::string tar_header(const std::string& name, std::uint64_t size, char type) {
  std::string header(512, '\0');
  name.copy(header.data(), std::min<std::size_t>(name.size(), 100));
  std::snprintf(header.data() + 100, 8, "%07o", 0644);
  std::snprintf(header.data() + 108, 8, "%07o", 0);
  std::snprintf(header.data() + 116, 8, "%07o", 0);
  std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(header.data() + 136, 12, "%011o", 0);
  header[156] = type;
  std::string("ustar\0" "00", 8).copy(header.data() + 257, 8);
  std::fill(header.begin() + 148, header.begin() + 156, ' ');
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  header[155] = ' ';
  return header;
}

std::string tar_of(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, content] : members) {
    out += tar_header(name, content.size());
    out += content;
    out.append((512 - content.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip_of(const std::string& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

temp_file::temp_file(const std::string& bytes) {
  std::string pattern = ::testing::TempDir() + "noisereducer-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = made;
  path_ = folder_ + "/archive.tar.gz";
  std::ofstream(path_, std::ios::binary) << bytes;
}

temp_file::~temp_file() {
  ::unlink(path_.c_str());
  ::rmdir(folder_.c_str());
}

std::vector<std::byte> bytes_of(const std::string& text) {
  const auto* data = reinterpret_cast<const std::byte*>(text.data());
  return {data, data + text.size()};
}

ModelArchive archive_with(const std::string& config_text, const std::string& encoder_text,
                          const std::string& erb_decoder_text, const std::string& df_decoder_text) {
  ModelArchive archive = load("identity.tar.gz");
  archive.config = ini_document::parse(config_text);
  if (!encoder_text.empty()) archive.enc_bytes = bytes_of(encoder_text);
  if (!erb_decoder_text.empty()) archive.erb_dec_bytes = bytes_of(erb_decoder_text);
  if (!df_decoder_text.empty()) archive.df_dec_bytes = bytes_of(df_decoder_text);
  return archive;
}

std::string constant_lsnr_encoder(float lsnr) {
  using platform::onnxrt::Tensor;
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    encoder (float[1, 1, S, 32] feat_erb, float[1, 2, S, 96] feat_spec)
        => (float[1, 4, S, 32] e0, float[1, 4, S, 16] e1, float[1, 4, S, 8] e2, float[1, 4, S, 8] e3,
            float[1, S, 32] emb, float[1, 4, S, 96] c0, float[1, S, 1] lsnr) {
      e0 = Conv(feat_erb, w0)
      e1 = Conv<strides = [1, 2]>(feat_erb, w0)
      e2 = Conv<strides = [1, 4]>(feat_erb, w0)
      e3 = Conv<strides = [1, 4]>(feat_erb, w0)
      flat = Squeeze(feat_erb, one)
      emb = MatMul(flat, wemb)
      c0 = Conv(feat_spec, wspec)
      level = MatMul(flat, wl)
      lsnr = Add(level, value)
    }
  )";
  return platform::onnxrt::test::modelFromText(
      text, {{"w0", Tensor(platform::onnxrt::DataType::float32, {4, 1, 1, 1})},
             {"one", Tensor::of<std::int64_t>({1}, {1})},
             {"wemb", Tensor(platform::onnxrt::DataType::float32, {32, 32})},
             {"wspec", Tensor(platform::onnxrt::DataType::float32, {4, 2, 1, 1})},
             {"wl", Tensor(platform::onnxrt::DataType::float32, {32, 1})},
             {"value", Tensor::of<float>({1}, {lsnr})}});
}

}  // namespace noisereducer::test
