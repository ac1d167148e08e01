// For the Mimi audio decoder: the audio output, the output that feeds each
// state input at the next step, and the shape of every state input, found
// from the model's input and output descriptions alone.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/Model/ModelDescription.h"

namespace platform::ml {
class Model;
}

namespace dezerezizi {

struct PocketTtsMimiKeys {
  std::string audioOutput;                                        // [1, 1, 1920]
  std::vector<std::pair<std::string, std::string>> stateMapping;  // (input, output), in the state list's order
  std::map<std::string, std::vector<std::int64_t>> stateShapes;   // every array input but "latent"
  bool operator==(const PocketTtsMimiKeys&) const = default;

  class DiscoveryError : public std::runtime_error {
   public:
    enum class Kind { unmatchedStateInput, missingAudioOutput };
    static DiscoveryError unmatchedStateInput(std::string name, std::vector<std::int64_t> shape);
    static DiscoveryError missingAudioOutput();
    Kind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    const std::string& localizedDescription() const noexcept { return description_; }

   private:
    DiscoveryError(Kind kind, std::string name, std::vector<std::int64_t> shape, std::string description)
        : std::runtime_error(description),
          kind_(kind),
          name_(std::move(name)),
          shape_(std::move(shape)),
          description_(std::move(description)) {}
    Kind kind_;
    std::string name_;
    std::vector<std::int64_t> shape_;
    std::string description_;
  };

  // The decoder's 24 state inputs, in the order they are served.
  static const std::vector<std::string>& stateInputNames();

  static PocketTtsMimiKeys discover(const platform::ml::ModelDescription& description);
  static PocketTtsMimiKeys discover(const platform::ml::Model& model);
};

}  // namespace dezerezizi
