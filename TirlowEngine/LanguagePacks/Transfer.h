// Installs manifest packs into their folders: checks the room for what is
// missing, then per pack downloads each incomplete file into its ".part"
// file (resuming with a byte range), checks size and SHA-256, moves it into
// place and writes the install marker last. An answer that may pass (429,
// 5xx) or a body the hub ends early is tried again within the run, from the
// bytes that arrived. Reports progress on the store's
// stream. One pack, one file, one request at a time, on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "platform/foundation/Concurrency/Channel.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

struct Transfer {
  using Clock = std::chrono::steady_clock;
  using ProgressChannel = platform::Channel<DownloadProgress>;

  // How a file's transfer meets passing trouble: an answer 429 or 5xx, or a
  // body the hub ends early, is tried again from what arrived, waiting
  // `firstWait` before the second try and twice as long before each next
  // one, or as long as the hub's Retry-After asks up to `longestWait`.
  struct Retries {
    int attempts = 4;
    Clock::duration firstWait = std::chrono::seconds(1);
    Clock::duration longestWait = std::chrono::seconds(30);
  };

  struct Context {
    platform::net::Url baseURL;
    Layout layout;
    std::shared_ptr<platform::net::HttpSession> session;
    std::function<std::int64_t()> freeSpace;
    Clock::duration progressInterval = std::chrono::milliseconds(100);
    std::shared_ptr<ProgressChannel> continuation;
    // The download's cancellation.
    std::stop_token stop;
    Retries retries{};
  };

  struct Reporter {
    std::string id;
    std::int64_t total = 0;
    Clock::duration interval{};
    std::shared_ptr<ProgressChannel> continuation;
    std::optional<Clock::time_point> last;
    // The pack is built once its files are in: its last byte starts the
    // build (building 0), it does not finish the pack.
    bool buildsAfter = false;

    // A throttled event is skipped within `interval` of the last one.
    void report(std::int64_t counter, bool throttled,
                DownloadProgress::Activity activity = DownloadProgress::Activity::transferring);
  };

  // What the server sends does not fit the size the manifest gives.
  class FileDiffers : public std::exception {
   public:
    const char* what() const noexcept override { return "the file differs from the manifest"; }
  };

  // The hub ended the body of `name` early on every try: `received` of its
  // `expected` bytes are in the partial file.
  class CutShort : public std::exception {
   public:
    CutShort(std::string name, std::int64_t received, std::int64_t expected, int attempts)
        : name_(std::move(name)), received_(received), expected_(expected), attempts_(attempts) {}
    const char* what() const noexcept override { return "the hub ended the body early"; }
    const std::string& name() const noexcept { return name_; }
    std::int64_t received() const noexcept { return received_; }
    std::int64_t expected() const noexcept { return expected_; }
    int attempts() const noexcept { return attempts_; }

   private:
    std::string name_;
    std::int64_t received_;
    std::int64_t expected_;
    int attempts_;
  };

  struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
    bool operator==(const ContentRange&) const = default;
  };

  // Throws notEnoughSpace before any request when the room is short, then
  // the first error of a pack install.
  static void run(const std::vector<ModelItem>& items, const Context& context);
  // Throws notEnoughSpace unless `freeSpace` (none: no room) leaves
  // `missing` bytes and their margin.
  static void checkRoom(std::int64_t missing, const std::function<std::int64_t()>& freeSpace);
  static void install(const ModelItem& item, const Context& context);
  // Brings the partial file up to `expected` bytes; `counter` follows the
  // bytes on disk, which are written when the write buffer is full and at
  // least every reporter interval while bytes wait in it, each time
  // reported (at most once an interval). Passing trouble is tried again as `retries` says; when
  // it lasts, the last answer's ResponseStatusError (with the number of
  // tries) or CutShort is thrown.
  static void fetch(std::int64_t expected, const platform::net::Url& remote, const std::filesystem::path& partial,
                    platform::net::HttpSession& session, std::int64_t& counter, Reporter& reporter,
                    std::stop_token stop, const Retries& retries);
  // 64 lower-case hexadecimal digits; polls the token before every 1 MiB.
  static std::string sha256Hex(const std::filesystem::path& file, std::stop_token stop = {});
  // "bytes <first>-<last>/<total>" with first ≤ last < total, else nothing.
  static std::optional<ContentRange> parseContentRange(const std::optional<std::string>& value);

  static constexpr std::size_t writeBufferSize = 262'144;
  static constexpr double requestTimeout = 60;
};

}  // namespace tirlow
