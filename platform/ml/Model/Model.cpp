#include "platform/ml/Model/Model.h"

#include "platform/ml/Arrays/ElementCopy.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Folder/ModelFolder.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/onnxrt/Core/OnnxError.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Exec/Plan.h"
#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Kernels/PackedWeightFile.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace platform::ml {

namespace fs = std::filesystem;
namespace rt = platform::onnxrt;
using Code = ModelError::Code;

namespace {

const platform::log::Logger& logger() {
  static const platform::log::Logger log("org.tirlow.platform.ml", "Model");
  return log;
}

// Whether a feature of `feature` type may stand for a graph value of
// `graph` type: floating for floating, int32 for either integer width.
bool fits(MultiArrayDataType feature, rt::DataType graph) {
  switch (graph) {
    case rt::DataType::float32:
    case rt::DataType::float16: return isFloating(feature);
    case rt::DataType::int32:
    case rt::DataType::int64: return feature == MultiArrayDataType::int32;
    case rt::DataType::boolean:
    case rt::DataType::int8:
    case rt::DataType::uint8: return false;
  }
  return false;
}

ElementType elementTypeOf(rt::DataType type) {
  switch (type) {
    case rt::DataType::float16: return ElementType::float16;
    case rt::DataType::float32: return ElementType::float32;
    case rt::DataType::int32: return ElementType::int32;
    case rt::DataType::int64: return ElementType::int64;
    case rt::DataType::boolean:
    case rt::DataType::int8:
    case rt::DataType::uint8: break;
  }
  return ElementType::float32;
}

// A load failure of the runtime in our terms.
[[noreturn]] void rethrowLoadFailure(const fs::path& graphPath) {
  try {
    throw;
  } catch (const ModelError&) {
    throw;
  } catch (const rt::OnnxError& e) {
    using Kind = rt::OnnxError::Kind;
    const bool unsupported = e.kind() == Kind::unsupportedModel || e.kind() == Kind::unsupportedOperator ||
                             e.kind() == Kind::streamingNotPossible;
    throw ModelError(unsupported ? Code::unsupportedModel : Code::invalidModel, graphPath.string(), e.what());
  } catch (const std::bad_alloc&) {
    throw ModelError(Code::allocationFailed, graphPath.string(), "while the graph was read");
  } catch (const std::exception& e) {
    throw ModelError(Code::invalidModel, graphPath.string(), e.what());
  }
}

[[noreturn]] void rethrowRunFailure(const std::string& function) {
  try {
    throw;
  } catch (const ModelError&) {
    throw;
  } catch (const rt::OnnxError& e) {
    if (e.kind() == rt::OnnxError::Kind::invalidInput) throw ModelError(Code::shapeNotAllowed, function, e.what());
    throw ModelError(Code::predictionFailed, function, e.what());
  } catch (const std::bad_alloc&) {
    throw ModelError(Code::allocationFailed, function, "while the prediction ran");
  }
}

bool isPureSymbol(const rt::Dim& dim) {
  return dim.isKnown() && dim.offset() == 0 && dim.terms().size() == 1 && dim.terms()[0].second == 1;
}

struct Span {
  const std::byte* begin = nullptr;
  const std::byte* end = nullptr;
  bool overlaps(const Span& other) const { return begin < other.end && other.begin < end; }
};

Span spanOf(const MultiArray& array) {
  const auto* p = static_cast<const std::byte*>(array.dataPointer());
  return {p, p + array.byteLength()};
}

Span spanOf(const rt::Tensor& tensor) {
  const auto* p = static_cast<const std::byte*>(tensor.rawData());
  return {p, p + tensor.byteSize()};
}

// Dense storage for results, not cleared: every element is written.
MultiArray uninitialisedArray(const rt::Shape& shape, MultiArrayDataType type) {
  std::int64_t count = 1;
  for (std::int64_t extent : shape) count *= extent;  // bounded by the runtime's limits
  const std::size_t bytes = static_cast<std::size_t>(count) * elementSize(type);
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + MultiArray::alignment - 1) / MultiArray::alignment *
                              MultiArray::alignment;
  void* memory = std::aligned_alloc(MultiArray::alignment, rounded);
  if (!memory) throw ModelError(Code::allocationFailed, shapeText(shape), std::to_string(rounded) + " bytes");
  return MultiArray(memory, shape, type, MultiArray::denseStrides(shape), [](void* p) { std::free(p); });
}

