/*
 * Mixes the playing bank into the output buffers and moves from one bank to the next. `render`
 * takes mail, then works in chunks: it decides on a waiting swap, reads the same number of frames
 * from each ring involved, mixes them and advances the cross-fade. `active_`, `pending_`,
 * `swapping_` and `weight_` belong to the render thread and need no lock; other threads reach it
 * through the mailbox and the atomics. `pending_` must stay set for as long as `swapping_` is
 * true.
 */
#include "Tirlow/Playback/PlaybackCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tirlow {

PlaybackCore::PlaybackCore(int channels, std::int64_t fadeFrames)
    : channels_(std::max(0, channels)), fadeFrames_(fadeFrames < 2 ? 1 : fadeFrames) {
  const std::size_t n = std::size_t(channels_);
  // One block holds four groups of channels, allocated here so that `render` need not allocate.
  // With 2 channels, channel 1 of group 2 starts at (2 * 2 + 1) * 4096 = 20480.
  scratch_.assign(4 * n * std::size_t(chunkFrames), 0.0f);
  auto group = [&](std::size_t g) {
    std::vector<float*> views(n);
    for (std::size_t c = 0; c < n; ++c) views[c] = scratch_.data() + (g * n + c) * std::size_t(chunkFrames);
    return views;
  };
  activeOriginal_ = group(0);
  activeCleaned_ = group(1);
  nextOriginal_ = group(2);
  nextCleaned_ = group(3);
  weights_.assign(std::size_t(chunkFrames), 0.0f);
  fractions_.assign(std::size_t(chunkFrames), 0.0f);
}

std::optional<PlaybackCore::Mail> PlaybackCore::post(Mail mail) {
  std::lock_guard lock(mailboxLock_);
  // The untaken mail goes back to the caller, who then knows that its bank never reached the
  // render thread.
  std::optional<Mail> old = std::move(mailbox_);
  mailbox_ = mail;
  return old;
}

