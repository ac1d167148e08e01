// The offscreen application the shell's tests run in, a scratch folder per
// test, and a way to wait for GUI-thread tasks while the event loop runs.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "Tirlow/Shared/Task.h"

namespace tirlow::testing {

// Runs the event loop until `done` holds or `timeout` passes; false on timeout.
// The bound only keeps a broken test from hanging: under a full load the same
// work takes many times longer than on a quiet machine.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));

template <class T>
auto await(const Task<T>& task, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  EXPECT_TRUE(runUntil([&] { return task.isDone(); }, timeout)) << "the task did not end in time";
  return task.result();
}

// Carries out every layout still pending (each may ask its parent's again),
// so that widgets' positions can be compared.
void settleLayouts();

// Runs the event loop for `duration`.
void spin(std::chrono::milliseconds duration);

// Runs the event loop for `duration`, waiting for events as an application
// does, and gives the processor time the whole process took meanwhile as a
// share of one core (1 is one core kept busy).
double processorShareWhileIdle(std::chrono::milliseconds duration);

// The share of a core an idle window may take. Under the thread sanitizer
// every memory access is checked and the sanitizer's own thread counts in
// the process's time, so the same idle work measures several times larger.
#if defined(__SANITIZE_THREAD__)
inline constexpr double idleProcessorLimit = 0.30;
#else
inline constexpr double idleProcessorLimit = 0.05;
#endif

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);
std::vector<std::string> readLines(const std::filesystem::path& file);

// A WAV file (16-bit mono) of near silence, or with `toneHz` a sine tone at
// a third of full scale.
void writeWav(const std::filesystem::path& file, double seconds, int sampleRate = 16000, double toneHz = 0);

}  // namespace tirlow::testing
