#pragma once

// Textures by string key with background loading and least-recently-used eviction. A view asks
// for a key in every frame that draws it; the first request hands a load job to the image loader
// threads, and a later frame gets the texture once the decoded image has come back. Also holds
// animated images (frame textures with delays) and textures its owner made itself.
//
// A key that begins with exactly "file://" stands for the path after it; any other key is itself
// the path. Keys are compared byte for byte.
//
// UI thread only; owned by one view. Replies for a cache that is gone are dropped by the loaders.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "ui/textures/image_loader.hpp"
#include "ui/textures/texture.hpp"

namespace tolvane::ui::textures {

struct AnimationFrame {
  ColorImage image;
  std::chrono::nanoseconds delay{0};
};

class TextureCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Delays of 20 ms or less play as 20 ms.
  static constexpr std::chrono::milliseconds kMinFrameDelay{20};

  // `now` is the clock animations play by (tests pass their own); `send` hands a job to the
  // loader pool (tests capture the jobs instead).
  explicit TextureCache(std::function<Clock::time_point()> now = Clock::now,
                        std::function<bool(ImageLoadRequest)> send = send_image_load_request);

  // The texture of `key`, or none while it loads, after its load failed (until `clear`), or
  // while another job for it is in flight. Polls first. A present texture is returned whatever
  // bound a later request gives.
  [[nodiscard]] const TextureHandle* request(TextureContext& context, std::string_view key,
                                             std::optional<ImageSize> max_size);
  // As above, the image loaded from the file `path` and kept under `key`, which can then say
  // more than the path (the file's modification time, so that a rewritten file is another key).
  [[nodiscard]] const TextureHandle* request(TextureContext& context, std::string_view key,
                                             std::string_view path,
                                             std::optional<ImageSize> max_size);
  // Takes every reply waiting, in arrival order, without blocking.
  void poll(TextureContext& context);
  // Makes a texture of `image` under `key`, replacing (and releasing) the one stored there.
  void upload(TextureContext& context, std::string key, const ColorImage& image);
  // Stores an animation under `key`; its clock starts now.
  void insert_animation(TextureContext& context, std::string key,
                        const std::vector<AnimationFrame>& frames);
  // The animation's frame at this moment, else the still texture of `key`; neither stamps nor
  // polls.
  [[nodiscard]] const TextureHandle* animation_frame(std::string_view key) const;
  // Marks `key` used in this frame.
  void get(std::string_view key);
  // Drops the least recently used entries beyond `limit`; entries used in this frame stay.
  void evict(std::size_t limit);
  // Drops every texture, animation and use stamp whose key is not in `keys`.
  void retain_keys(const std::set<std::string, std::less<>>& keys);
  // Withdraws the loads of keys not asked for since this frame began: a loader that has not begun
  // one skips it, and the key's next request sends a job again. For owners that ask for what they
  // draw in every frame, so that what scrolled past is not decoded.
  void withdraw_unasked_loads();
  // Forgets everything but the frame counter; replies in flight are uploaded by a later poll.
  void clear();
  [[nodiscard]] bool has_animation(std::string_view key) const {
    return animations_.contains(key);
  }

  // The owner's frame counter: one up at the start of each of its frames, when it evicts.
  void advance_frame() noexcept { ++frame_; }
  [[nodiscard]] std::uint64_t frame() const noexcept { return frame_; }

  [[nodiscard]] bool is_pending(std::string_view key) const { return pending_.contains(key); }
  [[nodiscard]] bool is_failed(std::string_view key) const { return failed_.contains(key); }
  [[nodiscard]] std::size_t texture_count() const noexcept { return textures_.size(); }
  [[nodiscard]] std::size_t animation_count() const noexcept { return animations_.size(); }
  [[nodiscard]] bool has_stamp(std::string_view key) const { return last_used_.contains(key); }

 private:
  struct PendingLoad {
    std::shared_ptr<std::atomic<bool>> withdrawn;
    std::uint64_t asked = 0;
  };
  struct Animation {
    std::vector<std::pair<TextureHandle, std::chrono::milliseconds>> frames;
    Clock::time_point started;
  };

  void stamp(std::string_view key);

  std::function<Clock::time_point()> now_;
  std::function<bool(ImageLoadRequest)> send_;
  platform::runtime::ChannelSender<ImageLoadReply> reply_tx_;
  platform::runtime::ChannelReceiver<ImageLoadReply> reply_rx_;
  // Ordered maps with transparent comparison: lookups by view, and eviction needs key order.
  std::map<std::string, TextureHandle, std::less<>> textures_;
  std::map<std::string, Animation, std::less<>> animations_;
  std::map<std::string, std::uint64_t, std::less<>> last_used_;
  std::set<std::string, std::less<>> failed_;
  std::map<std::string, PendingLoad, std::less<>> pending_;
  std::uint64_t frame_ = 0;
};

}  // namespace tolvane::ui::textures
