// prepare-probe --cache DIR --models DIR [--language CODE] [--without-pack] TRACK...
//
// Prepares the tracks with the engine's preparer and prints one JSON line per
// progress event ({"step", "fraction", "secondsLeft"}), then the analysis as
// JSON, or the error ({"error": case, ...payload}) with exit code 1. Each
// line is flushed at once, so that a caller can act on an event as it comes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace {

namespace fs = std::filesystem;
using platform::json::Value;

int usage() {
  std::cerr << "usage: prepare-probe --cache DIR --models DIR [--language CODE] [--without-pack] TRACK...\n";
  return 2;
}

void print(const Value& value) {
  std::cout << platform::json::dump(value) << std::endl;
}

Value errorJson(const std::exception_ptr& error) {
  Value out = Value::object();
  try {
    std::rethrow_exception(error);
  } catch (const tirlow::PrepareError& prepare) {
    using Kind = tirlow::PrepareError::Kind;
    switch (prepare.kind()) {
      case Kind::notEnoughSpace:
        out["error"] = "notEnoughSpace";
        out["needed"] = prepare.needed();
        out["free"] = prepare.free();
        break;
      case Kind::missingPack:
        out["error"] = "missingPack";
        out["language"] = prepare.language();
        break;
      case Kind::noSpeech: out["error"] = "noSpeech"; break;
      case Kind::cancelled: out["error"] = "cancelled"; break;
    }
  } catch (const std::exception& other) {
    out["error"] = "other";
    out["message"] = other.what();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> cache, models;
  std::optional<std::string> language;
  bool withoutPack = false;
  std::vector<fs::path> tracks;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--cache" || argument == "--models" || argument == "--language") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (argument == "--cache") cache = value;
      else if (argument == "--models") models = value;
      else language = value;
    } else if (argument == "--without-pack") {
      withoutPack = true;
    } else if (argument.starts_with("--")) {
      return usage();
    } else {
      tracks.emplace_back(argument);
    }
  }
  if (!cache || !models || tracks.empty()) return usage();

  // The free space of the cache's volume, asked at its nearest existing
  // folder; 0 when it cannot be asked.
  const fs::path cacheFolder = *cache;
  auto freeSpace = [cacheFolder]() -> std::int64_t {
    fs::path folder = cacheFolder;
    std::error_code error;
    while (!folder.empty() && !fs::exists(folder, error) && folder != folder.parent_path()) folder = folder.parent_path();
    return tirlow::DiskSpace::availableCapacity(folder).value_or(0);
  };

  tirlow::Preparer preparer(tracks, *cache, *models, freeSpace);
  auto stream = preparer.start(language, withoutPack);
  try {
    while (const auto event = stream.receive()) {
      Value line = Value::object();
      line["step"] = std::string(tirlow::rawValue(event->step));
      line["fraction"] = event->fraction;
      line["secondsLeft"] = event->secondsLeft ? Value(*event->secondsLeft) : Value(nullptr);
      print(line);
    }
  } catch (...) {
    print(errorJson(std::current_exception()));
    return 1;
  }
  print(platform::json::encode(preparer.analysis(), tirlow::Checkpoints::codingOptions()));
  return 0;
}
