// A multi-dimensional index that lives on the stack for the ranks graphs
// use, so kernels allocate nothing while they run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::onnxrt {

class SmallIndex {
 public:
  explicit SmallIndex(std::size_t size) : size_(size) {
    if (size > local_.size()) heap_.assign(size, 0);
  }
  std::int64_t* data() noexcept { return size_ > local_.size() ? heap_.data() : local_.data(); }
  std::int64_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::size_t size_;
  std::array<std::int64_t, 16> local_{};
  std::vector<std::int64_t> heap_;
};

}  // namespace platform::onnxrt
