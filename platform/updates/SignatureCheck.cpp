/*
 * Maps the file and checks its Ed25519 signature in one OpenSSL call, giving false for undecodable
 * text, a file that can't be opened or a failed OpenSSL step.
 */
#include "platform/updates/SignatureCheck.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/foundation/Files/MappedFile.h"
#include "platform/foundation/Json/Base64.h"

namespace platform::updates {

bool hasValidSignature(const std::filesystem::path& file, std::string_view publicKey, std::string_view signature) {
  const auto key = base64Decode(publicKey);
  const auto signed_ = base64Decode(signature);
  if (!key || key->size() != 32 || !signed_ || signed_->size() != 64) return false;
  std::shared_ptr<const MappedFile> mapped;
  try {
    mapped = MappedFile::open(file);
  } catch (...) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !context) return false;
  // The digest stays null because Ed25519 hashes the message itself and takes no separate digest.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  const auto bytes = mapped->bytes();
  static const unsigned char empty = 0;
  // An empty file is verified as zero bytes, with `data` pointing at a real byte so it is not
  // null.
  const auto* data = bytes.empty() ? &empty : reinterpret_cast<const unsigned char*>(bytes.data());
  return EVP_DigestVerify(context.get(), signed_->data(), signed_->size(), data, bytes.size()) == 1;
}

}  // namespace platform::updates
