// The token-and-duration decoder's limits, held inside the recogniser's
// configuration.
#pragma once

#include <cstdint>
#include <vector>

namespace dezerezizi {

struct TdtConfig {
  // Carried; the greedy decode always applies the predicted duration.
  bool includeTokenDuration = true;
  // Most tokens at one frame before the decode is forced on; also the most
  // steps of the end-of-input pass.
  std::int64_t maxSymbolsPerStep = 10;
  // Frame skips by duration-bin index.
  std::vector<std::int64_t> durationBins{0, 1, 2, 3, 4};
  // The blank token, also fed to a fresh prediction network.
  std::int64_t blankId = 8192;
  // How many start positions a duplicate sequence at a seam may have.
  std::int64_t boundarySearchFrames = 20;
  // Most tokens (recorded and suppressed) of one main pass.
  std::int64_t maxTokensPerChunk = 150;
  // The end-of-input pass stops after this many blanks in a row.
  std::int64_t consecutiveBlankLimit = 5;

  bool operator==(const TdtConfig&) const = default;

  // The shared default, built once.
  static const TdtConfig& defaultConfig();
};

}  // namespace dezerezizi
