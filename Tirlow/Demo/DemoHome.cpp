/*
 * Builds or reopens a self-contained home folder and points the process at it through XDG
 * variables. make checks its inputs, creates the folders, copies packs and recordings, and writes
 * the Documents setting; reopen derives the same paths from the root and checks the folders. Both
 * get their variables from environmentOf, so a home that is run again uses the same places. apply
 * must run before the application is started, which then inherits the variables.
 */
#include "Tirlow/Demo/DemoHome.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "platform/foundation/Errors/PlatformError.h"

namespace tirlow::demo {

namespace fs = std::filesystem;

namespace {

using platform::FileOperation;
using platform::PlatformError;

void check(const std::error_code& error, FileOperation operation, const fs::path& path) {
  if (error) throw PlatformError::fromErrorCode(error, operation, path);
}

void makeFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  check(error, FileOperation::write, folder);
}

// With copy_options::none an existing target is an error, so nothing is overwritten. A source that
// does not exist is reported as a read error on `from`, other failures as a write error on `to`.
void copyFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::none, error);
  if (!error) return;
  std::error_code ignored;
  if (!fs::exists(from, ignored)) throw PlatformError::fromErrorCode(error, FileOperation::read, from);
  throw PlatformError::fromErrorCode(error, FileOperation::write, to);
}

// A pack as the store leaves it: its files first, the install marker last.
void copyPack(const fs::path& from, const fs::path& to) {
  makeFolder(to);
  std::error_code error;
  fs::recursive_directory_iterator entries(from, error), end;
  check(error, FileOperation::read, from);
  // A directory is visited before its contents, so the target folder exists by the time its files
  // are copied.
  for (; entries != end; entries.increment(error)) {
    check(error, FileOperation::read, from);
    const auto relative = entries->path().lexically_relative(from);
    // Matches at the top of the pack only; a file of that name deeper down is copied like the
    // rest. A copy that stops midway therefore leaves no marker in the target.
    if (relative == fs::path(std::string(installMarkerName))) continue;
    if (entries->is_directory())
      makeFolder(to / relative);
    else
      copyFile(entries->path(), to / relative);
  }
  // A failed increment turns the iterator into the end, so the loop stops as if it were done; this
  // check tells the two apart.
  check(error, FileOperation::read, from);
  copyFile(from / std::string(installMarkerName), to / std::string(installMarkerName));
}

// Qt and the desktop's file choosers read the Documents folder from here.
void writeUserDirs(const fs::path& config, const fs::path& documents) {
  const auto text = documents.string();
  if (text.find_first_of("\"$\\\n") != std::string::npos) return;  // not expressible in the file
  const auto file = config / "user-dirs.dirs";
  std::ofstream out(file, std::ios::binary);
  out << "XDG_DOCUMENTS_DIR=\"" << text << "\"\n";
  // Closing flushes the text, so the test below covers a failed open, write or flush. The stream
  // gives no error number of its own, hence EIO.
  out.close();
  if (!out) throw PlatformError::fromErrno(EIO, FileOperation::write, file);
}

std::vector<std::pair<std::string, fs::path>> environmentOf(const fs::path& root) {
  return {{"XDG_DATA_HOME", root / "data"},
          {"XDG_CONFIG_HOME", root / "config"},
          {"XDG_CACHE_HOME", root / "cache"},
          {"XDG_STATE_HOME", root / "state"}};
}

}  // namespace

// Reads the data folder from `environment`, which must be filled first; without XDG_DATA_HOME
// there the result is an empty path.
fs::path DemoHome::modelsFolder() const {
  for (const auto& [name, folder] : environment)
    if (name == "XDG_DATA_HOME") return folder / "Tirlow" / "Models";
  return {};
}

