// The model array cache (reuse, the shared budget, prewarming, threads),
// the default model configuration and the models folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryUtils.h"
#include "Dezerezizi/Foundation/MLArrayCache.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {

using platform::ml::MultiArray;
using Type = platform::ml::MultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Key = MLArrayCache::CacheKey;

// Each pass constructs its own MultiArray, so the elements are distinct under isSameArray. The
// tests that hand them back one by one need this, because the cache holds the same array only
// once.
std::vector<MultiArray> arrays(std::size_t count, const Shape& shape, Type type = Type::float32) {
  std::vector<MultiArray> made;
  for (std::size_t i = 0; i < count; ++i) made.emplace_back(shape, type);
  return made;
}

TEST(MLArrayCache, ReusesReturnedArraysAsTheyWereLeft) {
  MLArrayCache cache;
  const MultiArray fresh = cache.getArray({1, 240000}, Type::float32);
  // A miss makes a new array without adding a key; the key appears once an array is returned.
  EXPECT_EQ(cache.keyCount(), 0u);
  // Strides count elements, last dimension first: 1 for the inner one, 240000 for the outer one.
  EXPECT_EQ(fresh.strides(), (Shape{240000, 1}));
  EXPECT_EQ(fresh[239999], 0.0);

  // The 0.25 is a marker that must survive the round trip. The cache does not clear what it hands
  // out again, so a caller that needs zeros has to write them itself.
  fresh.setValue(5, 0.25);
  cache.returnArray(fresh);
  EXPECT_EQ(cache.idleCount({{1, 240000}, Type::float32}), 1u);
  const MultiArray again = cache.getArray({1, 240000}, Type::float32);
  EXPECT_TRUE(again.isSameArray(fresh));
  EXPECT_EQ(again[5], 0.25);
  EXPECT_EQ(cache.keyCount(), 1u);  // the emptied list stays as a key
  EXPECT_EQ(cache.idleCount({{1, 240000}, Type::float32}), 0u);

  // The most recently returned comes out first; the data type is part of the key.
  const MultiArray a({4}, Type::float32);
  const MultiArray b({4}, Type::float32);
  cache.returnArray(a);
  cache.returnArray(b);
  // Taking b leaves a idle, so the int32 request that follows has an array of the right shape but
  // the wrong type to pass over.
  EXPECT_TRUE(cache.getArray({4}, Type::float32).isSameArray(b));
  EXPECT_FALSE(cache.getArray({4}, Type::int32).isSameArray(a));

  // Given back twice, an array is still held once.
  cache.returnArray(a);
  cache.returnArray(a);
  // The array a was already idle before these two calls, and b was taken and not given back, so
  // the count is 1.
  EXPECT_EQ(cache.idleCount({{4}, Type::float32}), 1u);

  EXPECT_EQ(&MLArrayCache::shared(), &MLArrayCache::shared());
}

TEST(MLArrayCache, KeysShareTheBudget) {
  MLArrayCache cache;
  // With one key the whole budget of 100 is open to it, and the last of the 101 arrays is dropped.
  for (const MultiArray& a : arrays(101, {8})) cache.returnArray(a);
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 100u);

  // A second key: the full list keeps its arrays but takes no more until
  // it is below half.
  cache.returnArray(MultiArray({9}, Type::float32));
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 100u);
  // Two keys get 100 / 2 = 50 each. The list holds 100, so this array is refused, though nothing
  // already held is evicted.
  cache.returnArray(MultiArray({8}, Type::float32));
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 100u);
  // The arrays taken here are not returned: 100 - 51 leaves 49, one below the share of 50. The
  // next return is therefore accepted and the one after it refused.
  for (int i = 0; i < 51; ++i) cache.getArray({8}, Type::float32);
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 49u);
  cache.returnArray(MultiArray({8}, Type::float32));
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 50u);
  cache.returnArray(MultiArray({8}, Type::float32));
  EXPECT_EQ(cache.idleCount({{8}, Type::float32}), 50u);

  // Three keys: 33 each; a key not yet present does not count itself.
  MLArrayCache three;
  three.returnArray(MultiArray({1}, Type::float32));
  three.returnArray(MultiArray({2}, Type::float32));
  // 100 / 3 rounds down to 33, so 7 of the 40 arrays are dropped.
  for (const MultiArray& a : arrays(40, {3})) three.returnArray(a);
  EXPECT_EQ(three.idleCount({{3}, Type::float32}), 33u);
}

