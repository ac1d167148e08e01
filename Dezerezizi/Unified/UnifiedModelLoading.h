// What the two unified recognisers load alike: the compute settings of
// their three models, the language prompt, the token texts of their
// timings and the line logged when an int8 encoder does not load.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi::unified {

// What a recogniser made without a configuration uses: CPU and Neural
// Engine, low-precision accumulation allowed.
platform::ml::ModelConfiguration defaultManagerConfiguration();
// CPU and Neural Engine for an int8 encoder asked for every unit, else the
// given configuration.
platform::ml::ModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                                      const platform::ml::ModelConfiguration& configuration);
// The decoder's and the joint network's: the CPU only.
platform::ml::ModelConfiguration cpuConfiguration();
// Timeout 1800 s, stalls below 1 MiB in 120 s, 4 files at once.
DownloadConfig downloadConfig();
// int32 [1] holding the family's prompt id; none for Parakeet English.
std::optional<platform::ml::MultiArray> promptArray(const UnifiedModelFamily& family);
// A token piece as a timing's text: every "▁" a space, nothing trimmed.
std::string timingText(const std::string& piece);
// The error line of an int8 encoder that does not load, ending with the
// error's description.
std::string int8EncoderFailureLine(const std::exception_ptr& error);

}  // namespace dezerezizi::unified
