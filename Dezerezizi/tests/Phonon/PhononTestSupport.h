// Tables of input and expected output through the whole normaliser.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Phonon/PhononTextNormalizer.h"

namespace dezerezizi::testing {

using NormalizeCases = std::vector<std::pair<std::string, std::string>>;

inline void expectNormalized(const NormalizeCases& cases) {
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(PhononTextNormalizer::normalize(input), expected) << "input: " << input;
  }
}

}  // namespace dezerezizi::testing