DemoHome DemoHome::make(const fs::path& root, const fs::path& modelsRoot, const fs::path& fixture) {
  std::error_code error;
  // All the input checks come before the first makeFolder, so a refused call creates no folders
  // here. A root that exists but cannot be listed counts as used, since is_empty then returns
  // false.
  if (fs::exists(root, error) && !fs::is_empty(root, error))
    throw PlatformError(platform::ErrorDomain::file, platform::fileError::writeFileExists, root);
  const auto packs = Layout{modelsRoot}.installedIDs();
  if (packs.empty()) throw PlatformError(platform::ErrorDomain::file, platform::fileError::readNoSuchFile, modelsRoot);
  for (const char* name : {"conversation.flac", "conversation-long.flac", "deep.wav", "bright.wav"})
    if (!fs::is_regular_file(fixture / name, error))
      throw PlatformError(platform::ErrorDomain::file, platform::fileError::readNoSuchFile, fixture / name);

  DemoHome home;
  // Absolute, because the launcher changes into Documents before it starts the application; a
  // relative root would then lead elsewhere.
  home.root = fs::absolute(root).lexically_normal();
  makeFolder(home.root);
  // Only its owner may look inside, as in a home folder.
  ::chmod(home.root.c_str(), 0700);
  home.environment = environmentOf(home.root);
  for (const auto& entry : home.environment) makeFolder(entry.second);

  const auto models = home.modelsFolder();
  makeFolder(models);
  for (const auto& id : packs) copyPack(modelsRoot / id, models / id);

  home.documents = home.root / "Documents";
  const auto twoTracks = home.documents / "Two tracks";
  makeFolder(twoTracks);
  home.recording = home.documents / "conversation.flac";
  // The order matters: the copies below go by index, deep first and bright second.
  home.tracks = {twoTracks / "deep.wav", twoTracks / "bright.wav"};
  home.longRecording = home.documents / "conversation (long).flac";
  copyFile(fixture / "conversation.flac", home.recording);
  copyFile(fixture / "conversation-long.flac", home.longRecording);
  copyFile(fixture / "deep.wav", home.tracks[0]);
  copyFile(fixture / "bright.wav", home.tracks[1]);
  writeUserDirs(home.root / "config", home.documents);
  return home;
}

// Writes nothing and checks folders only: the four XDG folders, then Documents. The recordings'
// paths are filled in without a look at the files, so their names must match those make uses.
DemoHome DemoHome::reopen(const fs::path& root) {
  DemoHome home;
  home.root = fs::absolute(root).lexically_normal();
  home.environment = environmentOf(home.root);
  home.documents = home.root / "Documents";
  std::error_code error;
  for (const auto& [name, folder] : home.environment)
    if (!fs::is_directory(folder, error))
      throw PlatformError(platform::ErrorDomain::file, platform::fileError::readNoSuchFile, folder);
  if (!fs::is_directory(home.documents, error))
    throw PlatformError(platform::ErrorDomain::file, platform::fileError::readNoSuchFile, home.documents);
  home.recording = home.documents / "conversation.flac";
  home.longRecording = home.documents / "conversation (long).flac";
  home.tracks = {home.documents / "Two tracks" / "deep.wav", home.documents / "Two tracks" / "bright.wav"};
  return home;
}

namespace {

// A path as a shell reads it back: as it is when it holds only characters
// no shell treats specially, else in single quotes.
std::string shellWord(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("/._-+,:@%").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so each one closes the quotes, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'. Empty text becomes ''.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Only the root in the command line is quoted for a shell; the other paths are printed as they
// are, for reading.
std::string DemoHome::introduction() const {
  std::string text;
  text += "Demo home (this run's data, settings and caches): " + root.string() + "\n";
  text += "  Run it again later, from the checkout: scripts/run --demo " + shellWord(root.string()) + "\n";
  text += "Demo recording: " + recording.string() + "\n";
  text += "  Drop it on the New project window, or pick it with \u201cChoose files\u2026\u201d.\n";
  text += "  Over two minutes of it, to watch the five steps: " + longRecording.string() + "\n";
  if (!tracks.empty()) text += "  The same conversation as one track per voice: " + tracks.front().parent_path().string() + "\n";
  return text;
}

// The last argument, 1, replaces values inherited from the person's session. HOME is left as it
// was.
void DemoHome::apply() const {
  for (const auto& [name, folder] : environment) ::setenv(name.c_str(), folder.c_str(), 1);
}

}  // namespace tirlow::demo