// A view of `data`; the previous run's view when it is the same one, as it
// is in decoding loops that reuse their buffers.
rt::Tensor viewOf(const rt::Tensor& previous, rt::DataType type, const Shape& shape, void* data) {
  if (previous.isView() && previous.rawData() == data && previous.type() == type && previous.shape() == shape) {
    return previous;
  }
  return rt::Tensor::view(type, shape, data);
}

// Every core the process may run on unless the caller chose a count; all
// sessions share the runtime's one pool of that size.
int intraOpThreads(const ModelConfiguration& configuration) {
  if (configuration.intraOpThreads) return std::max(1, *configuration.intraOpThreads);
  return rt::processCores();
}

// The author's metadata may allow products in reduced precision
// (bfloat16 weights where the processor computes it); anything else is
// full precision.
bool allowsReducedPrecision(const ModelMetadata& metadata) {
  auto it = metadata.creatorDefined.find(std::string(reducedPrecisionKey));
  return it != metadata.creatorDefined.end() && it->second == "reduced";
}

}  // namespace

namespace {

// One line of execution: a session and the buffers inputs are packed into.
struct Worker {
  // States are updated in place where the runtime can.
  Worker(const rt::Plan& plan, std::vector<bool> states)
      : session(plan, {.passHalvesInPlace = true, .updatableInputs = std::move(states)}),
        inputs(plan.inputCount()),
        packing(plan.inputCount()) {}

  struct Packing {
    std::shared_ptr<void> memory;
    std::size_t bytes = 0;
    void* ensure(std::size_t need) {
      if (!memory || bytes < need) {
        const std::size_t rounded = (std::max<std::size_t>(need, 64) + 63) / 64 * 64;
        void* p = std::aligned_alloc(64, rounded);
        if (!p) throw ModelError(Code::allocationFailed, {}, std::to_string(rounded) + " bytes for an input");
        memory = std::shared_ptr<void>(p, [](void* q) { std::free(q); });
        bytes = rounded;
      }
      return memory.get();
    }
  };

  // Where one result goes: a backing, a state buffer or a new array.
  struct Transfer {
    const rt::Tensor* source;
    MultiArray target;
  };

  rt::Session session;
  std::vector<rt::Tensor> inputs;
  std::vector<Packing> packing;
  std::vector<Transfer> transfers;
};

}  // namespace

struct Model::Impl {
  struct Input {
    bool isState = false;
    std::string name;  // feature or state name
    MultiArrayConstraint constraint;
    rt::DataType graphType = rt::DataType::float32;
  };
  struct Output {
    std::string name;
    std::size_t planIndex = 0;
    MultiArrayDataType type = MultiArrayDataType::float32;
    rt::DataType graphType = rt::DataType::float32;
  };
  struct StateSlot {
    std::string name;
    std::size_t planOutput = 0;
    MultiArrayConstraint constraint;
  };

  fs::path folder;
  std::string function;
  ModelConfiguration configuration;
  ModelDescription description;
  std::optional<rt::Plan> plan;
  std::vector<Input> inputs;  // in the plan's input order
  std::vector<Output> outputs;
  std::vector<StateSlot> states;
  // Set for function models, which have no plan.
  Function callable;

  std::mutex poolMutex;
  std::vector<std::unique_ptr<Worker>> idle;

  ~Impl() {
    idle.clear();
    plan.reset();
    rt::releaseFreeHeapMemory();
  }

  std::unique_ptr<Worker> borrow() {
    {
      std::lock_guard lock(poolMutex);
      if (!idle.empty()) {
        auto worker = std::move(idle.back());
        idle.pop_back();
        return worker;
      }
    }
    try {
      std::vector<bool> states;
      for (const Input& in : inputs) states.push_back(in.isState);
      return std::make_unique<Worker>(*plan, std::move(states));
    } catch (const std::bad_alloc&) {
      throw ModelError(Code::allocationFailed, function, "for a session");
    }
  }
  void giveBack(std::unique_ptr<Worker> worker) {
    std::lock_guard lock(poolMutex);
    idle.push_back(std::move(worker));
  }

