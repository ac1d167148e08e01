// Inputs for the audio input benchmarks, made once per run by ffmpeg and
// lame in a private temporary folder: a few minutes of two modulated tones
// with a little noise, stereo at 44.1 kHz, in all six source formats, and a
// one-hour MP3.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Files/PrivateTemp.h"

extern char** environ;

namespace bench {

// Runs a tool (found on PATH) with its standard output thrown away; returns
// its wall-clock time in seconds. Throws when it fails.
inline double runTool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments[0] + " failed");
  return seconds;
}

class AudioBenchInputs {
 public:
  static constexpr int seconds = 180;

  static AudioBenchInputs& shared() {
    static AudioBenchInputs inputs;
    return inputs;
  }

  const std::filesystem::path& folder() const { return folder_.path(); }

  // "wav", "aiff", "caf", "flac", "m4a" or "mp3", made on first use.
  std::filesystem::path file(const std::string& format) {
    auto& path = files_[format];
    if (!path.empty()) return path;
    const auto wav = folder() / "talk.wav";
    if (!std::filesystem::exists(wav)) make(wav, seconds);
    path = folder() / ("talk." + format);
    if (format == "wav") return path;
    if (format == "mp3") {
      runTool({"lame", "--quiet", "-b", "128", wav.string(), path.string()});
    } else if (format == "m4a") {
      runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a", "aac", "-b:a", "128k",
               "-movie_timescale", "44100", path.string()});
    } else {
      runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.string(), "-c:a",
               format == "aiff" ? "pcm_s16be" : format == "flac" ? "flac" : "pcm_s16le", path.string()});
    }
    return path;
  }

  // One hour at 128 kbps: a minute encoded without tags, sixty times over.
  std::filesystem::path hourMp3() {
    const auto path = folder() / "hour.mp3";
    if (std::filesystem::exists(path)) return path;
    const auto minuteWav = folder() / "minute.wav";
    const auto minute = folder() / "minute.mp3";
    make(minuteWav, 60);
    runTool({"lame", "--quiet", "-t", "-b", "128", minuteWav.string(), minute.string()});
    std::ifstream in(minute, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 60; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  AudioBenchInputs() : folder_(platform::PrivateTempFolder::create("tirlow-bench-")) {}

  static void make(const std::filesystem::path& wav, int duration) {
    const std::string voice =
        "aevalsrc=0.3*sin(2*PI*(220+30*sin(t))*t)+0.03*(random(0)-0.5)|"
        "0.3*sin(2*PI*(330+20*sin(1.3*t))*t)+0.03*(random(1)-0.5):s=44100:d=" +
        std::to_string(duration);
    runTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", voice, "-c:a", "pcm_s16le", wav.string()});
  }

  platform::PrivateTempFolder folder_;
  std::map<std::string, std::filesystem::path> files_;
};

}  // namespace bench
