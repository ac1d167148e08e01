// The PocketTts repository on the local hub, from the generated hub tree,
// and caches copied from it into a private models root.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {

inline const std::string pocketRepo = "Zoviva/pocket-tts-coreml";

class PocketTtsHub : public HubFixture {
 protected:
  static std::filesystem::path hubTree() { return pockettts_test::models() / "scripted" / "hub"; }
  static std::string sub(PocketTtsLanguage language) { return std::string(packSubdirectory(language)); }

  // What the store and downloader are given: root / "Models" is root_.
  std::filesystem::path directory() const { return temp_.path(); }
  std::filesystem::path repository() const { return root_ / "pocket-tts"; }
  std::filesystem::path pack(PocketTtsLanguage language) const { return repository() / sub(language); }

  // One language's pack on the hub (paths relative to the pack named in
  // `skip` left off), with or without the repository's top-level files.
  void publishLanguage(PocketTtsLanguage language, const std::vector<std::string>& skip = {}, bool topLevel = true) {
    publishFolder(pocketRepo, "main", hubTree() / sub(language), skip, sub(language));
    if (topLevel) publishTopLevel();
  }
  void publishTopLevel() {
    publishFolder(pocketRepo, "main", hubTree() / "mimi_encoderv2.mlmodelc", {}, "mimi_encoderv2.mlmodelc");
    hub_.addFile(pocketRepo, "main", "encoder_recover_pinv.bin",
                 platform::files::readWholeFile(hubTree() / "encoder_recover_pinv.bin"));
  }
  void publishAll() {
    for (const auto language : allPocketTtsLanguages) publishLanguage(language, {}, false);
    publishTopLevel();
  }

  // The published pack copied into the cache, names relative to the pack
  // in `remove` taken out again; top-level files copied when asked.
  void cacheLanguage(PocketTtsLanguage language, const std::vector<std::string>& remove = {}, bool topLevel = false) {
    copyFolder(hubTree() / sub(language), pack(language));
    for (const auto& name : remove) std::filesystem::remove_all(pack(language) / name);
    if (topLevel) {
      copyFolder(hubTree() / "mimi_encoderv2.mlmodelc", repository() / "mimi_encoderv2.mlmodelc");
      std::filesystem::copy_file(hubTree() / "encoder_recover_pinv.bin", repository() / "encoder_recover_pinv.bin");
    }
  }

  static std::string fileURL(const std::string& path) { return LocalModelHub::filePath(pocketRepo, "main", path); }

  std::vector<std::string> messagesIn(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == category) out.push_back(entry.message);
    }
    return out;
  }
  // Whether `message` was logged under that subsystem and category.
  bool loggedBy(const std::string& subsystem, const std::string& category, const std::string& message) const {
    for (const auto& entry : sink_->entries()) {
      if (entry.subsystem == subsystem && entry.category == category && entry.message == message) return true;
    }
    return false;
  }
  std::vector<std::string> warnings() const { return messagesAt(platform::log::LogType::error); }
};

}  // namespace dezerezizi::testing
