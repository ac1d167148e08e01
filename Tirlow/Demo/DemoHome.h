// A demo home: a new private folder that stands in for a person's home in
// one `tirlow` run. Its XDG folders hold the application's data, settings and
// caches; the generated packs are installed in the models folder the way the
// pack store leaves them, so the speech engine and English count as
// installed; the conversation recordings lie in its Documents folder. The
// demo launcher and the tests make it here only, so they cannot drift.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tirlow::demo {

struct DemoHome {
  std::filesystem::path root;
  // The XDG variables of the run, each naming a folder inside root.
  std::vector<std::pair<std::string, std::filesystem::path>> environment;
  std::filesystem::path documents;
  // The recording to drop: both voices mixed in one file.
  std::filesystem::path recording;
  // The same conversation as one track per voice.
  std::vector<std::filesystem::path> tracks;
  // The conversation over two minutes, long enough to watch every step.
  std::filesystem::path longRecording;

  // Where the application looks for installed packs under this home.
  std::filesystem::path modelsFolder() const;

  // Lays out the home in `root`, which must be missing or empty (a folder
  // that holds anything is never written into). Copies every installed pack
  // of `modelsRoot` (a folder of packs with their install markers) and the
  // recordings of `fixture` (conversation.flac, conversation-long.flac,
  // deep.wav, bright.wav).
  // Throws platform::PlatformError: writeFileExists for a used root,
  // readNoSuchFile naming a missing fixture file or a models root without
  // packs, else the failing file operation's error.
  static DemoHome make(const std::filesystem::path& root, const std::filesystem::path& modelsRoot,
                       const std::filesystem::path& fixture);

  // An earlier demo home in `root`, to run again as it was left. Throws
  // platform::PlatformError readNoSuchFile naming the first missing folder
  // when `root` is not one.
  static DemoHome reopen(const std::filesystem::path& root);

  // Sets the XDG variables in this process's environment.
  void apply() const;

  // What the launcher prints before it starts the application: where the
  // home and the recordings are, and the command (the README's, run from
  // the checkout) that starts this home again.
  std::string introduction() const;
};

}  // namespace tirlow::demo
