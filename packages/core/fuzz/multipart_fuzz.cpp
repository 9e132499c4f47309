// Fuzzes the streaming multipart parser against the whole-body rules. The input's first byte gives
// the boundary's length (1 to 16), the next ones the boundary, the second byte after it the read
// size (1 to 256), the rest is the body. Beyond not crashing: the file found, its name and every
// byte of it are those of the whole-body result, in reads of that size, of one byte and whole.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/internal/multipart_file_parser.hpp"
#include "core/testing/whole_body_multipart.hpp"

namespace {

using tolvane::core::services::internal::MultipartFileParser;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "multipart_fuzz: %s\n", what);
  std::abort();
}

struct Found {
  std::optional<std::string> name;
  std::string data;
  int begun = 0;
};

class RecordingSink final : public MultipartFileParser::Sink {
 public:
  explicit RecordingSink(Found& found) : found_(found) {}
  void begin_file(std::string_view received_name) override {
    found_.name = std::string(received_name);
    ++found_.begun;
  }
  void file_bytes(std::string_view bytes) override { found_.data += bytes; }

 private:
  Found& found_;
};

void check_in_reads(std::string_view body, std::string_view boundary, std::size_t read_size,
                    const std::optional<tolvane::core::testing::UploadPart>& expected) {
  Found found;
  RecordingSink sink(found);
  MultipartFileParser parser(boundary, sink);
  for (std::size_t at = 0; at < body.size(); at += read_size) {
    parser.feed(body.substr(at, read_size));
  }
  const MultipartFileParser::Outcome outcome = parser.finish();
  if (found.begun > 1) fail("the file began twice");
  if (outcome == MultipartFileParser::Outcome::HeadersTooLong) return;  // a refusal, not a result
  if (!expected) {
    if (outcome != MultipartFileParser::Outcome::NoFile) fail("a file the whole body lacks");
    return;
  }
  if (outcome != MultipartFileParser::Outcome::File) fail("the file was missed");
  if (found.name != expected->filename) fail("the file's name differs");
  if (found.data != expected->data) fail("the file's bytes differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  const std::size_t boundary_length = 1 + static_cast<unsigned char>(input[0]) % 16;
  if (input.size() < 2 + boundary_length) return 0;
  const std::string_view boundary = input.substr(1, boundary_length);
  const std::size_t read_size = 1 + static_cast<unsigned char>(input[1 + boundary_length]);
  const std::string_view body = input.substr(2 + boundary_length);
  const auto expected = tolvane::core::testing::whole_body_file(body, boundary);
  check_in_reads(body, boundary, read_size, expected);
  check_in_reads(body, boundary, 1, expected);
  check_in_reads(body, boundary, body.size() + 1, expected);
  return 0;
}
