// The state the real-time render callback works on. It mixes the original
// and cleaned rings of the active bank with a weight that fades between the
// two sounds, cross-fades to the next bank, takes new banks from a mailbox
// without ever waiting, counts underruns and missed swaps, notices the end
// of the edit and publishes the play position. The engine talks to it only
// through its atomics and the mailbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "Tirlow/Playback/PlaybackBank.h"
#include "platform/audio/Output/AudioOutput.h"

namespace tirlow {

class PlaybackCore final : public platform::audio::AudioRenderer {
 public:
  static constexpr std::int64_t chunkFrames = 4096;

  // A bank offered to the render thread. The bank is owned by the engine's
  // bank list, never by the mail.
  struct Mail {
    PlaybackBank* bank = nullptr;
    int id = 0;
    std::optional<std::int64_t> at;  // take over exactly there; none = when ready
    bool replace = false;            // take over at once, no cross-fade
    int seek = 0;                    // the engine's seek generation at posting
    bool follow = false;             // skip ahead to the active bank's frame first
  };

  // `fadeFrames` below 2 counts as 1.
  PlaybackCore(int channels, std::int64_t fadeFrames);

  int channels() const noexcept { return channels_; }
  std::int64_t fadeFrames() const noexcept { return fadeFrames_; }

  // The render callback: fills `bufferCount` buffers of `frames` frames.
  void render(std::size_t frames, float* const* buffers, std::size_t bufferCount) noexcept override;

  // Engine side: puts a mail in and gives back the one still untaken.
  std::optional<Mail> post(Mail mail);

  std::atomic<std::int64_t> position{0};
  std::atomic<bool> playing{false};
  std::atomic<bool> wantsCleaned{true};
  std::atomic<bool> ended{false};
  std::atomic<std::int64_t> underruns{0};
  std::atomic<std::int64_t> missedSwaps{0};
  std::atomic<int> appliedSeek{0};
  std::atomic<bool> snapsMode{true};
  std::atomic<int> activeBankID{-1};
  std::atomic<int> pendingBankID{-1};

  // Render-thread state, for tests that drive the core directly.
  float weight() const noexcept { return weight_; }
  bool isSwapping() const noexcept { return swapping_; }

 private:
  void takeMail() noexcept;
  void considerSwap() noexcept;
  void completeSwap() noexcept;
  void takeOver(const Mail& mail) noexcept;
  void publishPosition() noexcept;
  void mix(std::int64_t take, float target, float step, float* const* buffers, std::size_t bufferCount,
           std::int64_t done) noexcept;

  int channels_;
  std::int64_t fadeFrames_;
  std::mutex mailboxLock_;
  std::optional<Mail> mailbox_;

  PlaybackBank* active_ = nullptr;
  std::optional<Mail> pending_;
  bool swapping_ = false;
  std::int64_t swapDone_ = 0;
  float weight_ = 1.0f;
  std::vector<float> scratch_;
  std::vector<float*> activeOriginal_, activeCleaned_, nextOriginal_, nextCleaned_;
  std::vector<float> weights_, fractions_;  // per frame of a chunk
};

}  // namespace tirlow
