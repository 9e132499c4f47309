/*
 * Cuts a multipart body that arrives in pieces into parts and streams the uploaded file's content
 * to a sink. `feed` hands bytes to `process`, a state machine that returns how many it has
 * decided; the rest waits in `pending_` and is joined with the start of the next piece. Inside a
 * part, `part_bytes` gathers headers up to the blank line, then passes file content to
 * `content_bytes`, which holds back two bytes until `end_part` can tell whether they are the
 * closing CR LF. `finish` decides whatever is still pending.
 */
#include "core/services/internal/multipart_file_parser.hpp"

#include <algorithm>
#include <optional>

#include "core/services/wifi_upload_protocol.hpp"

namespace tolvane::core::services::internal {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClosingMark = "--";
constexpr std::string_view kFileField = "file";

}  // namespace

// `searcher_` keeps iterators into `delimiter_`, so `delimiter_` must be initialised first, which
// the member order ensures, and must not change afterwards. A copied parser would search through
// the other object's string.
MultipartFileParser::MultipartFileParser(std::string_view boundary, Sink& sink)
    : sink_(sink),
      delimiter_(std::string(kClosingMark) + std::string(boundary)),
      searcher_(delimiter_.cbegin(), delimiter_.cend()) {}

void MultipartFileParser::feed(std::string_view bytes) {
  if (state_ == State::Done) return;
  // The bytes are read where they lie; only the few left undecided by the last piece are joined
  // with enough of this one to decide them, so the body is not copied.
  if (!pending_.empty()) {
    const std::size_t old = pending_.size();
    // Long enough to decide the held bytes. With a 10-byte delimiter and 9 bytes held inside a
    // part, a full bridge of 12 gives 21 bytes, of which 12 are certain: the 9 old ones and 3 new,
    // so parsing can go on in `bytes` itself.
    const std::size_t bridge = std::min(bytes.size(), delimiter_.size() + kLineEnd.size());
    pending_.append(bytes.substr(0, bridge));
    const std::size_t used = process(pending_, false);
    if (used < old) {
      pending_.erase(0, used);
      pending_.append(bytes.substr(bridge));
      return;
    }
    pending_.clear();
    // `used` counts from the start of `pending_`; only what goes beyond `old` came out of this
    // piece.
    bytes.remove_prefix(std::min(used - old, bytes.size()));
  }
  const std::size_t used = process(bytes, false);
  pending_.assign(bytes.substr(std::min(used, bytes.size())));
}

MultipartFileParser::Outcome MultipartFileParser::finish() {
  // With `at_end` set no state waits for more bytes, so the parser is Done afterwards and a second
  // call gives the same outcome.
  if (state_ != State::Done) process(pending_, true);
  pending_.clear();
  return outcome_;
}

std::size_t MultipartFileParser::find_delimiter(std::string_view data) const {
  const auto found = std::search(data.begin(), data.end(), searcher_);
  return found == data.end() ? std::string_view::npos
                             : static_cast<std::size_t>(found - data.begin());
}

// Gives how many bytes of `data` are used up; the rest is kept for the next call.
std::size_t MultipartFileParser::process(std::string_view data, bool at_end) {
  std::size_t at = 0;
  while (state_ != State::Done) {
    const std::string_view rest = data.substr(at);
    switch (state_) {
      case State::Start:
        if (rest.size() < delimiter_.size()) {
          if (!at_end) return at;
          state_ = State::Done;  // too short to hold a delimiter: no parts
          break;
        }
        if (rest.starts_with(delimiter_)) {
          at += delimiter_.size();
          state_ = State::AfterFirstDelimiter;
        } else {
          // Whatever precedes the first delimiter is read as a part of its own; `at` stays, so
          // none of it is lost.
          begin_part();
        }
        break;
      case State::AfterFirstDelimiter:
        if (rest.size() < kLineEnd.size() && !at_end) return at;
        if (rest.starts_with(kLineEnd)) at += kLineEnd.size();
        state_ = State::AfterFirstLineEnd;
        break;
      case State::AfterFirstLineEnd:
        if (rest.size() < kClosingMark.size() && !at_end) return at;
        if (rest.starts_with(kClosingMark)) {
          state_ = State::Done;
        } else {
          begin_part();
        }
        break;
      case State::SkipLineEnds: {
        // `kLineEnd` serves as a set here, so a lone CR or LF is skipped too. When nothing else is
        // left the search gives npos, which `min` turns into the whole rest.
        const std::size_t skipped = std::min(rest.find_first_not_of(kLineEnd), rest.size());
        at += skipped;
        if (skipped == rest.size()) {
          if (at_end) state_ = State::Done;
          return at;
        }
        // A closing "--" after a later delimiter has no case of its own: it starts a part that
        // yields nothing unless another delimiter follows.
        begin_part();
        break;
      }
      case State::InPart: {
        const std::size_t found = find_delimiter(rest);
        if (found != std::string_view::npos) {
          part_bytes(rest.substr(0, found));
          if (state_ == State::Done) break;
          end_part();
          at += found + delimiter_.size();
          if (state_ != State::Done) state_ = State::SkipLineEnds;
          break;
        }
        if (at_end) {
          state_ = State::Done;  // the last part has no delimiter after it: it is no part
          break;
        }
        // Up to the last bytes that could begin a delimiter, the part is certain.
        const std::size_t certain =
            rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1) : 0;
        // With a 10-byte delimiter and 25 bytes left, 16 are passed on and 9 kept, since those 9
        // may be the start of a delimiter that the next piece completes.
        part_bytes(rest.substr(0, certain));
        if (state_ == State::Done) break;
        return at + certain;
      }
      case State::Done:
        break;
    }
  }
  return data.size();
}