TEST(MLArrayCache, PrewarmMakesArraysPerRequest) {
  struct Case {
    std::size_t requests;
    std::size_t each;
  };
  // The expected counts fit the smaller of 5 and 100 / requests: 100 / 3 = 33 gives 5, 100 / 30
  // gives 3, and 100 / 150 gives 0.
  for (const Case& c : {Case{1, 5}, Case{3, 5}, Case{30, 3}, Case{150, 0}}) {
    MLArrayCache cache;
    std::vector<MLArrayCache::Request> requests;
    // Using i + 1 gives each request its own non-zero shape, so the number of keys must equal the
    // number of requests.
    for (std::size_t i = 0; i < c.requests; ++i) requests.push_back({{static_cast<std::int64_t>(i + 1)}, Type::float32});
    cache.prewarm(requests);
    // This holds for 150 requests too: their keys exist although their lists are empty.
    EXPECT_EQ(cache.keyCount(), c.requests);
    for (const auto& [shape, type] : requests) EXPECT_EQ(cache.idleCount({shape, type}), c.each) << c.requests;
  }

  // The recogniser's warm-up.
  MLArrayCache cache;
  cache.prewarm({{{1, 240000}, Type::float32}, {{1}, Type::int32}, {{2, 1, 640}, Type::float32}});
  EXPECT_EQ(cache.idleCount({{2, 1, 640}, Type::float32}), 5u);
  const MultiArray state = cache.getArray({2, 1, 640}, Type::float32);
  EXPECT_EQ(state[2 * 640 - 1], 0.0);

  // A key's idle arrays are replaced by exactly the new ones.
  const std::vector<MultiArray> old = arrays(20, {6});
  for (const MultiArray& a : old) cache.returnArray(a);
  EXPECT_EQ(cache.idleCount({{6}, Type::float32}), 20u);
  cache.prewarm({{{6}, Type::float32}});
  EXPECT_EQ(cache.idleCount({{6}, Type::float32}), 5u);
  // Exactly five are idle, so the five calls empty the list and look at each prewarmed array.
  for (int i = 0; i < 5; ++i) {
    const MultiArray taken = cache.getArray({6}, Type::float32);
    for (const MultiArray& a : old) EXPECT_FALSE(taken.isSameArray(a));
  }
  // A later duplicate request replaces an earlier one.
  MLArrayCache duplicates;
  duplicates.prewarm({{{7}, Type::float32}, {{7}, Type::float32}});
  // Two requests for one key leave 5 arrays, not 10.
  EXPECT_EQ(duplicates.idleCount({{7}, Type::float32}), 5u);
  EXPECT_THROW(duplicates.prewarm({{{-7}, Type::float32}}), ANEMemoryUtils::ANEMemoryError);
}

TEST(MLArrayCache, KeysHashByShapeAndType) {
  // Equal keys must hash alike for a hash table to find them. The inequalities ask for more than
  // that, as unequal keys may legally collide, so a changed hash can fail here. They cover type,
  // dimension order, and {12} against {1, 2}, which would match if the digits were simply run
  // together.
  const MLArrayCache::CacheKeyHash hash;
  EXPECT_EQ(hash(Key{{1, 2}, Type::float32}), hash(Key{{1, 2}, Type::float32}));
  EXPECT_NE(hash(Key{{1, 2}, Type::float32}), hash(Key{{1, 2}, Type::int32}));
  EXPECT_NE(hash(Key{{1, 2}, Type::float32}), hash(Key{{2, 1}, Type::float32}));
  EXPECT_NE(hash(Key{{12}, Type::float32}), hash(Key{{1, 2}, Type::float32}));
  EXPECT_EQ(Key({{3}, Type::float16}), Key({{3}, Type::float16}));
}

