// A maker's "config.json" alone, beside a vocabulary and model card that
// pass: the architecture the aligner's graph is built from. What passes
// must be buildable: positive extents, layer lists of one length, heads and
// groups that split the width, frames no longer than one window.

#include <filesystem>

#include "TirlowEngine/Analysis/models/AlignerCheckpoint.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char* vocabulary =
    R"({"<pad>": 0, "<s>": 1, "</s>": 2, "<unk>": 3, "|": 4, "E": 5, "T": 6, "A": 7, "O": 8, "N": 9})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace tirlow::aligner;
  const fs::path source = tirlow::fuzz::scratchFolder() / "configuration";
  if (!fs::exists(source / "vocab.json")) {
    tirlow::fuzz::writeFile(source / "vocab.json", vocabulary);
    tirlow::fuzz::writeFile(source / "README.md", "---\nlicense: apache-2.0\n---\n");
  }
  tirlow::fuzz::writeFile(source / "config.json", tirlow::fuzz::asText(data, size));
  tirlow::fuzz::expectTypedJsonErrors([&] {
    const Architecture a = Checkpoint::read(source).architecture;
    const std::size_t layers = a.convWidths.size();
    if (layers == 0 || a.convKernels.size() != layers || a.convStrides.size() != layers)
      tirlow::fuzz::fault("the feature layers' lists disagree", "");
    if (a.width <= 0 || a.heads <= 0 || a.width % a.heads != 0 || a.positionGroups <= 0 ||
        a.width % a.positionGroups != 0)
      tirlow::fuzz::fault("the width does not split", "");
    if (a.receptiveSamples() > maxSamples) tirlow::fuzz::fault("a first frame is longer than a window", "");
    if (!(a.layerNormEpsilon > 0)) tirlow::fuzz::fault("the norm's epsilon is not positive", "");
    expectedTensors(a);
  });
  return 0;
}