void MultipartFileParser::begin_part() {
  state_ = State::InPart;
  in_headers_ = true;
  headers_.clear();
  header_seen_ = 0;
  recent_.clear();
  is_file_ = false;
  held_back_.clear();
}

void MultipartFileParser::part_bytes(std::string_view bytes) {
  if (in_headers_) {
    // The blank line may straddle the previous bytes: look in their tail first.
    std::optional<std::size_t> blank_end;
    // At most three bytes from each side, so a match here must begin in `recent_` and lies before
    // any match inside `bytes`. With "\r\n\r" remembered and "\nabc" arriving, the match is at 0
    // and `blank_end` is 0 + 4 - 3 = 1.
    std::string straddle = recent_;
    straddle.append(bytes.substr(0, kBlankLine.size() - 1));
    if (const std::size_t at = straddle.find(kBlankLine); at != std::string::npos) {
      blank_end = at + kBlankLine.size() - recent_.size();
    } else if (const std::size_t inside = bytes.find(kBlankLine); inside != std::string::npos) {
      blank_end = inside + kBlankLine.size();
    }
    const std::string_view taken = bytes.substr(0, blank_end.value_or(bytes.size()));
    // The text is capped but `header_seen_` goes on counting, so the true length is still known
    // when the blank line turns up.
    if (headers_.size() < kMaxPartHeaderBytes) {
      headers_.append(taken.substr(0, kMaxPartHeaderBytes - headers_.size()));
    }
    header_seen_ += taken.size();
    recent_.append(taken.substr(taken.size() - std::min(taken.size(), kBlankLine.size() - 1)));
    if (recent_.size() > kBlankLine.size() - 1) {
      recent_.erase(0, recent_.size() - (kBlankLine.size() - 1));
    }
    // The length is judged only once a blank line is found: a part without one is skipped however
    // long it is.
    if (!blank_end) return;

    const std::size_t header_length = header_seen_ - kBlankLine.size();
    if (header_length > kMaxPartHeaderBytes) {
      outcome_ = Outcome::HeadersTooLong;
      state_ = State::Done;
      return;
    }
    // Cuts off the blank line, or what the cap let in of it; `headers_` is never shorter than
    // `header_length` here, so this adds no bytes.
    headers_.resize(header_length);
    in_headers_ = false;
    const auto name = parse_content_disposition(headers_, "name");
    const auto filename = parse_content_disposition(headers_, "filename");
    is_file_ = name == kFileField && filename.has_value();
    if (is_file_) sink_.begin_file(*filename);
    bytes.remove_prefix(*blank_end);
  }
  if (is_file_) content_bytes(bytes);
}

void MultipartFileParser::content_bytes(std::string_view bytes) {
  // The new bytes alone fill the two-byte tail, so the old tail is certain to be content. Exactly
  // two new bytes give the sink an empty piece.
  if (bytes.size() >= kLineEnd.size()) {
    if (!held_back_.empty()) sink_.file_bytes(held_back_);
    sink_.file_bytes(bytes.substr(0, bytes.size() - kLineEnd.size()));
    held_back_.assign(bytes.substr(bytes.size() - kLineEnd.size()));
    return;
  }
  // Fewer than two new bytes: "ab" held and "c" arriving sends "a" and holds "bc".
  held_back_.append(bytes);
  if (held_back_.size() > kLineEnd.size()) {
    const std::size_t certain = held_back_.size() - kLineEnd.size();
    sink_.file_bytes(std::string_view(held_back_).substr(0, certain));
    held_back_.erase(0, certain);
  }
}

void MultipartFileParser::end_part() {
  if (in_headers_ || !is_file_) return;  // no blank line: skipped; another field: not the file
  // A final CR LF belongs to the delimiter and is dropped; any other tail is content and must
  // reach the sink before the outcome is set.
  if (held_back_ != kLineEnd && !held_back_.empty()) sink_.file_bytes(held_back_);
  outcome_ = Outcome::File;
  state_ = State::Done;
}

}  // namespace tolvane::core::services::internal
