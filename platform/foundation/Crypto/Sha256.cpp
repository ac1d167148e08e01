#include "platform/foundation/Crypto/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace platform {

struct Sha256::Context {
  EVP_MD_CTX* context = nullptr;
  Context() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view text) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->context, digest.data(), &length);
  EVP_DigestInit_ex(context_->context, EVP_sha256(), nullptr);
  return digest;
}

Sha256::Digest Sha256::of(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

Sha256::Digest Sha256::of(std::string_view text) {
  Sha256 sha;
  sha.update(text);
  return sha.finish();
}

std::string Sha256::hex(const Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (auto byte : digest) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

Sha256::Digest sha256OfFile(const std::filesystem::path& path, std::stop_token token) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw std::filesystem::filesystem_error("cannot open", path, std::error_code(errno, std::generic_category()));
  }
  Sha256 sha;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    throwIfCancelled(token);
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throw std::filesystem::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
    }
    if (count == 0) break;
    sha.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
  }
  return sha.finish();
}

}  // namespace platform
