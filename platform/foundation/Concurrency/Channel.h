// A channel from producers to one consumer, unbounded unless made to keep
// only its newest values (a consumer that falls behind then sees the latest
// ones, never a backlog). The producer finishes
// it (optionally with an error); the consumer reads until the end or drops
// it, and the producer learns of either through the termination callback
// and through `send` returning false.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace platform {

enum class ChannelTermination { finished, cancelled };

template <class T>
class Channel {
 public:
  static std::shared_ptr<Channel> make() { return std::shared_ptr<Channel>(new Channel()); }
  // Keeps at most `limit` buffered values, dropping the oldest.
  static std::shared_ptr<Channel> makeKeepingNewest(std::size_t limit) {
    auto channel = make();
    channel->keepNewest_ = limit;
    return channel;
  }

  // Producer side. False once the channel has ended either way.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      if (keepNewest_ > 0 && buffer_.size() >= keepNewest_) buffer_.pop_front();
      buffer_.push_back(std::move(value));
    }
    ready_.notify_all();
    return true;
  }

  void finish() { end(ChannelTermination::finished, nullptr); }
  void finish(std::exception_ptr error) { end(ChannelTermination::finished, std::move(error)); }

  // Called once, on the thread that ends the channel. When the channel has
  // already ended the callback runs at once.
  void onTermination(std::function<void(ChannelTermination)> callback) {
    std::unique_lock lock(mutex_);
    if (ended_) {
      auto how = *termination_;
      lock.unlock();
      callback(how);
      return;
    }
    onTermination_ = std::move(callback);
  }

  bool isEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Consumer side. Waits for the next value; nullopt at the end. A channel
  // finished with an error rethrows it after the buffered values. A stop
  // request while waiting drops the channel.
  std::optional<T> receive(std::stop_token token = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, token, [&] { return !buffer_.empty() || ended_; });
    if (buffer_.empty() && !ended_) {
      lock.unlock();
      cancel();
      return std::nullopt;
    }
    return takeLocked();
  }

  // The same, except that a stop request ends the wait and takes nothing:
  // the channel stays open, with its values, for the next reader.
  std::optional<T> receiveUnlessStopped(std::stop_token token) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, token, [&] { return !buffer_.empty() || ended_; });
    if (token.stop_requested()) return std::nullopt;
    return takeLocked();
  }

  // Next value if one is buffered; nullopt when none is (check isEnded).
  std::optional<T> tryReceive() {
    std::lock_guard lock(mutex_);
    if (buffer_.empty() && !ended_) return std::nullopt;
    return takeLocked();
  }

  // The consumer stops listening: buffered values are dropped.
  void cancel() {
    {
      std::lock_guard lock(mutex_);
      buffer_.clear();
    }
    end(ChannelTermination::cancelled, nullptr);
  }

 private:
  Channel() = default;

  std::optional<T> takeLocked() {
    if (!buffer_.empty()) {
      T value = std::move(buffer_.front());
      buffer_.pop_front();
      return value;
    }
    if (error_) {
      auto error = std::exchange(error_, nullptr);
      std::rethrow_exception(error);
    }
    return std::nullopt;
  }

  void end(ChannelTermination how, std::exception_ptr error) {
    std::function<void(ChannelTermination)> callback;
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      termination_ = how;
      error_ = std::move(error);
      callback = std::move(onTermination_);
    }
    ready_.notify_all();
    if (callback) callback(how);
  }

  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> buffer_;
  std::size_t keepNewest_ = 0;
  bool ended_ = false;
  std::optional<ChannelTermination> termination_;
  std::exception_ptr error_;
  std::function<void(ChannelTermination)> onTermination_;
};

// Holds the consumer's end: dropping it cancels the channel.
template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      if (channel_) channel_->cancel();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelReceiver() {
    if (channel_) channel_->cancel();
  }

  std::optional<T> receive(std::stop_token token = {}) { return channel_->receive(token); }
  std::optional<T> tryReceive() { return channel_->tryReceive(); }
  bool isEnded() const { return channel_->isEnded(); }
  Channel<T>& channel() { return *channel_; }

 private:
  std::shared_ptr<Channel<T>> channel_;
};

}  // namespace platform
