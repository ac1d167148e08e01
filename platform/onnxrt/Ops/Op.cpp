/*
 * Shared helpers for operator implementations: typed error throwers, checked access to facts, axis
 * and shape arithmetic, a per-thread memory limit and the search for the streaming axis. The fact
 * readers turn missing information into an unsettledGraph error, while bad axes and shapes end in
 * failNode. Both broadcastShapes overloads follow the same walk, one over symbolic dimensions and
 * one over plain numbers.
 */
#include "platform/onnxrt/Ops/Op.h"

namespace platform::onnxrt {

void rejectStreaming(const std::string& reason) {
  throw OnnxError(OnnxError::Kind::streamingNotPossible, reason);
}

StreamDecision Op::stream(const StreamContext&) const {
  rejectStreaming("the operator has no frame-by-frame form along the streaming axis");
}

void failNode(const std::string& detail) { throw OnnxError(OnnxError::Kind::invalidNode, detail); }

void unsupported(const std::string& detail) { throw OnnxError(OnnxError::Kind::unsupportedOperator, detail); }

namespace {
// One limit per thread, so a scope opened on one thread leaves the others at their own value.
thread_local std::size_t workingLimit = std::size_t{4} << 30;
}

// The old limit is saved before the new one is set, so scopes nest and must end in reverse order
// of creation.
WorkingLimit::WorkingLimit(std::size_t bytes) noexcept : previous_(workingLimit) { workingLimit = bytes; }
WorkingLimit::~WorkingLimit() { workingLimit = previous_; }

void requireWorkingBytes(std::uint64_t count, std::size_t elementBytes) {
  // Dividing the limit avoids the overflow that count * elementBytes could hit. With a limit of 10
  // bytes and 4-byte elements, 2 pass and 3 are refused.
  if (elementBytes != 0 && count > workingLimit / elementBytes) {
    throw OnnxError(OnnxError::Kind::limitExceeded, "the node's working arrays would take " + std::to_string(count) +
                                                        " entries of " + std::to_string(elementBytes) + " bytes");
  }
}

const DimShape& shapeOf(const Fact& fact) {
  // The returned reference points into the fact, so the fact must outlive it.
  if (!fact.shape) throw OnnxError(OnnxError::Kind::unsettledGraph, "an input's shape is unknown");
  return *fact.shape;
}

DataType typeOf(const Fact& fact) {
  if (!fact.type) throw OnnxError(OnnxError::Kind::unsettledGraph, "an input's type is unknown");
  return *fact.type;
}

std::vector<std::int64_t> concreteShape(const Fact& fact) {
  const DimShape& s = shapeOf(fact);
  if (!isConcrete(s)) throw OnnxError(OnnxError::Kind::unsettledGraph, "a shape is not concrete");
  return concrete(s);
}

int normaliseAxis(std::int64_t axis, int rank) {
  // Rank 4 accepts -4 to 3 and maps -1 to 3; rank 0 accepts nothing.
  if (axis < -rank || axis >= rank) {
    failNode("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
  }
  return static_cast<int>(axis < 0 ? axis + rank : axis);
}

DimShape broadcastShapes(std::span<const DimShape> shapes) {
  std::size_t rank = 0;
  for (const auto& s : shapes) rank = std::max(rank, s.size());
  DimShape out(rank, Dim(1));
  for (std::size_t i = 0; i < rank; ++i) {
    Dim result(1);
    for (const auto& s : shapes) {
      // Shapes align at their last dimension. With rank 4, a two-dimensional shape is skipped for
      // i = 0 and 1, and its s[0] is read at i = 2.
      if (s.size() + i < rank) continue;
      const Dim& d = s[i - (rank - s.size())];
      if (d.isConstant() && d.value() == 1) continue;
      if (result.isConstant() && result.value() == 1) {
        result = d;
      } else if (provablyEqual(result, d)) {
        continue;
      } else if (result.isConstant() && d.isConstant()) {
        failNode("shapes cannot be broadcast: dimension " + std::to_string(result.value()) + " against " +
                 std::to_string(d.value()));
      } else if (d.isConstant()) {
        // A symbol meeting a fixed size: the symbol must be that size (or 1).
        result = d;
      } else if (!result.isConstant()) {
        // Two different symbols cannot be settled here. A fixed size found earlier is kept when a
        // symbol follows it.
        result = Dim::unknown();
      }
    }
    out[i] = result;
  }
  return out;
}

Shape broadcastShapes(std::span<const Shape> shapes) {
  std::size_t rank = 0;
  for (const auto& s : shapes) rank = std::max(rank, s.size());
  Shape out(rank, 1);
  for (std::size_t i = 0; i < rank; ++i) {
    std::int64_t result = 1;
    for (const auto& s : shapes) {
      if (s.size() + i < rank) continue;
      const std::int64_t d = s[i - (rank - s.size())];
      if (d == 1) continue;
      // A 1 gives way to any other size, 0 included: {3, 1} with {4} gives {3, 4}.
      if (result == 1) {
        result = d;
      } else if (result != d) {
        failNode("shapes cannot be broadcast: dimension " + std::to_string(result) + " against " +
                 std::to_string(d));
      }
    }
    out[i] = result;
  }
  return out;
}

int streamingAxisOf(const Fact& fact, Symbol symbol) {
  if (!fact.shape) rejectStreaming("a value's shape is unknown");
  int axis = -1;
  for (std::size_t i = 0; i < fact.shape->size(); ++i) {
    const Dim& d = (*fact.shape)[i];
    if (!d.dependsOn(symbol)) continue;
    // Refuses a second dimension with the symbol, a multiple of it, or a sum with another symbol.
    if (axis >= 0 || d.coefficient(symbol) != 1 || d.terms().size() != 1) {
      rejectStreaming("a value mixes the streaming axis into other dimensions");
    }
    axis = static_cast<int>(i);
  }
  return axis;
}

}  // namespace platform::onnxrt
