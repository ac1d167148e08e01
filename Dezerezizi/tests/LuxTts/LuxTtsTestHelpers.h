// Helpers of the LuxTts engine tests: the error a call throws, a small
// vocabulary, and the generated trees and prompt recordings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/LuxTts/LuxTtsTokenizer.h"
#include "Dezerezizi/LuxTts/models/LuxTtsScriptedModels.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi::luxtts_test {

namespace fs = std::filesystem;

inline LuxTtsError failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const LuxTtsError& error) {
    return error;
  }
  ADD_FAILURE() << "no LuxTtsError";
  return LuxTtsError::notInitialized();
}

// The scripted models' vocabulary.
inline const LuxTtsTokenizer& scriptedTokenizer() {
  static const LuxTtsTokenizer tokenizer = LuxTtsTokenizer::parse(luxtts_models::tokensText());
  return tokenizer;
}

inline std::int64_t idOf(const std::string& token) { return *scriptedTokenizer().id(token); }

// 60 and 20 phoneme scalars of the scripted vocabulary, without pause
// marks.
inline const std::string kPromptIpa = "ðə kwɪk bɹaʊn fɑks dʒʌmps oʊvɚ ðə leɪzi dɑɡ nɪɹ ðə kwaɪət ɹɪvɚ";
inline const std::string kTargetIpa = "həloʊ ðɛɹ haʊ ɑɹ ju";

inline fs::path scriptedTree() { return fs::path(LUXTTS_MODELS_DIR) / "scripted/hub/luxtts-coreml"; }
inline fs::path brokenModel(const std::string& name) { return fs::path(LUXTTS_MODELS_DIR) / "broken" / name; }
inline fs::path prompt(const std::string& name) { return fs::path(LUXTTS_PROMPTS_DIR) / name; }

// The log captured, with look-ups by text and level.
class LogTest : public testing::LogCapture {
 protected:
  bool logged(const std::string& message) const {
    for (const auto& text : loggedMessages()) {
      if (text == message) return true;
    }
    return false;
  }
  std::vector<std::string> messagesAt(platform::log::LogType type) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.type == type) out.push_back(entry.message);
    }
    return out;
  }
};

}  // namespace dezerezizi::luxtts_test
