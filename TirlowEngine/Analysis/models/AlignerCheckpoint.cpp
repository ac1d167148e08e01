/*
 * Loads a speech model's checkpoint from a folder and refuses settings that the graph builder
 * cannot handle. Checkpoint::read parses the configuration into an Architecture first, then holds
 * the vocabulary against it and takes the licence from the model card. CheckpointWeights needs
 * that Architecture: its constructor compares names, types and shapes with expectedTensors, while
 * the values wait until they are asked for. The function returned by weights() then delivers one
 * tensor per call and reports progress. The small files go through sourceFile and readSmall, which
 * keep them inside the folder and limit their size.
 */
#include "TirlowEngine/Analysis/models/AlignerCheckpoint.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <system_error>
#include <unistd.h>

#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace tirlow::aligner {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::cutForMessage;

namespace {

// Far beyond any of the small files; a larger one is not read.
constexpr std::size_t maxSmallFileBytes = std::size_t{1} << 20;
// Bounds that keep every product of the architecture far from overflow.
constexpr std::int64_t maxExtent = std::int64_t{1} << 20;
// Reader::integers spells this limit out as 32 in its message, so the two have to change together.
constexpr std::size_t maxConvLayers = 32;

// Reads in chunks until read() returns 0 and counts the bytes as they arrive, so the limit holds
// whatever size the file system reports. sourceFile runs outside the try, so its errors leave here
// unwrapped.
std::string readSmall(const fs::path& source, const std::string& name) {
  const fs::path path = sourceFile(source, name);
  try {
    const auto fd = platform::files::openRegularFile(path);
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        // A signal can interrupt the call before any byte arrives; that is no failure of the file,
        // so the read is repeated.
        if (errno == EINTR) continue;
        throw CheckpointError(name + ": cannot be read (" + std::generic_category().message(errno) + ")");
      }
      if (got == 0) return bytes;
      // Tested before the append, so the string never grows past the limit. A file of exactly
      // 1048576 bytes is still accepted.
      if (bytes.size() + static_cast<std::size_t>(got) > maxSmallFileBytes) {
        throw CheckpointError(name + ": larger than " + std::to_string(maxSmallFileBytes) + " bytes");
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  } catch (const CheckpointError&) {
    // CheckpointError is itself a std::exception; without this handler the next one would wrap its
    // finished message in a second "cannot be read".
    throw;
  } catch (const std::exception& e) {
    throw CheckpointError(name + ": cannot be read (" + e.what() + ")");
  }
}

ordered_json readJson(const fs::path& source, const std::string& name) {
  const std::string bytes = readSmall(source, name);
  try {
    // The ordered type keeps the keys in file order, which the vocabulary carries on into the
    // contract. An empty file fails to parse and is reported as not JSON.
    ordered_json document = ordered_json::parse(bytes);
    if (!document.is_object()) throw CheckpointError(name + ": not a JSON object");
    return document;
  } catch (const ordered_json::exception&) {
    throw CheckpointError(name + ": not JSON");
  }
}

// Typed reads of one JSON object's members, failing with the file's name.
class Reader {
 public:
  // Keeps a reference to the object, not a copy, so the parsed document has to outlive the Reader.
  // Callers hold it in a named variable or parameter for that reason.
  Reader(const ordered_json& object, std::string file) : object_(object), file_(std::move(file)) {}

