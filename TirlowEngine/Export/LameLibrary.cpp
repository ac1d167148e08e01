#include "TirlowEngine/Export/LameLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "TirlowEngine/Export/ExportError.h"

#ifndef TIRLOW_LAME_LIBRARY_PATH
#define TIRLOW_LAME_LIBRARY_PATH ""
#endif

namespace tirlow {

namespace {

std::mutex& cacheLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::shared_ptr<const LameLibrary>>& cache() {
  static auto* libraries = new std::map<std::string, std::shared_ptr<const LameLibrary>>();
  return *libraries;
}

template <class Function>
bool bind(void* handle, const char* symbol, Function& into) {
  void* address = ::dlsym(handle, symbol);
  if (!address) return false;
  into = reinterpret_cast<Function>(address);
  return true;
}

std::shared_ptr<const LameLibrary> bound(void* handle) {
  auto library = std::make_shared<LameLibrary>();
  const bool complete =
      bind(handle, "lame_init", library->lameInit) && bind(handle, "lame_close", library->close) &&
      bind(handle, "lame_set_num_channels", library->setNumChannels) &&
      bind(handle, "lame_set_in_samplerate", library->setInSampleRate) &&
      bind(handle, "lame_set_out_samplerate", library->setOutSampleRate) &&
      bind(handle, "lame_set_brate", library->setBitRate) && bind(handle, "lame_set_VBR", library->setVBR) &&
      bind(handle, "lame_set_mode", library->setMode) && bind(handle, "lame_set_quality", library->setQuality) &&
      bind(handle, "lame_set_bWriteVbrTag", library->setWriteVbrTag) &&
      bind(handle, "lame_set_write_id3tag_automatic", library->setWriteID3TagAutomatic) &&
      bind(handle, "lame_init_params", library->initParams) &&
      bind(handle, "lame_encode_buffer_ieee_float", library->encodeFloat) &&
      bind(handle, "lame_encode_flush", library->flush) &&
      bind(handle, "lame_get_lametag_frame", library->lameTagFrame);
  if (!complete) return nullptr;
  library->handle = handle;
  return library;
}

}  // namespace

std::shared_ptr<const LameLibrary> LameLibrary::load(const std::filesystem::path& path) {
  std::lock_guard lock(cacheLock());
  const std::string key = path.string();
  if (const auto found = cache().find(key); found != cache().end()) return found->second;
  void* handle = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw ExportError::formatUnavailable(ExportFormat::mp3);
  auto library = bound(handle);
  if (!library) {
    ::dlclose(handle);
    throw ExportError::formatUnavailable(ExportFormat::mp3);
  }
  cache().emplace(key, library);
  return library;
}

std::optional<std::filesystem::path> LameLibrary::defaultPath() {
  const char* candidates[] = {
      TIRLOW_LAME_LIBRARY_PATH,
      "/usr/lib/x86_64-linux-gnu/libmp3lame.so.0",
      "/usr/lib/aarch64-linux-gnu/libmp3lame.so.0",
      "/usr/lib/i386-linux-gnu/libmp3lame.so.0",
      "/usr/lib/libmp3lame.so.0",
  };
  for (const char* candidate : candidates) {
    std::error_code error;
    if (*candidate && std::filesystem::is_regular_file(candidate, error)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> LameLibrary::cachedPaths() {
  std::lock_guard lock(cacheLock());
  std::vector<std::filesystem::path> paths;
  for (const auto& [path, library] : cache()) paths.emplace_back(path);
  return paths;
}

std::vector<ExportFormat> availableExportFormats(const std::optional<std::filesystem::path>& lamePath) {
  std::vector<ExportFormat> formats = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
  if (!lamePath) return formats;
  try {
    (void)LameLibrary::load(*lamePath);
    formats.push_back(ExportFormat::mp3);
  } catch (const ExportError&) {
  }
  return formats;
}

}  // namespace tirlow
