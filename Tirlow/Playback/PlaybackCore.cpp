#include "Tirlow/Playback/PlaybackCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tirlow {

PlaybackCore::PlaybackCore(int channels, std::int64_t fadeFrames)
    : channels_(std::max(0, channels)), fadeFrames_(fadeFrames < 2 ? 1 : fadeFrames) {
  const std::size_t n = std::size_t(channels_);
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
}

std::optional<PlaybackCore::Mail> PlaybackCore::post(Mail mail) {
  std::lock_guard lock(mailboxLock_);
  std::optional<Mail> old = std::move(mailbox_);
  mailbox_ = mail;
  return old;
}

void PlaybackCore::takeMail() noexcept {
  if (swapping_ && playing.load(std::memory_order_relaxed)) return;
  std::optional<Mail> mail;
  {
    std::unique_lock lock(mailboxLock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    mail.swap(mailbox_);
  }
  if (!mail) return;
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

void PlaybackCore::render(std::size_t frames, float* const* buffers, std::size_t bufferCount) noexcept {
  for (std::size_t b = 0; b < bufferCount; ++b) std::memset(buffers[b], 0, frames * sizeof(float));
  takeMail();
  const float target = wantsCleaned.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
  if (snapsMode.exchange(false, std::memory_order_acq_rel)) weight_ = target;
  if (!playing.load(std::memory_order_relaxed) || active_ == nullptr) {
    weight_ = target;
    return;
  }
  const std::int64_t n = std::int64_t(frames);
  const float step = 1.0f / float(fadeFrames_);
  const std::size_t written = std::min(bufferCount, std::size_t(channels_));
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
        if (*pending_->at > current) chunk = std::min(chunk, *pending_->at - current);
      }
    }
    std::int64_t take = std::min(chunk, active_->available());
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
    for (std::int64_t i = 0; i < take; ++i) {
      // The last step lands exactly on the target, whatever rounding the
      // sum of steps collected on the way.
      if (weight_ != target) {
        const float distance = target - weight_;
        weight_ = std::abs(distance) <= step * 1.001f ? target : weight_ + (distance > 0 ? step : -step);
      }
      const float u = swapping_ ? float(swapDone_ + i) / float(fadeFrames_) : 0.0f;
      float last = 0;
      for (int c = 0; c < channels_; ++c) {
        const float ao = activeOriginal_[std::size_t(c)][i];
        const float ac = activeCleaned_[std::size_t(c)][i];
        float a = ao + (ac - ao) * weight_;
        if (swapping_) {
          const float no = nextOriginal_[std::size_t(c)][i];
          const float nc = nextCleaned_[std::size_t(c)][i];
          const float b = no + (nc - no) * weight_;
          a = a + u * (b - a);
        }
        if (std::size_t(c) < bufferCount) buffers[c][done + i] = a;
        last = a;
      }
      for (std::size_t b = written; b < bufferCount && channels_ > 0; ++b) buffers[b][done + i] = last;
    }
    done += take;
    if (swapping_) {
      swapDone_ += take;
      if (swapDone_ >= fadeFrames_) completeSwap();
    }
  }
  publishPosition();
}

}  // namespace tirlow