  const ordered_json& member(const std::string& key) const {
    const auto found = object_.find(key);
    if (found == object_.end()) throw fail(key, "is missing");
    return *found;
  }
  std::int64_t integer(const std::string& key, std::int64_t least, std::int64_t most = maxExtent) const {
    const ordered_json& v = member(key);
    // A number written as 16.0 parses as floating point and is refused here. An unsigned value
    // beyond the signed 64-bit range turns negative in the conversion below and then falls under
    // the least value, which is 0 or 1 in the calls here.
    if (!v.is_number_integer()) throw fail(key, "is not a whole number");
    const auto value = v.get<std::int64_t>();
    if (value < least || value > most) {
      throw fail(key, "is " + std::to_string(value) + ", outside " + std::to_string(least) + "…" + std::to_string(most));
    }
    return value;
  }
  std::vector<std::int64_t> integers(const std::string& key) const {
    const ordered_json& v = member(key);
    // The length is limited before the items are looked at. Each item lies in 1 to maxExtent, so
    // later code can divide by a stride without testing for zero.
    if (!v.is_array() || v.empty() || v.size() > maxConvLayers) throw fail(key, "is not a list of 1 to 32 numbers");
    std::vector<std::int64_t> values;
    for (const auto& item : v) {
      if (!item.is_number_integer() || item.get<std::int64_t>() < 1 || item.get<std::int64_t>() > maxExtent) {
        throw fail(key, "holds something other than a positive whole number");
      }
      values.push_back(item.get<std::int64_t>());
    }
    return values;
  }
  bool boolean(const std::string& key) const {
    const ordered_json& v = member(key);
    if (!v.is_boolean()) throw fail(key, "is not true or false");
    return v.get<bool>();
  }
  std::string text(const std::string& key) const {
    const ordered_json& v = member(key);
    if (!v.is_string()) throw fail(key, "is not a string");
    return v.get<std::string>();
  }
  double number(const std::string& key) const {
    const ordered_json& v = member(key);
    if (!v.is_number()) throw fail(key, "is not a number");
    return v.get<double>();
  }
  // A setting the graph builds only one way.
  template <class T>
  void expect(const std::string& key, const T& wanted, const T& got, const std::string& shown) const {
    // Callers name T explicitly because a string literal and a std::string would deduce different
    // types. The shown text comes from the file and may be long, so it is cut for the message.
    if (got != wanted)
      throw fail(key, "is " + cutForMessage(shown) + "; the converter builds only " + describe(wanted));
  }
  // Returns the error instead of throwing it, so that the throw stands at the call and the
  // compiler sees that control ends there.
  CheckpointError fail(const std::string& key, const std::string& what) const {
    return CheckpointError(file_ + ": " + key + " " + what);
  }

