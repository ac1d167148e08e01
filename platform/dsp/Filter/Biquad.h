// Cascades of second-order IIR sections in double precision, each section
// b0, b1, b2, a1, a2 with a0 = 1, run in transposed direct form II with
// its state carried from one call to the next.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace platform::dsp {

struct BiquadCoefficients {
  double b0 = 1;
  double b1 = 0;
  double b2 = 0;
  double a1 = 0;
  double a2 = 0;

  bool operator==(const BiquadCoefficients&) const = default;
};

// A value: copying a cascade copies its state, so a copy filters on by
// itself. Cascades of one or two sections run through a blocked
// state-space kernel on processors with AVX2, which breaks the
// sample-to-sample dependency chain; results agree with the plain
// recursion to rounding.
class BiquadCascade {
 public:
  // At least one section, every coefficient finite; otherwise the
  // process stops (a cascade that cannot be made is a programming error).
  explicit BiquadCascade(std::vector<BiquadCoefficients> sections);

  // Filters count samples; input and output may be the same buffer.
  void process(const double* input, double* output, std::size_t count);

  // Back to silence.
  void reset();

  const std::vector<BiquadCoefficients>& sections() const noexcept { return sections_; }

  // Samples per step of the blocked kernel, and its state order.
  static constexpr std::size_t blockLength = 8;
  static constexpr std::size_t blockOrder = 4;

  // The cascade as y_block = C s + D x_block, s' = A s + B x_block over
  // blockLength samples at once, stored column by column for the kernel.
  struct alignas(32) BlockForm {
    double a[blockOrder][blockOrder];                    // a[j] = column j of A
    double b[blockLength][blockOrder];                   // b[m] = column m of B
    double c[blockLength / 4][blockOrder][4];            // c[q][j]: outputs 4q..4q+3 from state j
    double d[blockLength / 4][blockLength][4];           // d[q][m]: outputs 4q..4q+3 from input m
  };

 private:
  double step(double x) noexcept;
  void processPlain(const double* input, double* output, std::size_t count) noexcept;

  std::vector<BiquadCoefficients> sections_;
  // Two state values per section: the delays of the transposed form.
  std::vector<double> state_;
  bool blocked_ = false;
  BlockForm form_{};
};

}  // namespace platform::dsp
