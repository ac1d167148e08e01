// Small LuxTts front ends made in the test from TSV and aux text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "Dezerezizi/tests/support/LuxTtsBundleWriter.h"

namespace dezerezizi::luxtts_test {

inline LuxTtsG2p make(std::string_view tsv, std::string_view aux) {
  return LuxTtsG2p::fromBytes(testing::rawDeflate(tsv), aux);
}

// The fixture lexicon and aux data of the test support library.
inline const LuxTtsG2p& fixture() {
  static const LuxTtsG2p g2p = make(testing::luxTtsFixtureLexicon(), testing::luxTtsFixtureAux());
  return g2p;
}

// An aux document with the four members, each replaceable.
inline nlohmann::json emptyAux() {
  return {{"phrases", nlohmann::json::object()},
          {"homographs", nlohmann::json::object()},
          {"flag_sets", nlohmann::json::object()},
          {"letters", nlohmann::json::object()}};
}

}  // namespace dezerezizi::luxtts_test