 private:
  static std::string describe(const std::string& v) { return "\"" + v + "\""; }
  static std::string describe(bool v) { return v ? "true" : "false"; }
  const ordered_json& object_;
  std::string file_;
};

// Reads the settings and tests the relations between them that the graph relies on. Settings with
// only one supported value go through expect, so a different variant fails here by name and not
// later through a missing tensor or wrong output.
Architecture readArchitecture(const ordered_json& config) {
  const Reader r(config, "config.json");
  r.expect<std::string>("model_type", "wav2vec2", r.text("model_type"), "\"" + r.text("model_type") + "\"");
  Architecture a;
  a.convWidths = r.integers("conv_dim");
  a.convKernels = r.integers("conv_kernel");
  a.convStrides = r.integers("conv_stride");
  const auto layers = static_cast<std::size_t>(r.integer("num_feat_extract_layers", 1, maxConvLayers));
  // The graph indexes the three lists with one counter, so they must be equally long.
  if (a.convWidths.size() != layers || a.convKernels.size() != layers || a.convStrides.size() != layers) {
    throw r.fail("conv_dim", "conv_kernel and conv_stride do not each have num_feat_extract_layers entries");
  }
  a.convBias = r.boolean("conv_bias");
  r.expect<std::string>("feat_extract_norm", "group", r.text("feat_extract_norm"),
                        "\"" + r.text("feat_extract_norm") + "\"");
  r.expect<std::string>("feat_extract_activation", "gelu", r.text("feat_extract_activation"),
                        "\"" + r.text("feat_extract_activation") + "\"");
  r.expect<std::string>("hidden_act", "gelu", r.text("hidden_act"), "\"" + r.text("hidden_act") + "\"");
  // GraphWriter::transformerLayer normalises after each residual sum, which is the arrangement
  // that false selects.
  const bool stable = r.boolean("do_stable_layer_norm");
  r.expect<bool>("do_stable_layer_norm", false, stable, stable ? "true" : "false");
  a.width = r.integer("hidden_size", 1);
  a.heads = r.integer("num_attention_heads", 1);
  // Each head takes an equal slice of the width: 768 over 12 heads gives 64.
  if (a.width % a.heads != 0) throw r.fail("hidden_size", "does not split into num_attention_heads heads");
  a.feedForward = r.integer("intermediate_size", 1);
  // Zero layers are allowed; the encoder's input then goes straight to the output projection.
  a.layers = r.integer("num_hidden_layers", 0, 1000);
  a.positionKernel = r.integer("num_conv_pos_embeddings", 1);
  a.positionGroups = r.integer("num_conv_pos_embedding_groups", 1);
  // The grouped positional convolution gives each group width / groups input channels, for example
  // 768 / 16 = 48.
  if (a.width % a.positionGroups != 0) {
    throw r.fail("hidden_size", "does not split into num_conv_pos_embedding_groups groups");
  }
  a.layerNormEpsilon = r.number("layer_norm_eps");
  // Written as !(x > 0) so that a NaN would fail too; the second test refuses infinity.
  if (!(a.layerNormEpsilon > 0) || !std::isfinite(a.layerNormEpsilon)) throw r.fail("layer_norm_eps", "is not positive");
  a.classes = r.integer("vocab_size", 1);
  std::int64_t hop = 1;
  // The product is tested after each factor. With hop at most 16000 and a stride at most 2^20, it
  // stays below 2^35 and cannot overflow. Strides 5, 2, 2, 2, 2, 2, 2 give 320 samples, or 20 ms.
  for (const std::int64_t s : a.convStrides) {
    hop *= s;
    if (hop > 16000) throw r.fail("conv_stride", "makes frames longer than one second");
  }
  // Comes after the stride test because receptiveSamples multiplies by the same running hop, which
  // is bounded by now.
  if (a.receptiveSamples() > maxSamples) throw r.fail("conv_kernel", "makes a first frame longer than one window");
  return a;
}

// The licence line of the model card's front matter.
std::string cardLicence(const std::string& card) {
  std::size_t position = 0;
  // Yields the next line without its ending, "\n" or "\r\n", and also a last line that has none.
  // At the end it returns false and leaves the line as it was.
  const auto nextLine = [&](std::string& line) {
    if (position >= card.size()) return false;
    const std::size_t end = card.find('\n', position);
    line = card.substr(position, end == std::string::npos ? std::string::npos : end - position);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    position = end == std::string::npos ? card.size() : end + 1;
    return true;
  };
  std::string line;
  if (!nextLine(line) || line != "---") throw CheckpointError("README.md: the model card has no front matter");
  // Stops at the closing "---", so a matching line in the card's body is not taken. Only a key at
  // the very start of a line counts, which leaves out indented ones.
  while (nextLine(line) && line != "---") {
    if (!line.starts_with("license:")) continue;
    std::string value = line.substr(8);
    // Strips blanks and quotes at both ends, so a value written as "apache-2.0" in quotes yields
    // apache-2.0.
    const auto first = value.find_first_not_of(" \t\"'");
    const auto last = value.find_last_not_of(" \t\"'");
    // A key with nothing after it ends the search and is reported like a missing one.
    if (first == std::string::npos) break;
    return value.substr(first, last - first + 1);
  }
  throw CheckpointError("README.md: the model card names no licence");
}

// A tensor's values, refused when one is a NaN or an infinity: such a
// weight turns every output of the graph into NaN.
std::vector<float> finiteFloats(const platform::ml::SafetensorsFile& file, const std::string& tensor) {
  std::vector<float> values = file.floats(tensor);
  const auto bad = std::find_if(values.begin(), values.end(), [](float v) { return !std::isfinite(v); });
  if (bad != values.end()) {
    // NaN is tested first: it compares false with 0 and would otherwise be named -Inf.
    const char* what = std::isnan(*bad) ? "NaN" : (*bad > 0 ? "+Inf" : "-Inf");
    throw CheckpointError(file.name() + ": tensor " + tensor + " holds " + what +
                          ", not a number a model can compute with");
  }
  return values;
}

}  // namespace

