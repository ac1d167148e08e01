// Helpers shared by the package's tests: capturing what goes to a file
// descriptor, and a fixture that captures the unified log and restores the
// package logger's configuration.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi::testing {

// Sends a file descriptor into a private temporary file until `finish`.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd), folder_(platform::PrivateTempFolder::create("dezerezizi-capture-")) {
    if (fd == STDOUT_FILENO) std::fflush(stdout);
    file_ = folder_.createFile("out-");
    saved_ = ::dup(fd);
    ::dup2(file_.fd(), fd);
  }
  ~FdCapture() { restore(); }

  std::string finish() {
    restore();
    std::ifstream in(file_.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    if (fd_ == STDOUT_FILENO) std::fflush(stdout);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_ = -1;
  platform::PrivateTempFolder folder_;
  platform::TemporaryFile file_;
};

// Every test starts with the package logger's initial configuration, a
// unified log that shows debug entries and private text, and a memory sink.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSinks_ = platform::log::sinks();
    savedSettings_ = platform::log::settings();
    sink_ = std::make_shared<platform::log::MemorySink>();
    platform::log::setSinks({sink_});
    platform::log::setSettings({platform::log::LogType::debug, true});
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
  }
  void TearDown() override {
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
    platform::log::setSinks(savedSinks_);
    platform::log::setSettings(savedSettings_);
  }

  std::vector<std::string> loggedMessages() const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) out.push_back(entry.message);
    return out;
  }

  std::shared_ptr<platform::log::MemorySink> sink_;

 private:
  std::vector<std::shared_ptr<platform::log::Sink>> savedSinks_;
  platform::log::Settings savedSettings_;
};

}  // namespace dezerezizi::testing
