// Helpers of the model registry and download tests: environment variables
// set for one scope, a recording sleeper and clock in place of the real
// ones, and the registry's state restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/RetryPolicy.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi::testing {

using platform::test::ScopedEnv;

// Records every wait instead of sleeping and moves a fake clock on by it.
class RecordingTiming {
 public:
  explicit RecordingTiming(std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
      : now_(start) {
    previous_ = RetryPolicy::setTiming({[this](std::chrono::nanoseconds d, std::stop_token stop) { sleep(d, stop); },
                                        [this] { return now(); }});
  }
  ~RecordingTiming() { RetryPolicy::setTiming(previous_); }

  std::vector<double> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  std::chrono::system_clock::time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Called inside a wait, before the token is checked.
  std::function<void()> onSleep;

 private:
  void sleep(std::chrono::nanoseconds d, std::stop_token stop) {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(std::chrono::duration<double>(d).count());
      now_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    }
    if (onSleep) onSleep();
    platform::throwIfCancelled(stop);
  }

  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point now_;
  std::vector<double> waits_;
  RetryPolicy::Timing previous_;
};

// Hub tokens and registry variables cleared, offline mode off, registry
// state reset, for the scope of one test.
class CleanHubEnvironment {
 public:
  CleanHubEnvironment()
      : hf_("HF_TOKEN", nullptr),
        hub_("HUGGING_FACE_HUB_TOKEN", nullptr),
        api_("HUGGINGFACEHUB_API_TOKEN", nullptr),
        registry_("REGISTRY_URL", nullptr),
        modelRegistry_("MODEL_REGISTRY_URL", nullptr),
        https_("https_proxy", nullptr),
        http_("http_proxy", nullptr) {
    ModelRegistry::testing::resetState();
    ModelHub::setOfflineMode(false);
  }
  ~CleanHubEnvironment() {
    ModelRegistry::testing::resetState();
    ModelHub::setOfflineMode(false);
  }

 private:
  ScopedEnv hf_, hub_, api_, registry_, modelRegistry_, https_, http_;
};

}  // namespace dezerezizi::testing