// Resolves links in both the folder and the file, then requires the folder's path to be a complete
// prefix of the file's.
fs::path sourceFile(const fs::path& source, const std::string& name) {
  const fs::path path = source / name;
  std::error_code error;
  const fs::path root = fs::canonical(source, error);
  if (error) throw CheckpointError(source.string() + ": not a folder that can be read");
  // The weak form accepts a path whose end does not exist, which lets the exists test report it as
  // missing.
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error || !fs::exists(resolved)) throw CheckpointError(name + ": missing");
  // Compares whole path components, not characters: with root /m/src, the file /m/src2/a stops at
  // src against src2 and is refused. Reaching the end of root means the file lies beneath it.
  const auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (rootEnd != root.end()) throw CheckpointError(name + ": a link out of the source folder");
  if (!fs::is_regular_file(resolved, error)) throw CheckpointError(name + ": not a regular file");
  // Callers get the resolved path, so they open the very target that was checked, not the link.
  return resolved;
}

// The order matters: the vocabulary is checked against the class count from config.json, and the
// blank against the vocabulary's size.
Checkpoint Checkpoint::read(const fs::path& source) {
  Checkpoint c;
  const ordered_json config = readJson(source, "config.json");
  c.architecture = readArchitecture(config);
  const Reader configReader(config, "config.json");

  // Not every checkpoint ships its input settings; without them the input
  // is what the family's feature extractor takes by default: 16 kHz
  // samples, each window normalised.
  c.architecture.normalizeInput = true;
  // A link that leads nowhere is still refused as missing.
  std::error_code unknown;
  if (fs::symlink_status(source / "preprocessor_config.json", unknown).type() != fs::file_type::not_found) {
    const ordered_json preprocessor = readJson(source, "preprocessor_config.json");
    const Reader p(preprocessor, "preprocessor_config.json");
    // The range is wide so that a wrong rate such as 44100 reaches the next test, whose message
    // says which rate is needed.
    const std::int64_t rate = p.integer("sampling_rate", 1, 1 << 30);
    if (rate != 16000) throw p.fail("sampling_rate", "is " + std::to_string(rate) + "; the aligner's audio is 16000 Hz");
    const std::int64_t featureSize = p.integer("feature_size", 1, 1 << 30);
    if (featureSize != 1) throw p.fail("feature_size", "is " + std::to_string(featureSize) + ", not one sample per step");
    c.architecture.normalizeInput = p.boolean("do_normalize");
  }

  c.vocabulary = readJson(source, "vocab.json");
  const auto count = static_cast<std::int64_t>(c.vocabulary.size());
  if (count != c.architecture.classes) {
    throw CheckpointError("vocab.json: " + std::to_string(count) + " tokens, but config.json's vocab_size is " +
                          std::to_string(c.architecture.classes));
  }
  // As many ids as tokens, all within 0 to count - 1 and none repeated, means each class has
  // exactly one token. Three tokens with ids 0, 2, 2 fail at the second 2.
  std::set<std::int64_t> ids;
  bool upper = false, lower = false;
  for (const auto& [token, id] : c.vocabulary.items()) {
    if (!id.is_number_integer())
      throw CheckpointError("vocab.json: the class of " + cutForMessage(token) + " is not a whole number");
    const auto value = id.get<std::int64_t>();
    if (value < 0 || value >= count || !ids.insert(value).second) {
      throw CheckpointError("vocab.json: the classes are not 0 to " + std::to_string(count - 1) + ", each once");
    }
    // Only tokens of a single ASCII letter decide the case; longer ones such as "<pad>" and signs
    // such as "|" have no say.
    if (token.size() == 1 && token[0] >= 'A' && token[0] <= 'Z') upper = true;
    if (token.size() == 1 && token[0] >= 'a' && token[0] <= 'z') lower = true;
  }
  // Equal flags cover both failures: letters of both cases, and no letters at all.
  if (upper == lower) throw CheckpointError("vocab.json: its letters are not all of one case");
  c.letterCase = upper ? "upper" : "lower";
  c.blank = configReader.integer("pad_token_id", 0, count - 1);
  // The delimiter is optional. Its value needs no type test, as the loop above has already found
  // every id to be a whole number in range.
  if (const auto delimiter = c.vocabulary.find("|"); delimiter != c.vocabulary.end()) {
    c.wordDelimiter = delimiter->get<std::int64_t>();
  }
  // An empty optional equals no number, so a vocabulary without a delimiter passes.
  if (c.wordDelimiter == c.blank) throw CheckpointError("vocab.json: the word delimiter is the blank");

  c.licence = cardLicence(readSmall(source, "README.md"));
  return c;
}

