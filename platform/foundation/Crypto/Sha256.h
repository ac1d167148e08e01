// SHA-256 over OpenSSL's EVP interface, fed incrementally.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view text);
  // Ends this digest; the object starts over afterwards.
  Digest finish();

  static Digest of(std::span<const std::uint8_t> bytes);
  static Digest of(std::string_view text);
  // 64 lower-case hexadecimal digits.
  static std::string hex(const Digest& digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Digest of a whole file, read in 1 MiB chunks; polls the token between
// chunks. Throws std::filesystem::filesystem_error when it cannot be read.
Sha256::Digest sha256OfFile(const std::filesystem::path& path, std::stop_token token = {});

}  // namespace platform
