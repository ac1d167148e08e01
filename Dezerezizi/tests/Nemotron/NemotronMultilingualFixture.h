// Multilingual model folders assembled per test from the generated packs,
// a local hub, and the log captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi::testing {

// The pack most assets are copied from. Tests work on copies, so damaging or editing a model
// folder does not touch the generated packs.
inline std::filesystem::path multilingualScripted() {
  return nemotronModels() / "multilingual" / "scripted" / "1120ms";
}
inline std::filesystem::path multilingualSet(const std::string& name) {
  return nemotronModels() / "multilingual" / "sets" / name;
}
inline std::filesystem::path multilingualHub() { return nemotronModels() / "multilingual" / "hub"; }

// Where each asset of a test folder comes from.
inline std::filesystem::path assetSource(const std::string& asset) {
  // Built on the first call and kept for the whole process. Two names, the k4 joint and the
  // stateful encoder, exist only in tests; on disk their sources bear the ordinary file names.
  static const std::map<std::string, std::filesystem::path> sources{
      {"encoder.mlmodelc", multilingualScripted() / "encoder.mlmodelc"},
      {"encoder_v2.mlmodelc", multilingualSet("all") / "encoder_v2.mlmodelc"},
      {"decoder.mlmodelc", multilingualScripted() / "decoder.mlmodelc"},
      {"joint.mlmodelc", multilingualScripted() / "joint.mlmodelc"},
      {"decoder_joint.mlmodelc", multilingualSet("b1") / "decoder_joint.mlmodelc"},
      {"decoder_joint_argmax.mlmodelc", multilingualSet("b2") / "decoder_joint_argmax.mlmodelc"},
      {"decoder_joint_noencproj.mlmodelc", multilingualSet("b3") / "decoder_joint_noencproj.mlmodelc"},
      {"joint_noencproj_batched.mlmodelc", multilingualSet("b3") / "joint_noencproj_batched.mlmodelc"},
      {"joint_noencproj_batched_k4.mlmodelc", multilingualSet("batched-k4") / "joint_noencproj_batched.mlmodelc"},
      {"stateful_encoder.mlmodelc", multilingualSet("stateful") / "encoder.mlmodelc"},
      {"metadata.json", multilingualScripted() / "metadata.json"},
      {"tokenizer.json", multilingualScripted() / "tokenizer.json"},
  };
  // A name not in the table is not checked here. A misspelt one becomes a path that does not
  // exist, and the copy in folder() then throws.
  if (const auto it = sources.find(asset); it != sources.end()) return it->second;
  // "<name>.mlpackage": the packaged networks.
  return multilingualSet("packages") / asset;
}

// The file name an asset takes in a folder ("joint_noencproj_batched_k4" is
// stored as "joint_noencproj_batched").
inline std::string assetTarget(const std::string& asset) {
  // Because of these two renames an asset can take the place of another: stateful_encoder lands on
  // encoder.mlmodelc.
  if (asset == "joint_noencproj_batched_k4.mlmodelc") return "joint_noencproj_batched.mlmodelc";
  if (asset == "stateful_encoder.mlmodelc") return "encoder.mlmodelc";
  return asset;
}

// Base for the loading tests: it builds model folders in the test's temporary directory and
// searches the captured log.
class NemotronMultilingualLoading : public HubFixture {
 protected:
  void TearDown() override {
    // The version override outlives a single test object, so it is taken back here. Otherwise a
    // later test in the process would still see the older system.
    platform::setOperatingSystemVersionForTesting(std::nullopt);
    HubFixture::TearDown();
  }

  // A folder holding the named assets.
  std::filesystem::path folder(std::initializer_list<std::string> assets, const std::string& name = "model") {
    // Calling this again with the same name adds to the folder. Only an asset with the same target
    // name is replaced.
    const std::filesystem::path target = temp_.path() / name;
    std::filesystem::create_directories(target);
    for (const auto& asset : assets) {
      const auto to = target / assetTarget(asset);
      // The copy does not overwrite, so an earlier asset at this place would make it throw.
      // Removing it first also keeps files of two networks from mixing.
      std::filesystem::remove_all(to);
      std::filesystem::copy(assetSource(asset), to, std::filesystem::copy_options::recursive);
    }
    return target;
  }
  // The usual variant: metadata, tokenizer, encoder and more.
  std::filesystem::path variant(std::initializer_list<std::string> networks, const std::string& name = "model") {
    // The common assets go in first, so a network named by the caller can replace the ordinary
    // encoder.
    folder({"metadata.json", "tokenizer.json", "encoder.mlmodelc"}, name);
    return folder(networks, name);
  }

  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A compiled folder whose graph is not a graph.
  static void damage(const std::filesystem::path& compiled) {
    // Only the graph is overwritten. The other files stay, so the folder still looks complete, is
    // picked, and fails when it is loaded.
    writeText(compiled / "weights" / "main.onnx", "not a graph");
  }
  // The metadata with one key changed.
  static void setMetadata(const std::filesystem::path& directory, const std::string& key, const std::string& json) {
    // The new value is parsed as JSON: 2240 becomes a number, and a string would need quotes of
    // its own.
    std::string text = platform::files::readWholeFile(directory / "metadata.json");
    auto document = platform::json::parse(text);
    document[key] = platform::json::parse(json);
    writeText(directory / "metadata.json", document.dump());
  }

  std::vector<std::string> infos() const { return messagesAt(platform::log::LogType::info); }
  std::vector<std::string> errorsAndWarnings() const { return messagesAt(platform::log::LogType::error); }
  // Counts messages equal to the whole text, not messages that contain it.
  std::size_t count(const std::string& message) const {
    std::size_t n = 0;
    for (const auto& text : loggedMessages()) n += text == message ? 1 : 0;
    return n;
  }
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& text : loggedMessages()) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  bool loggedEnding(const std::string& suffix) const {
    for (const auto& text : loggedMessages()) {
      if (text.ends_with(suffix)) return true;
    }
    return false;
  }
};

}  // namespace dezerezizi::testing