  const Output* output(std::string_view name) const {
    for (const Output& o : outputs) {
      if (o.name == name) return &o;
    }
    return nullptr;
  }

  State freshState() const {
    auto impl = std::make_shared<State::Impl>();
    for (const StateSlot& s : states) {
      impl->buffers.emplace(s.name, MultiArray(s.constraint.shape, s.constraint.dataType));
    }
    return State(std::move(impl));
  }

  DictionaryFeatureProvider run(Worker& worker, const FeatureProvider& input, State::Impl* state,
                                const PredictionOptions& options) const;
  DictionaryFeatureProvider finish(Worker& worker, std::span<const rt::Tensor> results, State::Impl* state,
                                   const PredictionOptions& options) const;
  DictionaryFeatureProvider runFunction(const FeatureProvider& input, State::Impl& state) const;
  static const MultiArray* workingForm(State::Impl& state, const std::string& name, const MultiArray& buffer,
                                       rt::DataType graphType);
  rt::Tensor tensorFor(Worker& worker, std::size_t index, const MultiArray& array) const;
};

rt::Tensor Model::Impl::tensorFor(Worker& worker, std::size_t index, const MultiArray& array) const {
  const rt::DataType graphType = inputs[index].graphType;
  const MultiArrayDataType type = array.dataType();
  const bool sameType = (graphType == rt::DataType::float32 && type == MultiArrayDataType::float32) ||
                        (graphType == rt::DataType::float16 &&
                         (type == MultiArrayDataType::float16 || type == MultiArrayDataType::float32)) ||
                        (graphType == rt::DataType::int32 && type == MultiArrayDataType::int32);
  if (sameType && array.isContiguous() && array.dataPointer()) {
    const rt::DataType viewType = type == MultiArrayDataType::float16 ? rt::DataType::float16
                                  : type == MultiArrayDataType::int32 ? rt::DataType::int32
                                                                      : rt::DataType::float32;
    return viewOf(worker.inputs[index], viewType, array.shape(), array.dataPointer());
  }
  // Packed densely in the graph's type; a half-precision input takes
  // single precision unless the array is already half.
  rt::DataType target = graphType;
  if (graphType == rt::DataType::float16 && type != MultiArrayDataType::float16) target = rt::DataType::float32;
  const ElementType targetElement = elementTypeOf(target);
  const std::size_t bytes = static_cast<std::size_t>(array.count()) * elementBytes(targetElement);
  void* memory = worker.packing[index].ensure(bytes);
  std::int64_t dense[maxArrayRank];
  const std::span<std::int64_t> strides(dense, array.shape().size());
  denseStrides(array.shape(), strides);
  copyElements(array.shape(), {array.dataPointer(), ml::elementTypeOf(type), array.strides()},
               {memory, targetElement, strides});
  return viewOf(worker.inputs[index], target, array.shape(), memory);
}

namespace {

// The checks every prediction makes of one described input.
const MultiArray& checkedInput(const std::string& name, const MultiArrayConstraint& constraint,
                               const std::optional<FeatureValue>& value) {
  if (!value) throw ModelError(Code::featureMissing, name, "not in the input features");
  const MultiArray& array = value->multiArrayValue();
  if (isFloating(array.dataType()) != isFloating(constraint.dataType)) {
    throw ModelError(Code::featureTypeMismatch, name,
                     std::string(ml::name(array.dataType())) + " given, " + std::string(ml::name(constraint.dataType)) +
                         " described");
  }
  if (!constraint.allows(array.shape())) {
    throw ModelError(Code::shapeNotAllowed, name,
                     shapeText(array.shape()) + " given, " + constraint.describe() + " accepted");
  }
  return array;
}

void checkStateBuffer(const std::string& name, const MultiArrayConstraint& constraint,
                      const std::map<std::string, MultiArray, std::less<>>& buffers) {
  auto found = buffers.find(name);
  if (found == buffers.end()) {
    throw ModelError(Code::invalidState, name, "the state has no buffer of that name");
  }
  const MultiArray& buffer = found->second;
  if (buffer.dataType() != constraint.dataType || buffer.shape() != constraint.shape) {
    throw ModelError(Code::invalidState, name,
                     std::string(ml::name(buffer.dataType())) + " " + shapeText(buffer.shape()) + ", the model keeps " +
                         constraint.describe());
  }
}

}  // namespace

