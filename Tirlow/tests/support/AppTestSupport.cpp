/*
 * Runs a Qt test program without a display and gives its tests event-loop waits, scratch files and
 * small WAV recordings. main sets up the application, style and translations before the tests
 * start, so the waits have an application whose events they can process. runUntil and spin poll in
 * short slices, while processorShareWhileIdle blocks in a loop of its own, since polling would add
 * to the time it measures. A ScratchFolder owns its directory from construction to destruction.
 */
#include "Tirlow/tests/support/AppTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <sstream>

#include <ctime>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "Tirlow/AppServices/Translations.h"
#include "Tirlow/Shared/AppStyle.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Files/AppFolders.h"

namespace tirlow::testing {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the time limit, so one that already holds succeeds even with a
  // zero timeout.
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // processEvents returns at once when nothing is queued; without the sleep this would keep a
    // core busy.
    QThread::msleep(1);
  }
  return true;
}

void settleLayouts() {
  // A layout carried out can post its parent's; the deepest nesting here is
  // well under this many levels.
  for (int level = 0; level < 16; ++level) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void spin(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

double processorShareWhileIdle(std::chrono::milliseconds duration) {
  const auto processorSeconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
  };
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  QElapsedTimer timer;
  const double before = processorSeconds();
  timer.start();
  loop.exec();
  const double used = processorSeconds() - before;
  // 20 ms of processor time over 2 s gives 0.01. The 1 ms floor keeps a very short run from
  // dividing by almost zero.
  return used / std::max(1e-3, double(timer.nsecsElapsed()) / 1e9);
}

ScratchFolder::ScratchFolder() {
  path_ = platform::folders::temporary() / ("tirlow-shell-test-" + platform::randomUuidText());
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload reports a file system failure without throwing, which in a destructor
  // would end the program.
  std::filesystem::remove_all(path_, ignored);
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  // A file that can't be opened gives an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(readText(file));
  // A newline at the end adds no empty entry, but an empty line in the middle is kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void writeWav(const std::filesystem::path& file, double seconds, int sampleRate, double toneHz) {
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * sampleRate);
  const std::uint32_t dataBytes = frames * 2;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // Counts the bytes after this field: 4 for WAVE, 24 for the format chunk, 8 for the data header,
  // then the samples. 14 s at 16000 Hz gives 224000 frames, 448000 data bytes and 448036 here.
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(sampleRate);
  u32(sampleRate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  if (toneHz > 0) {
    std::vector<std::int16_t> samples(frames);
    const double step = 2 * std::numbers::pi * toneHz / sampleRate;
    for (std::uint32_t i = 0; i < frames; ++i)
      samples[i] = static_cast<std::int16_t>(std::lround(std::sin(step * i) * 32767 * 0.3));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
    return;
  }
  std::vector<char> zeros(dataBytes, 0);
  // A little noise so that the file's content is its own.
  for (std::size_t i = 0; i < zeros.size(); i += 97) zeros[i] = static_cast<char>(i * 31);
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

}  // namespace tirlow::testing

int main(int argc, char** argv) {
  // Qt picks its platform plugin when QApplication is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Every window in the app's own style, as the app draws it.
  tirlow::installAppStyle();
  // The counted texts in their English forms, as the application shows them.
  tirlow::installTranslations();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Work a test's objects left running must end before the statics it uses.
  platform::detachedThreads::waitBeforeExit(result, std::chrono::seconds(5));
  return result;
}
