#pragma once

// Finds the uploaded file in a multipart/form-data body read in pieces of any size, with exactly
// the result of the whole-body rules:
// - D is "--" and the boundary. The body is cut at each occurrence of D, searched byte by byte
//   from the current position. A body that begins with D skips it, one CR LF after it, and ends
//   there when "--" follows. After any later D every CR and LF byte is skipped.
// - The bytes between two occurrences are a part. A part holding CR LF CR LF splits at the first:
//   headers before, content after, less one CR LF at its end. Bytes after the last D are no part.
// - The file is the first part whose `name` is "file" and that has a `filename`
//   (parse_content_disposition); its content is the file's bytes.
// The file's bytes go to the sink as they become certain; nothing else is kept but the part
// headers being read (at most kMaxPartHeaderBytes) and a tail shorter than D.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::core::services::internal {

// Header bytes of a part beyond this (before its blank line) end the parse with HeadersTooLong.
inline constexpr std::size_t kMaxPartHeaderBytes = 65536;

class MultipartFileParser {
 public:
  // Receives the file as it is found. Its bytes may still be dropped: the file counts only when
  // `finish` (or `settled`) says File.
  class Sink {
   public:
    virtual ~Sink() = default;
    // The file's part has begun; `received_name` is its filename parameter.
    virtual void begin_file(std::string_view received_name) = 0;
    // The next bytes of its content.
    virtual void file_bytes(std::string_view bytes) = 0;
  };

  enum class Outcome : std::uint8_t {
    File,            // the file's part ended with a delimiter: all its bytes were given
    NoFile,          // no part qualifies
    HeadersTooLong,  // a part's headers ran over kMaxPartHeaderBytes
  };

  // `boundary` must not be empty. The sink must outlive the parser.
  MultipartFileParser(std::string_view boundary, Sink& sink);
  MultipartFileParser(const MultipartFileParser&) = delete;
  MultipartFileParser& operator=(const MultipartFileParser&) = delete;

  // The next bytes of the body.
  void feed(std::string_view bytes);
  // The body has ended.
  [[nodiscard]] Outcome finish();
  // The outcome is known whatever follows (File or HeadersTooLong): the rest need not be fed.
  [[nodiscard]] bool settled() const { return state_ == State::Done && outcome_ != Outcome::NoFile; }

 private:
  enum class State : std::uint8_t {
    Start,               // nothing read: does the body begin with D?
    AfterFirstDelimiter, // one CR LF may follow the opening D
    AfterFirstLineEnd,   // "--" here ends the body
    InPart,              // reading a part, up to the next D
    SkipLineEnds,        // after a later D: CR and LF bytes
    Done,
  };

  std::size_t process(std::string_view data, bool at_end);
  std::size_t find_delimiter(std::string_view data) const;
  void begin_part();
  void part_bytes(std::string_view bytes);
  void content_bytes(std::string_view bytes);
  void end_part();

  Sink& sink_;
  std::string delimiter_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
  std::string pending_;  // bytes fed but not yet decided
  State state_ = State::Start;
  Outcome outcome_ = Outcome::NoFile;

  // The part being read.
  bool in_headers_ = true;
  std::string headers_;       // its first bytes, up to kMaxPartHeaderBytes
  std::size_t header_seen_ = 0;  // bytes of it read while looking for the blank line
  std::string recent_;        // its last (at most 3) bytes while looking for the blank line
  bool is_file_ = false;
  std::string held_back_;     // the file's last (at most 2) bytes, which may be the final CR LF
};

}  // namespace tolvane::core::services::internal