DictionaryFeatureProvider Model::Impl::runFunction(const FeatureProvider& input, State::Impl& state) const {
  for (const auto& [name, d] : description.inputDescriptionsByName) {
    checkedInput(name, d.multiArrayConstraint, input.featureValue(name));
  }
  for (const StateSlot& s : states) checkStateBuffer(s.name, s.constraint, state.buffers);
  state.settleAll();  // the function writes the buffers
  return callable(input, state.buffers);
}

// The single-precision form a half-precision state is kept in between
// predictions of a graph computing in single precision, made current; null
// where the state stays in its buffer.
const MultiArray* Model::Impl::workingForm(State::Impl& state, const std::string& name, const MultiArray& buffer,
                                           rt::DataType graphType) {
  if (buffer.dataType() != MultiArrayDataType::float16 || !buffer.isContiguous() ||
      (graphType != rt::DataType::float16 && graphType != rt::DataType::float32) || state.handedOut.contains(name)) {
    return nullptr;
  }
  auto at = state.working.find(name);
  if (at == state.working.end()) {
    at = state.working.emplace(name, State::Impl::Working{MultiArray(buffer.shape(), MultiArrayDataType::float32)})
             .first;
  }
  State::Impl::Working& working = at->second;
  if (!working.current) {
    copyElements(buffer.shape(), {buffer.dataPointer(), ElementType::float16, buffer.strides()},
                 {working.floats.dataPointer(), ElementType::float32, working.floats.strides()});
    working.current = true;
  }
  return &working.floats;
}

DictionaryFeatureProvider Model::Impl::run(Worker& worker, const FeatureProvider& input, State::Impl* state,
                                           const PredictionOptions& options) const {
  for (const auto& entry : options.outputBackings) {
    if (!output(entry.first)) {
      throw ModelError(Code::invalidOutputBacking, entry.first, "the model has no output of that name");
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Input& in = inputs[i];
    if (in.isState) {
      checkStateBuffer(in.name, in.constraint, state->buffers);
      const MultiArray& buffer = state->buffers.find(in.name)->second;
      if (const MultiArray* floats = workingForm(*state, in.name, buffer, in.graphType)) {
        worker.inputs[i] = viewOf(worker.inputs[i], rt::DataType::float32, floats->shape(), floats->dataPointer());
      } else {
        worker.inputs[i] = tensorFor(worker, i, buffer);
      }
      continue;
    }
    const std::optional<FeatureValue> value = input.featureValue(in.name);
    worker.inputs[i] = tensorFor(worker, i, checkedInput(in.name, in.constraint, value));
  }

  std::span<const rt::Tensor> results;
  try {
    results = worker.session.run(worker.inputs);
  } catch (...) {
    rethrowRunFailure(function);
  }
  try {
    return finish(worker, results, state, options);
  } catch (...) {
    // States updated in place go back to what they were.
    worker.session.undoUpdates();
    throw;
  }
}

DictionaryFeatureProvider Model::Impl::finish(Worker& worker, std::span<const rt::Tensor> results,
                                              State::Impl* state, const PredictionOptions& options) const {
  std::vector<Worker::Transfer>& transfers = worker.transfers;
  transfers.clear();
  DictionaryFeatureProvider::Dictionary dictionary;
  for (const Output& out : outputs) {
    const rt::Tensor& source = results[out.planIndex];
    auto backing = options.outputBackings.find(out.name);
    if (backing != options.outputBackings.end()) {
      const MultiArray& target = backing->second;
      if (target.shape() != source.shape()) {
        throw ModelError(Code::invalidOutputBacking, out.name,
                         "the output is " + shapeText(source.shape()) + ", the backing " + shapeText(target.shape()));
      }
      if (isFloating(target.dataType()) != isFloating(out.type)) {
        throw ModelError(Code::invalidOutputBacking, out.name,
                         "the output is " + std::string(name(out.type)) + ", the backing " +
                             std::string(name(target.dataType())));
      }
      transfers.push_back({&source, target});
    } else {
      transfers.push_back({&source, uninitialisedArray(source.shape(), out.type)});
    }
    dictionary.emplace(out.name, transfers.back().target);
  }
  for (const StateSlot& s : states) {
    const rt::Tensor& source = results[s.planOutput];
    auto working = state->working.find(s.name);
    const MultiArray& target = working != state->working.end() && working->second.current
                                   ? working->second.floats
                                   : state->buffers.find(s.name)->second;
    if (target.shape() != source.shape()) {
      throw ModelError(Code::predictionFailed, s.name,
                       "the graph gave a new state of " + shapeText(source.shape()) + " for " +
                           shapeText(target.shape()));
    }
    transfers.push_back({&source, target});
  }

  // A result may still lie in caller memory (an input passed through); one
  // that a write into another target would change is copied aside first.
  std::vector<rt::Tensor> asides;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const Span source = spanOf(*transfers[i].source);
    for (std::size_t j = 0; j < transfers.size(); ++j) {
      const MultiArray& target = transfers[j].target;
      const bool sameLayout = i == j && target.dataPointer() == transfers[i].source->rawData() &&
                              target.isContiguous() &&
                              elementTypeOf(transfers[i].source->type()) == ml::elementTypeOf(target.dataType());
      if (!sameLayout && source.overlaps(spanOf(target))) {
        if (asides.empty()) asides.reserve(transfers.size());  // pointers into it must stay valid
        asides.push_back(transfers[i].source->clone());
        transfers[i].source = &asides.back();
        break;
      }
    }
  }

  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const rt::Tensor& source = *transfers[i].source;
    const MultiArray& target = transfers[i].target;
    // A state the step passed on unchanged is already where it goes.
    if (source.rawData() == target.dataPointer() && target.isContiguous() &&
        elementTypeOf(source.type()) == ml::elementTypeOf(target.dataType())) {
      continue;
    }
    std::int64_t dense[maxArrayRank];
    const std::span<std::int64_t> sourceStrides(dense, source.shape().size());
    denseStrides(source.shape(), sourceStrides);
    const bool fitted = copyElements(source.shape(), {source.rawData(), elementTypeOf(source.type()), sourceStrides},
                                     {target.dataPointer(), ml::elementTypeOf(target.dataType()), target.strides()});
    if (!fitted) {
      const std::string which = i < outputs.size() ? outputs[i].name : states[i - outputs.size()].name;
      throw ModelError(Code::predictionFailed, which, "a value does not fit a 32-bit integer");
    }
  }
  transfers.clear();
  return DictionaryFeatureProvider(std::move(dictionary));
}

