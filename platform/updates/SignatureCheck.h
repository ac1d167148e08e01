// The Ed25519 check of a downloaded archive against the maker's public key.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::updates {

// True only when `publicKey` (Base64 of the 32-byte key) and `signature`
// (Base64 of the 64-byte signature) decode and the signature holds over the
// whole file.
bool hasValidSignature(const std::filesystem::path& file, std::string_view publicKey, std::string_view signature);

}  // namespace platform::updates