TEST(MLArrayCache, NeverHandsOneArrayToTwoCallers) {
  MLArrayCache cache;
  std::mutex mutex;
  // Holds the data pointers of the arrays that are out at the moment. The mutex guards both this
  // set and the flag; the cache is called outside it, so its own locking is what gets tested.
  std::set<void*> inUse;
  bool twice = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 300; ++k) {
        const MultiArray a = cache.getArray({16}, Type::float32);
        {
          std::lock_guard lock(mutex);
          // A failed insert means another thread still has this storage.
          if (!inUse.insert(a.dataPointer()).second) twice = true;
        }
        std::this_thread::yield();
        {
          std::lock_guard lock(mutex);
          // The pointer has to leave the set before the array goes back. In the other order a
          // second thread could rightly receive the array while its pointer was still listed, and
          // the test would report a false double use.
          inUse.erase(a.dataPointer());
        }
        cache.returnArray(a);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(twice);
  // Each thread has at most one array out, and a new one is needed only when none is idle, so six
  // threads never need more than six.
  EXPECT_LE(cache.idleCount({{16}, Type::float32}), 6u);
}

TEST(MLModelConfigurationUtils, DefaultConfigurationAndModelsFolder) {
  const auto configuration = MLModelConfigurationUtils::defaultConfiguration(platform::ml::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(configuration.computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_FALSE(configuration.functionName);

  auto temp = platform::PrivateTempFolder::create("dezerezizi-models-");
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After that,
  // saved serves only to tell an unset variable from an empty one.
  const std::string savedValue = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", temp.path().c_str(), 1);
  const auto root = MLModelConfigurationUtils::defaultModelsDirectory();
  EXPECT_EQ(root, temp.path() / "Dezerezizi" / "Models");
  const auto variant = MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou160);
  EXPECT_EQ(variant, root / "parakeet-eou-streaming" / "160ms");
  EXPECT_EQ(variant.filename(), "160ms");
  // Asking for the paths creates no folders.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "Dezerezizi"));
  // The environment belongs to the whole process, so later tests would otherwise see the temporary
  // folder. The checks above are EXPECTs, which do not return early, so a failed one still reaches
  // this step.
  if (saved) {
    ::setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

TEST(MLModelConfigurationUtils, AsynchronousPredictionPassesResultsAndErrors) {
  // Sinks are global to the process; the current ones are kept so that the last line can put them
  // back.
  const auto savedSinks = platform::log::sinks();
  platform::log::setSinks({std::make_shared<platform::log::MemorySink>()});
  auto temp = platform::PrivateTempFolder::create("dezerezizi-async-");
  const auto model = platform::ml::Model::load(platform::ml::test::writeModelFolder(
      temp.path(), "Negate", platform::ml::test::onnxFromText(R"(
        <ir_version: 8, opset_import: ["" : 17]>
        g (float[1, N] x) => (float[1, N] y) { y = Neg(x) }
      )")),
      MLModelConfigurationUtils::defaultConfiguration(platform::ml::ComputeUnits::all));
  MultiArray x({1, 2}, Type::float32);
  x.setValue(1, 4);
  auto result = asyncPrediction(model, platform::ml::DictionaryFeatureProvider({{"x", x}}), {}).get();
  EXPECT_EQ((*result.multiArray("y"))[1], -4.0);
  // The empty provider lacks x. The call stands outside the try block because the error is
  // expected from get(), not from starting the prediction.
  auto failing = asyncPrediction(model, platform::ml::DictionaryFeatureProvider(), {});
  try {
    failing.get();
    // ADD_FAILURE records the failure and carries on, whereas FAIL would return and skip restoring
    // the sinks.
    ADD_FAILURE() << "no error";
  } catch (const platform::ml::ModelError& e) {
    EXPECT_EQ(e.code(), platform::ml::ModelError::Code::featureMissing);
  }
  platform::log::setSinks(savedSinks);
}

}  // namespace
}  // namespace dezerezizi