void PlaybackCore::takeMail() noexcept {
  // During a cross-fade `pending_` describes the incoming bank, so newer mail stays in the mailbox
  // until `completeSwap` fetches it.
  if (swapping_ && playing.load(std::memory_order_relaxed)) return;
  std::optional<Mail> mail;
  {
    // If the engine holds the lock, the mail is left for a later call rather than blocking the
    // audio callback.
    std::unique_lock lock(mailboxLock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    mail.swap(mailbox_);
  }
  if (!mail) return;
  // With no active bank, or while paused, there is nothing to fade from, so even mail without
  // `replace` takes over at once.
  if (!mail->replace && active_ != nullptr && playing.load(std::memory_order_relaxed)) {
    pending_ = mail;
    pendingBankID.store(mail->id, std::memory_order_release);
    return;
  }
  takeOver(*mail);
}

void PlaybackCore::takeOver(const Mail& mail) noexcept {
  active_ = mail.bank;
  swapDone_ = 0;
  pending_.reset();
  swapping_ = false;
  activeBankID.store(mail.id, std::memory_order_release);
  pendingBankID.store(-1, std::memory_order_release);
  position.store(active_->currentFrame(), std::memory_order_release);
  if (mail.seek > appliedSeek.load(std::memory_order_relaxed)) appliedSeek.store(mail.seek, std::memory_order_release);
}

void PlaybackCore::considerSwap() noexcept {
  if (!pending_) return;
  PlaybackBank& next = *pending_->bank;
  const std::int64_t current = active_->currentFrame();
  if (pending_->at) {
    // The exact frame has gone by, so the swap is given up; the count in `missedSwaps` is how the
    // engine learns of it.
    if (current > *pending_->at) {
      pending_.reset();
      pendingBankID.store(-1, std::memory_order_release);
      missedSwaps.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (current < *pending_->at) return;
  } else if (pending_->follow) {
    const std::int64_t lag = current - next.currentFrame();
    const std::int64_t available = next.available();
    // With the active bank at 10000, the next at 9000 and 400 frames available, 400 are skipped
    // and the other 600 wait for a later pass. Both rings drop the same amount to stay aligned.
    if (lag > 0 && available > 0) {
      const std::int64_t skip = std::min(lag, available);
      next.original().discard(skip);
      next.cleaned().discard(skip);
    }
  }
  if (next.available() >= fadeFrames_ || next.isDone()) {
    swapping_ = true;
    swapDone_ = 0;
    if (pending_->seek > appliedSeek.load(std::memory_order_relaxed)) {
      appliedSeek.store(pending_->seek, std::memory_order_release);
    }
    return;
  }
  // Playback stands on the agreed frame but the next bank has too little for the fade. One frame
  // later the two banks would no longer line up, so this counts as missed too.
  if (pending_->at) {
    pending_.reset();
    pendingBankID.store(-1, std::memory_order_release);
    missedSwaps.fetch_add(1, std::memory_order_relaxed);
  }
}

void PlaybackCore::completeSwap() noexcept {
  const int id = pending_->id;
  active_ = pending_->bank;
  swapDone_ = 0;
  pending_.reset();
  swapping_ = false;
  activeBankID.store(id, std::memory_order_release);
  pendingBankID.store(-1, std::memory_order_release);
  takeMail();
}

void PlaybackCore::publishPosition() noexcept {
  std::int64_t frame = 0;
  if (swapping_ && pending_) {
    frame = pending_->bank->currentFrame();
  } else if (active_ != nullptr) {
    frame = active_->currentFrame();
  }
  position.store(frame, std::memory_order_release);
}

void PlaybackCore::mix(std::int64_t take, float target, float step, float* const* buffers, std::size_t bufferCount,
                       std::int64_t done) noexcept {
  // The weight of every frame first (it moves toward the target by one step
  // a frame; the last step lands exactly on it, whatever rounding the sum
  // of steps collected), then each channel in one plain loop.
  const bool fading = weight_ != target;
  float* w = weights_.data();
  if (fading) {
    // Frame m − 1 (counted from 0) is the first at the target: the one
    // whose step would come within a step of it.
    const float from = weight_;
    const float distance = std::abs(target - from);
    const float sign = target > from ? 1.0f : -1.0f;
    // With a step of 0.25 from 0 to 1, m is ceil(4 - 1.001) + 1 = 4: three ramp frames at 0.25,
    // 0.5 and 0.75, then the target. The extra 0.001 keeps rounding from adding a frame.
    const std::int64_t m =
        distance <= step * 1.001f ? 1 : std::int64_t(std::ceil(double(distance) / double(step) - 1.001)) + 1;
    const std::int64_t ramp = std::min(take, m - 1);
    for (std::int64_t i = 0; i < ramp; ++i) w[i] = from + sign * step * float(i + 1);
    for (std::int64_t i = ramp; i < take; ++i) w[i] = target;
    weight_ = ramp < take ? target : from + sign * step * float(take);
  }
  float* u = fractions_.data();
  if (swapping_) {
    const float scale = 1.0f / float(fadeFrames_);
    // A fade of 4 frames gives 0, 0.25, 0.5 and 0.75; `swapDone_` carries the count across chunks.
    for (std::int64_t i = 0; i < take; ++i) u[i] = float(swapDone_ + i) * scale;
  }
  const float constant = weight_;
  const std::size_t written = std::min(bufferCount, std::size_t(channels_));
  // Core channels beyond the output list are not heard; further outputs
  // take the last core channel.
  for (int c = 0; c < channels_ && std::size_t(c) < bufferCount; ++c) {
    const float* __restrict ao = activeOriginal_[std::size_t(c)];
    const float* __restrict ac = activeCleaned_[std::size_t(c)];
    float* __restrict out = buffers[c] + done;
    if (!swapping_) {
      if (fading) {
        for (std::int64_t i = 0; i < take; ++i) out[i] = ao[i] + (ac[i] - ao[i]) * w[i];
      } else {
        for (std::int64_t i = 0; i < take; ++i) out[i] = ao[i] + (ac[i] - ao[i]) * constant;
      }
    } else {
      const float* __restrict no = nextOriginal_[std::size_t(c)];
      const float* __restrict nc = nextCleaned_[std::size_t(c)];
      if (fading) {
        for (std::int64_t i = 0; i < take; ++i) {
          const float a = ao[i] + (ac[i] - ao[i]) * w[i];
          const float b = no[i] + (nc[i] - no[i]) * w[i];
          out[i] = a + u[i] * (b - a);
        }
      } else {
        for (std::int64_t i = 0; i < take; ++i) {
          const float a = ao[i] + (ac[i] - ao[i]) * constant;
          const float b = no[i] + (nc[i] - no[i]) * constant;
          out[i] = a + u[i] * (b - a);
        }
      }
    }
    if (c == channels_ - 1) {
      // This runs after the last core channel is mixed, so a mono core with two outputs copies its
      // finished channel 0 to output 1.
      for (std::size_t extra = written; extra < bufferCount; ++extra) {
        std::memcpy(buffers[extra] + done, out, std::size_t(take) * sizeof(float));
      }
    }
  }
}

void PlaybackCore::render(std::size_t frames, float* const* buffers, std::size_t bufferCount) noexcept {
  // A call for no frames may come with no buffers to clear (null pointers).
  if (frames > 0) {
    for (std::size_t b = 0; b < bufferCount; ++b) std::memset(buffers[b], 0, frames * sizeof(float));
  }
  takeMail();
  const float target = wantsCleaned.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
  if (snapsMode.exchange(false, std::memory_order_acq_rel)) weight_ = target;
  if (!playing.load(std::memory_order_relaxed) || active_ == nullptr) {
    // A mode change made while paused needs no fade. Returning here also leaves `position` as the
    // engine or `takeOver` set it.
    weight_ = target;
    return;
  }
  const std::int64_t n = std::int64_t(frames);
  const float step = 1.0f / float(fadeFrames_);
  std::int64_t done = 0;
  while (done < n) {
    std::int64_t chunk = std::min(n - done, chunkFrames);
    if (pending_) {
      if (!swapping_) considerSwap();
      if (swapping_ && pending_->bank->isFinished()) {
        completeSwap();
        continue;
      }
      if (!swapping_ && pending_ && pending_->at) {
        const std::int64_t current = active_->currentFrame();
        // From frame 9000 with a swap at 10000, a chunk of 4096 is cut to 1000, so the next pass
        // stands exactly on the swap frame.
        if (*pending_->at > current) chunk = std::min(chunk, *pending_->at - current);
      }
    }
    std::int64_t take = std::min(chunk, active_->available());
    // Neither bank may run short within a chunk, and the chunk may not run past the end of the
    // fade.
    if (swapping_) take = std::min({take, pending_->bank->available(), fadeFrames_ - swapDone_});
    if (take < 1) {
      if (active_->isFinished()) {
        if (swapping_) {
          completeSwap();
          continue;
        }
        if (pending_) {
          // The edit grew past this bank's end: the bank waiting to take
          // over plays on from here.
          const Mail mail = *pending_;
          takeOver(mail);
          continue;
        }
        ended.store(true, std::memory_order_release);
        playing.store(false, std::memory_order_release);
      } else {
        // The rest of the buffers stays silent from the clearing above. No frames are consumed, so
        // playback later resumes at the same frame.
        underruns.fetch_add(1, std::memory_order_relaxed);
      }
      break;
    }
    active_->original().read(take, activeOriginal_.data(), 0);
    active_->cleaned().read(take, activeCleaned_.data(), 0);
    if (swapping_) {
      pending_->bank->original().read(take, nextOriginal_.data(), 0);
      pending_->bank->cleaned().read(take, nextCleaned_.data(), 0);
    }
    mix(take, target, step, buffers, bufferCount, done);
    done += take;
    if (swapping_) {
      swapDone_ += take;
      if (swapDone_ >= fadeFrames_) completeSwap();
    }
  }
  publishPosition();
}

}  // namespace tirlow
