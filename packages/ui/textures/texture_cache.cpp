/*
 * Keeps textures and animations by key and fills in missing textures through background load jobs.
 * A request first polls the reply channel, then answers from the stored textures, the failed set
 * or the pending set, and only a key found in none of them sends a new job. Replies are turned
 * into textures in poll, on the caller's thread, because the loaders deliver plain images. The
 * frame counter ties the rest together: stamps record the frame of last use for evict, and pending
 * loads record the frame they were last asked for, which withdraw_unasked_loads compares.
 */
#include "ui/textures/texture_cache.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace tolvane::ui::textures {
namespace {

constexpr std::string_view kFilePrefix = "file://";

std::chrono::milliseconds whole_milliseconds(std::chrono::nanoseconds delay) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(delay);
}

}  // namespace

// One make_channel call yields both ends, so the members start out null and are filled in the
// body.
TextureCache::TextureCache(std::function<Clock::time_point()> now,
                           std::function<bool(ImageLoadRequest)> send)
    : now_(std::move(now)), send_(std::move(send)), reply_tx_(nullptr), reply_rx_(nullptr) {
  auto [tx, rx] = platform::runtime::make_channel<ImageLoadReply>();
  reply_tx_ = std::move(tx);
  reply_rx_ = std::move(rx);
}

void TextureCache::stamp(std::string_view key) {
  if (auto found = last_used_.find(key); found != last_used_.end()) {
    found->second = frame_;
  } else {
    last_used_.emplace(std::string(key), frame_);
  }
}

const TextureHandle* TextureCache::request(TextureContext& context, std::string_view key,
                                           std::optional<ImageSize> max_size) {
  const std::string_view path = key.starts_with(kFilePrefix) ? key.substr(kFilePrefix.size()) : key;
  return request(context, key, path, max_size);
}

const TextureHandle* TextureCache::request(TextureContext& context, std::string_view key,
                                           std::string_view path,
                                           std::optional<ImageSize> max_size) {
  poll(context);
  // The pointer leads into a map node: it stays valid while other keys come and go, but not once
  // this entry is evicted, dropped or cleared.
  if (auto found = textures_.find(key); found != textures_.end()) {
    stamp(key);
    return &found->second;
  }
  if (failed_.contains(key)) return nullptr;
  // Asking again only renews the frame number, which protects the load from
  // withdraw_unasked_loads; no second job is sent.
  if (auto found = pending_.find(key); found != pending_.end()) {
    found->second.asked = frame_;
    return nullptr;
  }
  // Each load gets a flag of its own, shared with its job. A key asked for again after a
  // withdrawal therefore starts afresh, while the old job stays withdrawn.
  auto withdrawn = std::make_shared<std::atomic<bool>>(false);
  pending_.emplace(std::string(key), PendingLoad{withdrawn, frame_});
  // A job that cannot be sent (no loader thread) is dropped; its key stays pending until `clear`
  // or until it is withdrawn.
  (void)send_(ImageLoadRequest{std::string(key), std::string(path), max_size, reply_tx_,
                               context.repaint_callback(), std::move(withdrawn)});
  return nullptr;
}

void TextureCache::poll(TextureContext& context) {
  while (std::optional<ImageLoadReply> reply = reply_rx_.try_recv()) {
    // A reply may find no pending entry, when its load was withdrawn after a loader had begun it
    // or clear ran meanwhile; its result is stored all the same.
    if (auto found = pending_.find(reply->key); found != pending_.end()) pending_.erase(found);
    if (!reply->image) {
      failed_.insert(std::move(reply->key));
    } else {
      upload(context, std::move(reply->key), *reply->image);
    }
  }
}

void TextureCache::upload(TextureContext& context, std::string key, const ColorImage& image) {
  TextureHandle texture = context.create_texture(image, key);
  stamp(key);
  textures_.insert_or_assign(std::move(key), std::move(texture));
}