// Goes over the file's tensor descriptions before any values are read, so a mismatch shows up
// before the long work starts. Each expected tensor must be present either under its own name or
// as a weight_g and weight_v pair.
CheckpointWeights::CheckpointWeights(const fs::path& file, const Architecture& architecture)
    : file_(platform::ml::SafetensorsFile::open(file, file.filename().string())), expected_(expectedTensors(architecture)) {
  const std::string name = file_.name();
  const auto floatType = [](const std::string& dtype) { return dtype == "F32" || dtype == "F16" || dtype == "BF16"; };
  const auto shapeShown = [](const std::vector<std::int64_t>& shape) {
    return cutForMessage(platform::ml::shapeText(shape));
  };
  const auto checkTensor = [&](const std::string& tensor, const std::vector<std::int64_t>& shape) {
    const auto& t = file_.tensor(tensor);
    if (!floatType(t.dtype))
      throw CheckpointError(name + ": tensor " + tensor + " is " + cutForMessage(t.dtype) + ", not floats");
    if (t.shape != shape) {
      throw CheckpointError(name + ": tensor " + tensor + " has shape " + shapeShown(t.shape) + ", expected " +
                            shapeShown(shape));
    }
  };
  for (const ExpectedTensor& tensor : expected_) {
    if (file_.contains(tensor.name)) {
      checkTensor(tensor.name, tensor.shape);
      continue;
    }
    // Removes the 6 letters of "weight" but keeps the dot, so "conv.weight" becomes "conv." and
    // can take either suffix. Other names, such as a bias, get an empty stem and have no second
    // form.
    const std::string stem = tensor.name.ends_with(".weight") ? tensor.name.substr(0, tensor.name.size() - 6) : "";
    if (stem.empty() || !file_.contains(stem + "weight_g") || !file_.contains(stem + "weight_v")) {
      throw CheckpointError(name + ": no tensor " + tensor.name);
    }
    checkTensor(stem + "weight_v", tensor.shape);
    const auto& g = file_.tensor(stem + "weight_g");
    if (!floatType(g.dtype) || g.shape.size() != tensor.shape.size()) {
      throw CheckpointError(name + ": tensor " + stem + "weight_g has shape " + shapeShown(g.shape) +
                            ", not one of the rank of " + stem + "weight_v");
    }
    // Each axis of weight_g is either 1, where its scale is shared, or as long as in weight_v. For
    // a weight of {768, 48, 128}, a weight_g of {1, 1, 128} holds one scale per kernel position.
    for (std::size_t d = 0; d < g.shape.size(); ++d) {
      if (g.shape[d] != 1 && g.shape[d] != tensor.shape[d]) {
        throw CheckpointError(name + ": tensor " + stem + "weight_g has shape " + shapeShown(g.shape) +
                              ", which does not scale " + shapeShown(tensor.shape));
      }
    }
  }
  // Counts the recombined shapes and leaves weight_g out, matching the sizes that read() returns,
  // so progress ends at exactly 1.
  for (const ExpectedTensor& tensor : expected_) {
    std::int64_t n = 1;
    for (const std::int64_t d : tensor.shape) n *= d;
    totalElements_ += n;
  }
}

