/*
 * Keeps one constant text table per language and picks between them by weighing an Accept-Language
 * header. phone_language cuts the header at its commas, has weight_of judge each item's
 * parameters, and its answer selects the table that phone_texts returns. From that table
 * phone_script_texts_json builds the object for the page's script, and fill_phone_text puts a
 * value into a single text. The parsing half works on views into the caller's header; only the
 * last two functions build strings.
 */
#include "core/services/wifi_upload_texts.hpp"


#include <nlohmann/json.hpp>

namespace tolvane::core::services {
namespace {

// The fields view string literals, so what phone_texts hands out stays valid for the whole run. A
// name in braces is matched letter for letter, so it must be spelled the same in both tables.
constexpr PhoneTexts kEnglish{
    .language_tag = "en",
    .title = "Tolvane WiFi Transfer",
    .subtitle = "WiFi Transfer · send comic files to your computer",
    .choose_hint = "Tap to choose files, or drop files here",
    .formats_hint = "ZIP, CBZ, PDF, EPUB and MOBI files; choose as many as you like at once",
    .waiting = "Waiting",
    .uploading_percent = "Uploading {percent}%",
    .uploaded = "Uploaded",
    .unreadable_reply = "The computer sent a reply that could not be read (HTTP {status})",
    .upload_failed = "Upload failed",
    .network_failed = "Network error: the upload failed",
    .cancelled = "Upload cancelled",
    .uploading = "Uploading…",
    .all_uploaded = "All {total} uploaded",
    .some_uploaded = "{done} of {total} uploaded",
    .upload_successful = "Upload successful",
    .invalid_content_type = "Invalid content type",
    .no_boundary = "No boundary found",
    .no_file = "No file found in request",
    .part_headers_too_long = "Part headers too long",
    .unsupported_format = "Unsupported file format: ",
    .folder_failed = "Failed to create the folder: ",
    .save_failed = "Failed to save the file: ",
    .read_failed = "Failed to read request: ",
    .too_large = "File too large: over the limit of {limit} bytes",
};

// Designated initialisers must follow the field order of PhoneTexts, and a field left out here
// would become an empty text.
constexpr PhoneTexts kChinese{
    .language_tag = "zh-CN",
    .title = "Tolvane WiFi 传输",
    .subtitle = "WiFi 传输 · 把漫画文件发送到电脑",
    .choose_hint = "点击选择文件，或将文件拖放到这里",
    .formats_hint = "支持 ZIP、CBZ、PDF、EPUB、MOBI 格式，可一次选择多个文件",
    .waiting = "等待上传",
    .uploading_percent = "上传中 {percent}%",
    .uploaded = "上传完成",
    .unreadable_reply = "服务器返回了无法识别的响应（HTTP {status}）",
    .upload_failed = "上传失败",
    .network_failed = "网络错误，上传失败",
    .cancelled = "上传已取消",
    .uploading = "正在上传…",
    .all_uploaded = "{total} 个文件全部上传完成",
    .some_uploaded = "已上传 {done} 个，共 {total} 个",
    .upload_successful = "上传成功",
    .invalid_content_type = "无效的内容类型",
    .no_boundary = "请求中没有分隔符",
    .no_file = "请求中没有文件",
    .part_headers_too_long = "分段头过长",
    .unsupported_format = "不支持的文件格式: ",
    .folder_failed = "创建目录失败: ",
    .save_failed = "文件保存失败: ",
    .read_failed = "读取请求失败: ",
    .too_large = "文件过大: 超过 {limit} 字节的上限",
};

// ASCII only and independent of the locale. Bytes from 0x80 up pass through unchanged, whereas
// std::tolower is undefined for a negative char.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t";
  const std::size_t first = text.find_first_not_of(kSpace);
  // Blank input has to leave here: with npos as its start, substr would throw, and phone_language
  // is noexcept.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The weight of one range's parameters in thousandths: 1000 without "q=", 0 for one that does
// not parse (it asks for nothing).
int weight_of(std::string_view parameters) {
  while (!parameters.empty()) {
    const std::size_t semicolon = parameters.find(';');
    const std::string_view parameter = trimmed(parameters.substr(0, semicolon));
    // Without a semicolon the rest is used up whole. npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    parameters.remove_prefix(semicolon == std::string_view::npos ? parameters.size()
                                                                 : semicolon + 1);
    // Parameters other than the weight are passed over, so "level=1;q=0.5" still gives 500.
    if (parameter.size() < 2 || ascii_lower(parameter[0]) != 'q' || parameter[1] != '=') continue;
    const std::string_view value = parameter.substr(2);
    // "1", "1.0", "0.8", "0.125": a digit, then at most three decimals.
    if (value.empty() || (value[0] != '0' && value[0] != '1')) return 0;
    // "0.85" starts at 0, then adds 8 * 100 and 5 * 10 for 850.
    int thousandths = (value[0] - '0') * 1000;
    if (value.size() > 1) {
      // Five characters are the digit, the point and three decimals, so scale runs 100, 10, 1 and
      // no digit is multiplied by 0.
      if (value[1] != '.' || value.size() > 5) return 0;
      int scale = 100;
      for (const char digit : value.substr(2)) {
        if (digit < '0' || digit > '9') return 0;
        thousandths += (digit - '0') * scale;
        scale /= 10;
      }
    }
    // "1.001" comes to 1001 and is refused, not cut down to 1000.
    return thousandths > 1000 ? 0 : thousandths;
  }
  return 1000;
}

// Only the range is folded to lower case, so `language` must be given in lower case. "ZH" and
// "zh-TW" match "zh"; "zho" does not, because a longer range must go on with '-'.
bool is_language(std::string_view range, std::string_view language) {
  if (range.size() < language.size()) return false;
  for (std::size_t i = 0; i < language.size(); ++i) {
    if (ascii_lower(range[i]) != language[i]) return false;
  }
  return range.size() == language.size() || range[language.size()] == '-';
}

}  // namespace

