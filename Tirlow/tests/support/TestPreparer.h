// A preparer the test feeds by hand: each start or rerun opens a new stream
// that the test sends events to and ends, with or without an error.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "TirlowEngine/Preparing/RecordingPreparer.h"

namespace tirlow::testing {

class TestPreparer final : public RecordingPreparer {
 public:
  PrepareStream start(std::optional<std::string> language, bool withoutPack) override {
    return open(std::move(language), withoutPack, false);
  }
  PrepareStream restartFromAligning(std::optional<std::string> language, bool withoutPack) override {
    return open(std::move(language), withoutPack, true);
  }
  void cancel() override { ++cancels; }
  std::future<void> discard() override {
    ++discards;
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  std::optional<std::string> language() const override {
    std::lock_guard lock(mutex_);
    return language_;
  }
  Analysis analysis() const override { throw AnalysisNotReady(); }

  void setLanguage(std::optional<std::string> language) {
    std::lock_guard lock(mutex_);
    language_ = std::move(language);
  }
  void send(PrepareStep step, double fraction, std::optional<double> secondsLeft = std::nullopt) {
    current()->send(PrepareProgress{step, fraction, secondsLeft});
  }
  void finish() { current()->finish(); }
  template <class E>
  void fail(E error) {
    current()->finish(std::make_exception_ptr(std::move(error)));
  }
  std::shared_ptr<platform::Channel<PrepareProgress>> current() {
    std::lock_guard lock(mutex_);
    return channel_;
  }

  std::atomic<int> starts{0}, reruns{0}, cancels{0}, discards{0};
  std::optional<std::string> lastLanguage;
  bool lastWithoutPack = false;

 private:
  PrepareStream open(std::optional<std::string> language, bool withoutPack, bool rerun) {
    std::lock_guard lock(mutex_);
    (rerun ? reruns : starts)++;
    lastLanguage = language;
    lastWithoutPack = withoutPack;
    channel_ = platform::Channel<PrepareProgress>::make();
    return PrepareStream(channel_);
  }
  mutable std::mutex mutex_;
  std::optional<std::string> language_;
  std::shared_ptr<platform::Channel<PrepareProgress>> channel_;
};

}  // namespace tirlow::testing