// Expects a tensor from the list the constructor checked; the split form is then known to exist
// when the plain name is absent.
std::vector<float> CheckpointWeights::read(const ExpectedTensor& tensor) const {
  if (file_.contains(tensor.name)) return finiteFloats(file_, tensor.name);
  const std::string stem = tensor.name.substr(0, tensor.name.size() - 6);
  std::vector<float> v = finiteFloats(file_, stem + "weight_v");
  const std::vector<float> g = finiteFloats(file_, stem + "weight_g");
  const std::vector<std::int64_t>& shape = tensor.shape;
  const std::vector<std::int64_t> gShape = file_.tensor(stem + "weight_g").shape;
  // Element i of v has the index of g whose kept axes are i's own.
  std::vector<std::int64_t> strides(shape.size(), 1), gStrides(shape.size(), 1);
  // Row-major strides, filled from the last axis, whose stride is 1. Shape {768, 48, 128} gives
  // {6144, 128, 1}, and a weight_g of {1, 1, 128} gives {128, 128, 1}.
  for (std::size_t d = shape.size(); d-- > 1;) {
    strides[d - 1] = strides[d] * shape[d];
    gStrides[d - 1] = gStrides[d] * gShape[d];
  }
  const auto gIndex = [&](std::size_t i) {
    std::size_t index = 0;
    for (std::size_t d = 0; d < shape.size(); ++d) {
      // Recovers the element's position on axis d; axes where weight_g has extent 1 add nothing.
      // With those shapes, element 200 sits at (0, 1, 72) and uses scale 72.
      const auto coordinate = (static_cast<std::int64_t>(i) / strides[d]) % shape[d];
      if (gShape[d] != 1) index += static_cast<std::size_t>(coordinate * gStrides[d]);
    }
    return index;
  };
  // One sum per entry of weight_g, kept in double so that many small squares are not lost in a
  // long sum.
  std::vector<double> squares(g.size(), 0.0);
  for (std::size_t i = 0; i < v.size(); ++i) squares[gIndex(i)] += static_cast<double>(v[i]) * v[i];
  // A second pass, because the norm is known only once all squares are summed. Values 3 and 4
  // sharing a scale of 10 have norm 5 and become 6 and 8.
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::size_t k = gIndex(i);
    // An all-zero direction stays zero.
    v[i] = squares[k] > 0 ? static_cast<float>(g[k] * (v[i] / std::sqrt(squares[k]))) : 0.0f;
  }
  return v;
}

Weights CheckpointWeights::weights(std::function<void(double)> progress) const {
  // The count is shared through a pointer because std::function may be copied: all copies advance
  // one total. The returned function also holds this object's address, so the CheckpointWeights
  // must outlive it.
  auto done = std::make_shared<std::int64_t>(0);
  return [this, progress = std::move(progress), done](const ExpectedTensor& tensor) {
    std::vector<float> values = read(tensor);
    *done += static_cast<std::int64_t>(values.size());
    // An empty callback is skipped. The cap at 1 matters when the same tensor is requested more
    // than once, since each read adds to the count.
    if (progress && totalElements_ > 0) {
      progress(std::min(1.0, static_cast<double>(*done) / static_cast<double>(totalElements_)));
    }
    return values;
  };
}

}  // namespace tirlow::aligner