PhoneLanguage phone_language(std::string_view accept_language) noexcept {
  PhoneLanguage best = PhoneLanguage::kEnglish;
  // Starting at 0 with a strict comparison below refuses weight 0 and keeps the earlier of two
  // equal weights. For "en;q=0.8,zh-CN,zh;q=0.9", English is taken at 800, zh-CN replaces it at
  // 1000, and the last item is skipped at 900.
  int best_weight = 0;
  while (!accept_language.empty()) {
    const std::size_t comma = accept_language.find(',');
    const std::string_view item = accept_language.substr(0, comma);
    accept_language.remove_prefix(comma == std::string_view::npos ? accept_language.size()
                                                                  : comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string_view range = trimmed(item.substr(0, semicolon));
    const int weight =
        semicolon == std::string_view::npos ? 1000 : weight_of(item.substr(semicolon + 1));
    if (weight <= best_weight) continue;
    // A range for neither language, such as "fr" or "*", leaves best_weight alone, so
    // "fr,zh;q=0.5" still gives Chinese.
    if (is_language(range, "zh")) {
      best = PhoneLanguage::kChinese;
      best_weight = weight;
    } else if (is_language(range, "en")) {
      best = PhoneLanguage::kEnglish;
      best_weight = weight;
    }
  }
  return best;
}

const PhoneTexts& phone_texts(PhoneLanguage language) noexcept {
  return language == PhoneLanguage::kChinese ? kChinese : kEnglish;
}

std::string phone_script_texts_json(const PhoneTexts& texts) {
  const nlohmann::json object = {
      {"waiting", texts.waiting},
      {"uploadingPercent", texts.uploading_percent},
      {"uploaded", texts.uploaded},
      {"unreadableReply", texts.unreadable_reply},
      {"uploadFailed", texts.upload_failed},
      {"networkFailed", texts.network_failed},
      {"cancelled", texts.cancelled},
      {"uploading", texts.uploading},
      {"allUploaded", texts.all_uploaded},
      {"someUploaded", texts.some_uploaded},
  };
  // dump keeps non-ASCII text as UTF-8 and throws on invalid UTF-8, so the tables must stay valid
  // UTF-8.
  std::string json = object.dump();
  // Inside a <script> element: no "</" may end it early.
  for (std::size_t at = json.find("</"); at != std::string::npos; at = json.find("</", at + 3)) {
    // "</" becomes "<\/", which JSON reads back as the same slash. The search resumes three
    // characters on, just past the changed piece.
    json.insert(at + 1, "\\");
  }
  return json;
}

std::string fill_phone_text(std::string_view text, std::string_view name, std::string_view value) {
  std::string filled(text);
  const std::string placeholder = "{" + std::string(name) + "}";
  // Only the first match is replaced, and a text without the placeholder comes back unchanged. A
  // text with two names takes two calls: filling "done" with 2 turns "{done} of {total} uploaded"
  // into "2 of {total} uploaded".
  if (const std::size_t at = filled.find(placeholder); at != std::string::npos) {
    filled.replace(at, placeholder.size(), value);
  }
  return filled;
}

}  // namespace tolvane::core::services
