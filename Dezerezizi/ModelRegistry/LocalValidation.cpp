#include "Dezerezizi/ModelRegistry/LocalValidation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/HubLoggers.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"

namespace fs = std::filesystem;

namespace dezerezizi {

std::string hexString(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

namespace ModelHub {

namespace {

constexpr std::size_t readChunk = 1 << 20;
constexpr std::string_view weightPrefix = "@model_path/";

[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

bool isWhitespaceByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

DomainError fileError(long code, const fs::path& path, std::string description) {
  return DomainError(std::string(errorDomain::cocoa), code, std::move(description), path.string());
}

}  // namespace

struct HashState::Context {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(context); }
};

HashState::HashState(Algorithm algorithm) : context_(std::make_unique<Context>()) {
  const EVP_MD* md = algorithm == Algorithm::sha1 ? EVP_sha1() : EVP_sha256();
  if (context_->context == nullptr || EVP_DigestInit_ex(context_->context, md, nullptr) != 1) {
    throw std::runtime_error("The digest is not available.");
  }
}
HashState::~HashState() = default;
HashState::HashState(HashState&&) noexcept = default;
HashState& HashState::operator=(HashState&&) noexcept = default;

void HashState::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

void HashState::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string HashState::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->context, digest, &length);
  return hexString(std::span<const std::uint8_t>(digest, length));
}

std::string fileDigestHex(const fs::path& file, HashState& state) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot open", file, errno);
  FdCloser closer{fd};
  std::vector<std::uint8_t> buffer(readChunk);
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read", file, errno);
    }
    if (count == 0) break;
    state.update(std::span(buffer.data(), static_cast<std::size_t>(count)));
  }
  return state.finishHex();
}

std::optional<FileAttributes> fileAttributesIfPresent(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return std::nullopt;
    throw fs::filesystem_error("cannot read attributes", path, error);
  }
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  FileAttributes attributes;
  attributes.type = status.type();
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) attributes.size = static_cast<std::uint64_t>(info.st_size);
  return attributes;
}

std::optional<std::uint64_t> localFileSize(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool itemExists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> readWholeFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

bool isFileNotFoundError(const std::exception_ptr& error) {
  std::set<const void*> visited;
  for (auto current = error; current;) {
    const ErrorObject object = errorObject(current);
    if (!visited.insert(object.identity).second) return false;
    if (object.domain == errorDomain::cocoa &&
        (object.code == cocoaErrorCode::fileNoSuchFile || object.code == cocoaErrorCode::fileReadNoSuchFile)) {
      return true;
    }
    if (object.domain == errorDomain::posix && object.code == ENOENT) return true;
    current = object.underlying;
  }
  return false;
}

bool localFileMatchesRemote(std::int64_t expectedSize, const std::optional<RemoteFile::ContentID>& contentID,
                            const fs::path& file) {
  if (!contentID) return false;
  const auto attributes = fileAttributesIfPresent(file);
  if (!attributes) return false;
  if (attributes->type != fs::file_type::regular || !attributes->size) return false;
  const std::uint64_t size = *attributes->size;
  if (expectedSize >= 0 && static_cast<std::uint64_t>(expectedSize) != size) return false;

  const std::string identifier = hubtext::asciiLowercased(contentID->value);
  const bool isBlob = contentID->kind == RemoteFile::ContentID::Kind::gitBlobSHA1;
  if (identifier.size() != (isBlob ? 40u : 64u)) return false;
  if (!std::all_of(identifier.begin(), identifier.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  try {
    HashState state(isBlob ? HashState::Algorithm::sha1 : HashState::Algorithm::sha256);
    if (isBlob) {
      state.update("blob " + hubtext::decimal(static_cast<long long>(size)));
      state.update(std::string_view("\0", 1));
    }
    return fileDigestHex(file, state) == identifier;
  } catch (...) {
    if (isFileNotFoundError(std::current_exception())) return false;
    throw;
  }
}

std::optional<std::string> missingCompiledModelPart(const fs::path& folder) {
  if (const auto program = readWholeFile(folder / "model.mil")) {
    const std::string& text = *program;
    std::size_t end = text.size();
    while (end > 0 && isWhitespaceByte(text[end - 1])) --end;
    if (end == 0 || text[end - 1] != '}') return std::string("model.mil");

    std::set<std::string> references;
    for (std::size_t at = text.find(weightPrefix); at != std::string::npos;) {
      const std::size_t start = at + weightPrefix.size();
      const std::size_t quote = text.find('"', start);
      if (quote == std::string::npos) break;
      const std::string reference = text.substr(start, quote - start);
      if (!reference.empty() && hubtext::isValidUtf8(reference)) references.insert(reference);
      at = text.find(weightPrefix, quote);
    }
    for (const auto& reference : references) {
      // The program is downloaded text: a reference that leaves the model
      // folder names nothing the model holds.
      const auto file = safeJoin(folder, reference);
      const auto size = file ? localFileSize(*file) : std::nullopt;
      if (!size || *size < 1) return reference;
    }
    return std::nullopt;
  }

  if (const auto size = localFileSize(folder / "model.espresso.net"); size && *size >= 1) return std::nullopt;

  std::vector<fs::path> children;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto& child = it->path();
    if (child.filename() == "analytics") continue;
    if (itemExists(child / "coremldata.bin")) children.push_back(child);
  }
  std::sort(children.begin(), children.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  if (children.empty()) return std::string("model.mil");
  for (const auto& child : children) {
    if (auto part = missingCompiledModelPart(child)) return child.filename().string() + "/" + *part;
  }
  return std::nullopt;
}

void validateCompiledModel(const fs::path& folder, std::string_view modelName) {
  const std::string name(modelName);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    throw fileError(cocoaErrorCode::fileNoSuchFile, folder, "Model file not found: " + name);
  }
  if (!S_ISDIR(info.st_mode)) {
    throw fileError(cocoaErrorCode::fileReadCorruptFile, folder, "Model path is not a directory: " + name);
  }
  if (!itemExists(folder / "coremldata.bin")) {
    downloadLogger().error("Missing coremldata.bin in " + name);
    throw fileError(cocoaErrorCode::fileReadCorruptFile, folder / "coremldata.bin",
                    "Missing coremldata.bin in model: " + name);
  }
  if (auto part = missingCompiledModelPart(folder)) {
    downloadLogger().error("Missing " + *part + " in " + name);
    throw fileError(cocoaErrorCode::fileReadCorruptFile, folder / *part, "Missing " + *part + " in model: " + name);
  }
}

bool isModelMissingOrIncomplete(std::string_view name, const fs::path& repositoryFolder) {
  const fs::path item = repositoryFolder / std::string(name);
  if (!hubtext::endsWith(name, ".mlmodelc")) return !itemExists(item);
  try {
    validateCompiledModel(item, name);
  } catch (const DomainError&) {
    return true;
  }
  std::error_code error;
  for (fs::recursive_directory_iterator it(item, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".partial") return true;
  }
  return false;
}

bool isRequiredFileMissing(std::string_view name, const fs::path& folder) {
  return !itemExists(folder / std::string(name));
}

}  // namespace ModelHub
}  // namespace dezerezizi