Model Model::load(const fs::path& folder, const ModelConfiguration& configuration) {
  return load(folder, configuration, false);
}

Model Model::loadKeepingPackedWeights(const fs::path& folder, const ModelConfiguration& configuration) {
  return load(folder, configuration, true);
}

Model Model::load(const fs::path& folder, const ModelConfiguration& configuration, bool keepPackings) {
  const ModelFolderMetadata metadata = readModelFolderMetadata(folder);
  const std::string functionName = configuration.functionName.value_or(metadata.defaultFunctionName);
  const FunctionMetadata* function = metadata.function(functionName);
  if (!function) throw ModelError(Code::functionNotFound, functionName, "in " + folder.string());
  // Kept for as long as a weight not yet read needs it: weights are read
  // from the file when first used, and those a packing kept beside the
  // graph stands for, never.
  auto mapping = std::make_shared<MappedModelFile>(mapFunctionGraph(folder, functionName));
  const fs::path graphPath = folder / modelWeightsFolderName / (functionName + ".onnx");
  const fs::path packedPath = folder / modelWeightsFolderName / (functionName + std::string(packedWeightsExtension));
  std::uint64_t graphDigest = 0;

  auto impl = std::make_shared<Impl>();
  impl->folder = folder;
  impl->function = functionName;
  impl->configuration = configuration;
  impl->description.metadata = metadata.metadata;
  for (const FeatureDescription& d : function->inputs) impl->description.inputDescriptionsByName.emplace(d.name, d);
  for (const FeatureDescription& d : function->outputs) impl->description.outputDescriptionsByName.emplace(d.name, d);
  for (const StateMetadata& s : function->states) {
    FeatureDescription d = s.description;
    d.type = FeatureType::state;
    impl->description.stateDescriptionsByName.emplace(d.name, std::move(d));
  }

  try {
    rt::Graph graph = rt::Graph::read(mapping->bytes(), rt::ReadOptions{.keepAlive = mapping});
    mapping.reset();
    graphDigest = graph.sourceDigest();
    std::shared_ptr<const rt::PackedWeightFile> stored;
    std::error_code missing;
    if (!keepPackings && graphDigest != 0 && fs::exists(fs::symlink_status(packedPath, missing))) {
      // Null when it was made for another graph: packed as usual then.
      stored = rt::PackedWeightFile::open(packedPath, graphDigest);
    }
    const std::vector<std::string> graphInputs = graph.inputNames();

    // Every graph input is a described input or a state's input, and every
    // one of those is a graph input.
    std::vector<Impl::Input> inputs(graphInputs.size());
    std::vector<bool> found(graphInputs.size(), false);
    auto bind = [&](const std::string& graphName, Impl::Input input) {
      auto at = std::find(graphInputs.begin(), graphInputs.end(), graphName);
      if (at == graphInputs.end()) {
        throw ModelError(Code::invalidModel, graphName, "the graph has no input of that name");
      }
      const std::size_t k = static_cast<std::size_t>(at - graphInputs.begin());
      const rt::Fact& fact = graph.inputFact(k);
      if (!fact.type) throw ModelError(Code::invalidModel, graphName, "the graph leaves the input's type open");
      if (!fits(input.constraint.dataType, *fact.type)) {
        throw ModelError(*fact.type == rt::DataType::boolean ? Code::unsupportedModel : Code::invalidModel, graphName,
                         "described as " + std::string(name(input.constraint.dataType)) + ", the graph reads " +
                             std::string(rt::name(*fact.type)));
      }
      if (fact.shape && fact.shape->size() != input.constraint.shape.size()) {
        throw ModelError(Code::invalidModel, graphName,
                         "described with " + std::to_string(input.constraint.shape.size()) +
                             " dimensions, the graph reads " + std::to_string(fact.shape->size()));
      }
      input.graphType = *fact.type;
      inputs[k] = std::move(input);
      found[k] = true;
    };
    for (const FeatureDescription& d : function->inputs) bind(d.name, {false, d.name, d.multiArrayConstraint});
    for (const StateMetadata& s : function->states) {
      bind(s.input, {true, s.description.name, s.description.multiArrayConstraint});
    }
    for (std::size_t k = 0; k < graphInputs.size(); ++k) {
      if (!found[k]) {
        throw ModelError(Code::invalidModel, graphInputs[k], "the graph reads an input the metadata does not describe");
      }
    }

    // Extents the constraints pin down become constants of the graph, also
    // where a symbol of the graph stands for them in another input.
    std::map<int, std::pair<rt::Symbol, std::int64_t>> pins;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const rt::Fact& fact = graph.inputFact(k);
      if (!fact.shape) continue;
      for (std::size_t d = 0; d < fact.shape->size(); ++d) {
        const rt::Dim& dim = (*fact.shape)[d];
        const std::optional<std::int64_t> pinned = inputs[k].constraint.pinnedExtent(d);
        if (dim.isConstant()) {
          if (pinned != dim.value()) {
            throw ModelError(Code::invalidModel, graphInputs[k],
                             "the graph takes extent " + std::to_string(dim.value()) + " in dimension " +
                                 std::to_string(d) + ", the metadata accepts " + inputs[k].constraint.describe());
          }
        } else if (pinned && isPureSymbol(dim)) {
          const int id = dim.terms()[0].first;
          const rt::Symbol symbol = *graph.symbols().find(graph.symbols().nameOf(id));
          auto [at, inserted] = pins.emplace(id, std::pair(symbol, *pinned));
          if (!inserted && at->second.second != *pinned) {
            throw ModelError(Code::invalidModel, graphInputs[k], "the constraints give one graph dimension two extents");
          }
        }
      }
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const rt::Fact& fact = graph.inputFact(k);
      const std::size_t rank = inputs[k].constraint.shape.size();
      rt::DimShape dims;
      for (std::size_t d = 0; d < rank; ++d) {
        const std::optional<std::int64_t> pinned = inputs[k].constraint.pinnedExtent(d);
        rt::Dim dim = fact.shape ? (*fact.shape)[d] : rt::Dim::unknown();
        for (const auto& [id, pin] : pins) {
          if (dim.isKnown()) dim = dim.substituted(pin.first, pin.second);
        }
        if (!dim.isKnown()) {
          dim = pinned ? rt::Dim(*pinned) : rt::Dim(graph.symbol(graphInputs[k] + ":" + std::to_string(d)));
        }
        dims.push_back(std::move(dim));
      }
      graph.setInputFact(k, inputs[k].graphType, std::move(dims));
    }

    std::vector<std::string> wanted;
    for (const FeatureDescription& d : function->outputs) wanted.push_back(d.name);
    for (const StateMetadata& s : function->states) wanted.push_back(s.output);
    graph.selectOutputs(wanted);
    // The graph, then the typed graph, are handed on rather than copied:
    // weights folded or packed on the way are freed as soon as they are.
    rt::TypedGraph typed = std::move(graph).intoTyped();
    typed.optimise();
    impl->plan.emplace(std::move(typed), rt::PlanOptions{.intraOpThreads = intraOpThreads(configuration),
                                              .reducedPrecision = configuration.reducedPrecision.value_or(
                                                  allowsReducedPrecision(metadata.metadata)),
                                              .storedWeights = std::move(stored),
                                              .recordPackings = keepPackings});
    const rt::Plan& plan = *impl->plan;
    if (plan.inputCount() != inputs.size() || plan.outputCount() != wanted.size()) {
      throw ModelError(Code::invalidModel, graphPath.string(), "the planned graph lost an input or an output");
    }
    // The plan keeps the graph's input order; check it did.
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      if (plan.inputNames()[k] != graphInputs[k]) {
        throw ModelError(Code::invalidModel, graphPath.string(), "the planned graph reordered its inputs");
      }
    }
    impl->inputs = std::move(inputs);

    for (std::size_t i = 0; i < function->outputs.size(); ++i) {
      const FeatureDescription& d = function->outputs[i];
      const rt::Fact& fact = plan.outputFact(i);
      if (!fact.type || !fits(d.multiArrayConstraint.dataType, *fact.type)) {
        throw ModelError(fact.type == rt::DataType::boolean ? Code::unsupportedModel : Code::invalidModel, d.name,
                         "described as " + std::string(name(d.multiArrayConstraint.dataType)) +
                             ", the graph gives " + std::string(fact.type ? rt::name(*fact.type) : "no type"));
      }
      impl->outputs.push_back({d.name, i, d.multiArrayConstraint.dataType, *fact.type});
    }
    for (std::size_t s = 0; s < function->states.size(); ++s) {
      const StateMetadata& state = function->states[s];
      const std::size_t planOutput = function->outputs.size() + s;
      const rt::Fact& fact = plan.outputFact(planOutput);
      const MultiArrayConstraint& c = state.description.multiArrayConstraint;
      if (!fact.type || !fits(c.dataType, *fact.type)) {
        throw ModelError(Code::invalidModel, state.output, "the new state has another data type than the state");
      }
      if (fact.isConcrete() && rt::concrete(*fact.shape) != c.shape) {
        throw ModelError(Code::invalidModel, state.output,
                         "the new state is " + shapeText(rt::concrete(*fact.shape)) + ", the state " + shapeText(c.shape));
      }
      impl->states.push_back({state.description.name, planOutput, c});
    }
  } catch (...) {
    rethrowLoadFailure(graphPath);
  }

  if (keepPackings && graphDigest != 0) {
    try {
      rt::PackedWeightFile::write(packedPath, graphDigest, *impl->plan->data().packedWeights);
    } catch (const fs::filesystem_error& e) {
      throw ModelError(Code::compilationFailed, packedPath.string(), e.code().message());
    }
  }
  // Reading and planning freed much more than the plan keeps.
  rt::releaseFreeHeapMemory();
  logger().info("Loaded {} function {} for compute units {}; it runs on the CPU", log::pub(folder.filename().string()),
                log::pub(functionName), log::pub(name(configuration.computeUnits)));
  return Model(std::move(impl));
}

