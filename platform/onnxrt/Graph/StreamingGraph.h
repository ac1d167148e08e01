// A graph converted to run frame by frame along a streaming axis: each run
// takes `pulse` frames of every input and gives `pulse` frames of every
// output. Convolutions, pads and recurrent layers along the axis keep what
// they need of earlier frames in the session's state. Output i at run n
// holds the frames the whole-sequence graph gives at n * pulse - delay(i)
// onwards; the first delay(i) frames a session gives are not part of the
// signal.
#pragma once

#include "platform/onnxrt/Graph/TypedGraph.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::onnxrt {

class StreamingGraph {
 public:
  StreamingGraph(const StreamingGraph& other);
  StreamingGraph& operator=(const StreamingGraph& other);
  StreamingGraph(StreamingGraph&&) noexcept;
  StreamingGraph& operator=(StreamingGraph&&) noexcept;
  ~StreamingGraph();

  Symbol axis() const noexcept { return axis_; }
  std::int64_t pulse() const noexcept { return pulse_; }
  std::size_t outputCount() const noexcept { return delays_.size(); }
  // Frames by which output `index` lags the inputs.
  std::int64_t outputDelay(std::size_t index) const;
  const std::vector<std::int64_t>& outputDelays() const noexcept { return delays_; }
  // Streaming axis of each output, as in the whole-sequence graph.
  const std::vector<int>& outputAxes() const noexcept { return axes_; }

  // The typed form of the streaming graph: fixed shapes with `pulse`
  // frames on the axis, ready for optimisation and planning.
  TypedGraph intoTyped() const;

 private:
  friend class TypedGraph;
  StreamingGraph(std::unique_ptr<GraphData> data, Symbol axis, std::int64_t pulse, std::vector<std::int64_t> delays,
                 std::vector<int> axes);
  std::unique_ptr<GraphData> data_;
  Symbol axis_;
  std::int64_t pulse_ = 1;
  std::vector<std::int64_t> delays_;
  std::vector<int> axes_;
};

}  // namespace platform::onnxrt
