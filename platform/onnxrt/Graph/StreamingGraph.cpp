#include "platform/onnxrt/Graph/StreamingGraph.h"

#include "platform/onnxrt/Graph/GraphData.h"

namespace platform::onnxrt {

StreamingGraph::StreamingGraph(std::unique_ptr<GraphData> data, Symbol axis, std::int64_t pulse,
                               std::vector<std::int64_t> delays, std::vector<int> axes)
    : data_(std::move(data)), axis_(axis), pulse_(pulse), delays_(std::move(delays)), axes_(std::move(axes)) {}

StreamingGraph::StreamingGraph(const StreamingGraph& other)
    : data_(std::make_unique<GraphData>(*other.data_)), axis_(other.axis_), pulse_(other.pulse_),
      delays_(other.delays_), axes_(other.axes_) {}

StreamingGraph& StreamingGraph::operator=(const StreamingGraph& other) {
  if (this != &other) *this = StreamingGraph(other);
  return *this;
}

StreamingGraph::StreamingGraph(StreamingGraph&&) noexcept = default;
StreamingGraph& StreamingGraph::operator=(StreamingGraph&&) noexcept = default;
StreamingGraph::~StreamingGraph() = default;

std::int64_t StreamingGraph::outputDelay(std::size_t index) const {
  if (index >= delays_.size()) {
    throw OnnxError(OnnxError::Kind::invalidGraphEdit, "the graph has no output " + std::to_string(index));
  }
  return delays_[index];
}

TypedGraph StreamingGraph::intoTyped() const { return TypedGraph(std::make_unique<GraphData>(*data_)); }

}  // namespace platform::onnxrt
