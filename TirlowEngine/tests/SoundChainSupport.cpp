#include "SoundChainSupport.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/foundation/Crypto/Sha256.h"

struct DenoiseState {
  std::int64_t hop = 0;
  float gain = 1;
  std::deque<float> delay;  // empty in pass-through
  std::atomic<bool> inside{false};
};

namespace tirlow::testing {

namespace {

void put(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(char((value >> (8 * i)) & 0xFF));
}

DenoiseState* fakeCreate(const char*, float limit) {
  FakeDenoise& fake = FakeDenoise::settings();
  if (fake.failingCreates > 0) {
    --fake.failingCreates;
    return nullptr;
  }
  ++fake.creates;
  ++fake.liveStates;
  auto* state = new DenoiseState;
  state->hop = fake.hop;
  state->gain = fake.gain;
  if (!(limit < 0.01f)) state->delay.assign(std::size_t(3 * fake.hop), 0.0f);
  return state;
}

std::uint64_t fakeFrameLength(DenoiseState* state) { return std::uint64_t(state->hop); }

float fakeProcess(DenoiseState* state, const float* input, float* output) {
  if (state->inside.exchange(true)) FakeDenoise::settings().overlapped = true;
  FakeDenoise::settings().frames += 1;
  for (std::int64_t i = 0; i < state->hop; ++i) {
    if (state->delay.empty()) {
      output[i] = input[i];
    } else {
      state->delay.push_back(input[i] * state->gain);
      output[i] = state->delay.front();
      state->delay.pop_front();
    }
  }
  state->inside = false;
  return 0;
}

void fakeFree(DenoiseState* state) {
  --FakeDenoise::settings().liveStates;
  delete state;
}

}  // namespace

void writeFloatWav(const std::filesystem::path& path, const Samples& channels, double rate) {
  const std::uint32_t count = std::uint32_t(channels.size());
  const std::uint32_t frames = channels.empty() ? 0 : std::uint32_t(channels.front().size());
  const std::uint32_t data = frames * count * 4;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put(out, 16, 4);
  put(out, 3, 2);  // IEEE float
  put(out, count, 2);
  put(out, std::uint32_t(rate), 4);
  put(out, std::uint32_t(rate) * count * 4, 4);
  put(out, count * 4, 2);
  put(out, 32, 2);
  out.write("data", 4);
  put(out, data, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) out.write(reinterpret_cast<const char*>(&channel[i]), 4);
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TrackFolder::TrackFolder() : folder_(platform::PrivateTempFolder::create("tirlow-soundchain-")) {}

std::shared_ptr<const AudioSource> TrackFolder::track(const std::string& name, const Samples& channels,
                                                      double rate) const {
  writeFloatWav(path(name), channels, rate);
  return AudioSource::open(path(name));
}

FakeDenoise& FakeDenoise::settings() {
  static FakeDenoise fake;
  return fake;
}

void FakeDenoise::reset() {
  FakeDenoise& fake = settings();
  fake.hop = 480;
  fake.gain = 1;
  fake.failingCreates = 0;
  fake.creates = 0;
  fake.liveStates = 0;
  fake.frames = 0;
  fake.overlapped = false;
}

DenoiseEntries FakeDenoise::entries() {
  DenoiseEntries entries;
  entries.create = fakeCreate;
  entries.frameLength = fakeFrameLength;
  entries.processFrame = fakeProcess;
  entries.free = fakeFree;
  return entries;
}

FakeNoiseModel::FakeNoiseModel() : folder_(platform::PrivateTempFolder::create("tirlow-noise-model-")) {
  FakeDenoise::reset();
  const std::vector<std::uint8_t> bytes = {0x1F, 0x8B, 0x08, 0x00, 't', 'e', 's', 't'};
  std::ofstream(archive(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  digest_ = platform::Sha256::hex(platform::Sha256::of(std::span<const std::uint8_t>(bytes)));
  binding_ = std::make_unique<Denoiser::ScopedBinding>(Denoiser::Binding{FakeDenoise::entries(), digest_});
}

std::filesystem::path NoiseModel::generated(const std::string& name) {
  return std::filesystem::path(TIRLOW_BINARY_DIR) / "noisereducer/models" / name;
}

NoiseModel::NoiseModel(const std::string& name) : folder_(platform::PrivateTempFolder::create("tirlow-noise-model-")) {
  std::filesystem::copy_file(generated(name), archive());
  digest_ = digestOfFile(archive());
  binding_ = std::make_unique<Denoiser::ScopedBinding>(Denoiser::Binding{DenoiseEntries::library(), digest_});
}

std::filesystem::path NoiseModel::archive() const { return folder_.path() / RenderGraph::noiseModelFileName; }

std::string digestOfFile(const std::filesystem::path& path) {
  return platform::Sha256::hex(platform::sha256OfFile(path, {}));
}

std::filesystem::path FakeNoiseModel::archive() const { return folder_.path() / "NoiseModel3_onnx.tar.gz"; }

}  // namespace tirlow::testing
