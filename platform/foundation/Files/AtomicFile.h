// Writes that survive a crash or power loss at any instant: a new file is
// created exclusively, written, forced to the device, then renamed into place,
// and the folder that holds the new name is forced to the device too. Every
// failure throws `PlatformError` and leaves no file of ours behind.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform::files {

// The system calls a write is made of, in the order they happen.
enum class WriteStep { create, write, sync, close, rename, syncFolder, makeFolder };

// Creates `path` (which must not exist) with `bytes`, and forces it to the
// storage device before returning. On failure the file is removed.
void writeNewFileSynced(const std::filesystem::path& path, std::string_view bytes, int mode = 0600);

// Forces a folder's entries (names created, renamed or removed) to the device.
void syncFolder(const std::filesystem::path& folder);

// Puts `replacement` in place of `target` in one atomic step, whether or not
// `target` exists, then syncs the folder.
void replaceItem(const std::filesystem::path& target, const std::filesystem::path& replacement);

// Moves a file or folder to `to`, which must not exist (fails with the
// file-exists code otherwise), then syncs the destination folder.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder; its parent must exist.
void makeFolder(const std::filesystem::path& path, int mode = 0777);

// Replaces (or creates) `path` with `bytes` through a temporary file in the
// same folder.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, int mode = 0644);

// Test hook: called before every step of the calls above with the path the
// step works on. A non-zero return is taken as that step's errno; the hook
// may also end the process to act out a crash. An empty hook removes it.
using FaultHook = std::function<int(WriteStep, const std::filesystem::path&)>;
void setFaultHookForTesting(FaultHook hook);

}  // namespace platform::files