void TextureCache::insert_animation(TextureContext& context, std::string key,
                                    const std::vector<AnimationFrame>& frames) {
  stamp(key);
  Animation animation;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The minimum is applied before the cut to whole milliseconds, so a stored delay is at least
    // 20: 5 ms becomes 20, and 33.4 ms becomes 33.
    const auto delay = std::max<std::chrono::nanoseconds>(frames[i].delay, kMinFrameDelay);
    animation.frames.emplace_back(
        context.create_texture(frames[i].image, fmt::format("{}#{}", key, i)),
        whole_milliseconds(delay));
  }
  animation.started = now_();
  animations_.insert_or_assign(std::move(key), std::move(animation));
}

const TextureHandle* TextureCache::animation_frame(std::string_view key) const {
  if (auto found = animations_.find(key); found != animations_.end()) {
    const Animation& animation = found->second;
    if (animation.frames.empty()) return nullptr;
    std::uint64_t total = 0;
    for (const auto& frame : animation.frames) {
      total += static_cast<std::uint64_t>(frame.second.count());
    }
    // Keeps the modulo below from dividing by zero.
    if (total == 0) return &animation.frames.front().first;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        now_() - animation.started);
    // The animation loops by taking the elapsed time modulo its total length. With delays of 100
    // and 50 ms, 420 ms elapsed leaves 120; the first frame takes off 100, and the remaining 20 is
    // below 50, so the second frame shows.
    std::uint64_t t = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) % total;
    for (const auto& frame : animation.frames) {
      const auto delay = static_cast<std::uint64_t>(frame.second.count());
      if (t < delay) return &frame.first;
      t -= delay;
    }
    return &animation.frames.back().first;
  }
  auto still = textures_.find(key);
  return still != textures_.end() ? &still->second : nullptr;
}

void TextureCache::get(std::string_view key) { stamp(key); }

void TextureCache::evict(std::size_t limit) {
  const std::size_t entries = textures_.size() + animations_.size();
  if (entries <= limit) {
    // Under the limit, only stamps without a texture or animation go, such as those get left for a
    // key that holds neither.
    std::erase_if(last_used_, [this](const auto& entry) {
      return !textures_.contains(entry.first) && !animations_.contains(entry.first);
    });
    return;
  }
  std::vector<std::pair<std::uint64_t, std::string_view>> candidates;
  for (const auto& [key, used] : last_used_) {
    if (used < frame_) candidates.emplace_back(used, key);
  }
  // Oldest first; equal stamps in byte order of the keys (the map already gives that order, and
  // a stable sort keeps it).
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // With 5 entries and a limit of 3, at most the 2 oldest stamps are taken. Fewer go when the rest
  // were used in this frame, so the cache can stay above its limit.
  const std::size_t count = std::min(candidates.size(), entries - limit);
  std::vector<std::string> doomed;
  doomed.reserve(count);
  // The candidates are views of keys inside last_used_, so they are copied before its nodes are
  // erased.
  for (std::size_t i = 0; i < count; ++i) doomed.emplace_back(candidates[i].second);
  for (const std::string& key : doomed) {
    if (auto found = textures_.find(key); found != textures_.end()) textures_.erase(found);
    if (auto found = animations_.find(key); found != animations_.end()) animations_.erase(found);
    if (auto found = last_used_.find(key); found != last_used_.end()) last_used_.erase(found);
  }
}

// Pending and failed keys are left alone: a load in flight for a dropped key is still uploaded
// when its reply comes.
void TextureCache::retain_keys(const std::set<std::string, std::less<>>& keys) {
  const auto dropped = [&keys](const auto& entry) { return !keys.contains(entry.first); };
  std::erase_if(textures_, dropped);
  std::erase_if(animations_, dropped);
  std::erase_if(last_used_, dropped);
}

// Belongs after the frame's requests and before the next advance_frame; called right after the
// advance, it would withdraw loads asked for in the frame just drawn.
void TextureCache::withdraw_unasked_loads() {
  std::erase_if(pending_, [this](const auto& entry) {
    if (entry.second.asked >= frame_) return false;
    entry.second.withdrawn->store(true, std::memory_order_relaxed);
    return true;
  });
}

void TextureCache::clear() {
  textures_.clear();
  animations_.clear();
  last_used_.clear();
  failed_.clear();
  // The withdrawn flags are not set here, so jobs already queued still run and reply.
  pending_.clear();
}

}  // namespace tolvane::ui::textures