const ModelDescription& Model::modelDescription() const noexcept { return impl_->description; }
const ModelConfiguration& Model::configuration() const noexcept { return impl_->configuration; }
const std::string& Model::functionName() const noexcept { return impl_->function; }
const fs::path& Model::folder() const noexcept { return impl_->folder; }

Model Model::fromFunction(ModelDescription description, Function function, ModelConfiguration configuration,
                          fs::path folder) {
  auto impl = std::make_shared<Impl>();
  impl->folder = std::move(folder);
  impl->function = configuration.functionName.value_or(std::string(defaultFunctionName));
  impl->configuration = std::move(configuration);
  for (auto& [name, d] : description.stateDescriptionsByName) {
    d.type = FeatureType::state;
    impl->states.push_back({name, 0, d.multiArrayConstraint});
  }
  impl->description = std::move(description);
  impl->callable = std::move(function);
  return Model(std::move(impl));
}

State Model::makeState() const { return impl_->freshState(); }

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input, const PredictionOptions& options) const {
  if (!impl_->states.empty()) return prediction(input, impl_->freshState(), options);
  if (impl_->callable) {
    State::Impl none;
    return impl_->runFunction(input, none);
  }
  std::unique_ptr<Worker> worker = impl_->borrow();
  // A worker whose run failed is dropped, not reused.
  DictionaryFeatureProvider result = impl_->run(*worker, input, nullptr, options);
  impl_->giveBack(std::move(worker));
  return result;
}

