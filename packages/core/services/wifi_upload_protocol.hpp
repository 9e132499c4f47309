#pragma once

// The HTTP side of the Wi-Fi transfer: the routes a run of `WifiTransferService` serves, the
// built-in upload page, the status reply and the upload handler, which takes one file as a
// multipart form or as a raw body, checks its extension, cleans its name, saves it into the
// target folder without replacing anything, has it recorded and answers in JSON.
//
// Every route lies under the run's token: "/{token}/", "/{token}/index.html", "/{token}/status"
// and "/{token}/upload"; after that prefix the path is compared exactly as sent (case and query
// included). A target without the token gets 403 "Forbidden" before any body is read.
//
// Bodies are never held whole: they stream into a hidden file in the target folder, which takes
// its name only once complete. A multipart body is read with exactly the result of reading its
// parts from the whole body (internal/multipart_file_parser.hpp). Names received pass through
// lossy UTF-8 before they reach a file name, a reply or the log.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/wifi_transfer.hpp"
#include "core/services/wifi_upload_texts.hpp"
#include "infrastructure/http/http_server.hpp"
#include "infrastructure/http/listener.hpp"
#include "platform/files/staged_file.hpp"
#include "platform/runtime/task.hpp"

namespace tolvane::core::services {

// Temporary files of uploads being received; the leading dot keeps scans away from them.
inline constexpr std::string_view kIncomingPrefix = ".tolvane-upload-";

// The module path of the Wi-Fi transfer, and the target of its log events.
inline constexpr std::string_view kWifiTransferLogTarget = "tolvane_core::services::wifi_transfer";

// Larger uploads are refused with 413: by their Content-Length before the body is read, a
// chunked one when it crosses the limit.
inline constexpr std::uint64_t kMaxUploadBytes = std::uint64_t{4} << 30;
// The extensions of the files accepted, lower case (a received name's is lower-cased first).
inline constexpr std::array<std::string_view, 5> kAcceptedUploadExtensions = {"zip", "cbz", "pdf",
                                                                              "epub", "mobi"};
// The longest name a file is saved under, in bytes (the file systems' limit).
inline constexpr std::size_t kMaxSavedNameBytes = 255;

// What one run of the server is given by the service.
struct UploadServerContext {
  std::string local_ip;
  std::uint16_t port = 0;
  std::string token;
  std::filesystem::path upload_dir;  // fixed for the run
  std::shared_ptr<UploadHistory> history;
  // A client silent this long (while sending a head or a body) loses its connection.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);
  std::uint64_t max_upload_bytes = kMaxUploadBytes;
  // The uploads' hidden files being written, shared by the runs of one service.
  platform::files::StagedFileSet staged_files{};
};

// Serves the run's requests on the calling thread (the server thread), one at a time, until
// `stop` ends the run; logs "WiFi transfer server started on http://{ip}:{port}" first, and
// removes every hidden upload file of the target folder that `staged_files` is not writing:
// what uploads of a process that was killed left, whatever its age. Connections that have sent
// a request under the token never make room for others at the server's caps.
// Fails only when the listener cannot be taken over.
[[nodiscard]] std::expected<void, std::string> serve_requests(
    infrastructure::http::Listener listener, UploadServerContext context,
    std::shared_ptr<infrastructure::http::StopSignal> stop);

// Answers one POST of ".../upload" in every case, exactly once: 200 with the success JSON after
// the file is saved and recorded; 400, 413 (over `max_upload_bytes`) or 500 with the error JSON
// otherwise, leaving no file and recording nothing. A refusal is answered as soon as it is
// known, without the rest of the body. The replies' texts are in the language of the request's
// Accept-Language (English by default).
// The file is written as one of `staged_files`.
[[nodiscard]] platform::runtime::Task<void> handle_upload(
    infrastructure::http::Exchange& exchange, const std::filesystem::path& upload_dir,
    const platform::files::StagedFileSet& staged_files, UploadHistory& history,
    std::uint64_t max_upload_bytes);

// Answers with {"error": message, "success": false}, `status` and "application/json".
void send_json_error(infrastructure::http::Exchange& exchange, int status,
                     std::string_view message);

// The status reply's body: {"status", "timestamp", "url"}, the url JSON null while stopped.
[[nodiscard]] std::string status_json(bool running, std::string_view access_url,
                                      std::chrono::system_clock::time_point now);

// The value of `parameter` ("name" or "filename") written with double quotes in the first
// Content-Disposition line of one part's header bytes that has it with its closing quote; the
// bytes are read as lossy UTF-8. No escapes are decoded.
[[nodiscard]] std::optional<std::string> parse_content_disposition(std::string_view headers,
                                                                   std::string_view parameter);

// The received name made into a plain file name: `<>:/\|?*"` and control characters become "_",
// every ".." becomes "_", a name that is empty or begins with "." gets "unnamed_file" in front,
// and a name over 255 bytes is cut at a character boundary to end in "..." and its extension.
[[nodiscard]] std::string sanitize_file_name(std::string_view name);

// `name` with " ({number})" before its extension, shortened like sanitize_file_name to 255
// bytes: the names tried when the cleaned name is taken.
[[nodiscard]] std::string numbered_file_name(std::string_view name, unsigned number);

// The lower-cased extension of a received name read as a Windows path: the text after the last
// "." of its last component ("/" and "\" both separate); empty when there is none.
[[nodiscard]] std::string upload_extension(std::string_view received_name);

// The upload page's template: one UTF-8 HTML document, built into the program, with "{{name}}"
// where `upload_page` puts the texts of the phone's language.
[[nodiscard]] std::string_view upload_page_html();

// The upload page in the language of `texts`.
[[nodiscard]] std::string upload_page(const PhoneTexts& texts);

}  // namespace tolvane::core::services