DictionaryFeatureProvider Model::prediction(const FeatureProvider& input, const State& state,
                                            const PredictionOptions& options) const {
  if (impl_->callable) {
    std::lock_guard lock(state.impl_->mutex);
    return impl_->runFunction(input, *state.impl_);
  }
  std::unique_ptr<Worker> worker = impl_->borrow();
  std::lock_guard lock(state.impl_->mutex);
  DictionaryFeatureProvider result = impl_->run(*worker, input, state.impl_.get(), options);
  impl_->giveBack(std::move(worker));
  return result;
}

ArrayBatchProvider Model::predictions(const BatchProvider& batch, const PredictionOptions& options) const {
  if (!options.outputBackings.empty()) {
    throw ModelError(Code::invalidOutputBacking, impl_->function, "batch predictions take no output backings");
  }
  std::vector<DictionaryFeatureProvider> results;
  results.reserve(batch.count());
  if (impl_->callable) {
    for (std::size_t i = 0; i < batch.count(); ++i) results.push_back(prediction(batch.features(i), options));
    return ArrayBatchProvider(std::move(results));
  }
  std::unique_ptr<Worker> worker = impl_->borrow();
  std::optional<State> scratch;
  if (!impl_->states.empty()) scratch = impl_->freshState();
  for (std::size_t i = 0; i < batch.count(); ++i) {
    if (scratch) {
      // Each item starts from a fresh state, as a single prediction would.
      for (auto& entry : scratch->impl_->buffers) {
        std::memset(entry.second.dataPointer(), 0, entry.second.byteLength());
      }
      for (auto& entry : scratch->impl_->working) entry.second.current = false;
    }
    results.push_back(impl_->run(*worker, batch.features(i), scratch ? scratch->impl_.get() : nullptr, options));
  }
  impl_->giveBack(std::move(worker));
  return ArrayBatchProvider(std::move(results));
}

namespace {

// The inputs a model reads, taken from the provider now.
DictionaryFeatureProvider snapshot(const ModelDescription& description, const FeatureProvider& input) {
  DictionaryFeatureProvider::Dictionary values;
  for (const auto& entry : description.inputDescriptionsByName) {
    if (auto value = input.featureValue(entry.first)) values.emplace(entry.first, std::move(*value));
  }
  return DictionaryFeatureProvider(std::move(values));
}

}  // namespace

std::future<DictionaryFeatureProvider> Model::predictionAsync(const FeatureProvider& input,
                                                              const PredictionOptions& options) const {
  return std::async(std::launch::async, [model = *this, features = snapshot(impl_->description, input), options] {
    return model.prediction(features, options);
  });
}

std::future<DictionaryFeatureProvider> Model::predictionAsync(const FeatureProvider& input, const State& state,
                                                              const PredictionOptions& options) const {
  return std::async(std::launch::async, [model = *this, features = snapshot(impl_->description, input), state, options] {
    return model.prediction(features, state, options);
  });
}

}  // namespace platform::ml
