#pragma once

// The user's preferences, kept as one JSON file with the sections "reader", "ui" and "paths".
//
// The records are plain values; their holder owns them and readers take copies. Texts are UTF-8
// and are stored as they are: no field is validated or normalised here, their readers decide
// what an unusual value means.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "domain/entities/upscale_strategy.hpp"

namespace tolvane::persistence::settings {

using domain::entities::UpscaleStrategy;

// Each enumeration is written in the file by the name of its variant ("Single", "LeftToRight").
enum class ReadingMode : std::uint8_t { Single = 0, Double = 1 };
enum class PageDirection : std::uint8_t { LeftToRight = 0, RightToLeft = 1 };
enum class ScrollAxis : std::uint8_t { Horizontal = 0, Vertical = 1 };
// `Off` is written "None" in the file; X11's headers define `None` as a macro.
enum class PageAnimation : std::uint8_t { Off = 0, Slide = 1, Curl = 2 };

// The "reader" section: how a comic is shown, paged and upscaled. A value-initialised record
// holds the defaults.
struct ReaderSettings {
  ReadingMode reading_mode = ReadingMode::Single;
  PageDirection page_direction = PageDirection::LeftToRight;
  ScrollAxis scroll_axis = ScrollAxis::Horizontal;
  bool add_blank_first_page = false;
  bool auto_page_fill = false;
  PageAnimation page_animation = PageAnimation::Slide;
  bool custom_background = false;
  std::string background_color = "#F8F8F8";
  bool background_affects_comic = false;
  std::string background_texture;
  bool trim_white_borders = false;
  bool split_wide_images = true;
  bool auto_hide_title_bar = true;
  bool upscale_enabled = false;
  UpscaleStrategy upscale_strategy = UpscaleStrategy::Conservative;
  std::uint32_t upscale_tile_size = 0;

  // The section with every key at its default.
  [[nodiscard]] static ReaderSettings defaults() { return {}; }

  friend bool operator==(const ReaderSettings&, const ReaderSettings&) = default;
};

// The "ui" section: theme ("light", "dark" or "system"), UI language tag or "system", font and
// window mode. A value-initialised record holds the defaults.
struct UiSettings {
  std::string theme = "system";
  std::string language = "system";
  bool use_system_font = false;
  bool single_window = false;

  // The section with every key at its default.
  [[nodiscard]] static UiSettings defaults() { return {}; }

  friend bool operator==(const UiSettings&, const UiSettings&) = default;
};

// The "paths" section: the library database file, the folder of bookmark thumbnails and page
// covers, and a log folder that is kept but not used (logging starts before settings load).
struct PathSettings {
  std::string database;
  std::string thumbnails;
  std::string logs;

  // `<LocalAppData>/tolvane/` followed by "tolvane.db" and "thumbnails" ("." stands for the
  // folder when it cannot be found), and the folder the log files are written to; bytes that
  // are not UTF-8 become U+FFFD. Reads the environment; any thread.
  [[nodiscard]] static PathSettings defaults();

  friend bool operator==(const PathSettings&, const PathSettings&) = default;
};

// The whole file. The default settings are the three sections' defaults together.
struct Settings {
  ReaderSettings reader;
  UiSettings ui;
  PathSettings paths;

  // The three sections' defaults. Reads the environment (`PathSettings::defaults`).
  [[nodiscard]] static Settings defaults() {
    return {ReaderSettings::defaults(), UiSettings::defaults(), PathSettings::defaults()};
  }

  // Reads the file at `path` whole and parses it strictly: a value is either complete or an
  // error, never partly read. Errors: "Failed to read settings: " with the system's text (also
  // for bytes that are not UTF-8), or "Failed to parse settings: " with what is wrong and its
  // line and column. Blocks on file input; takes no lock; any thread.
  [[nodiscard]] static std::expected<Settings, std::string> load(std::string_view path);

  // Writes the whole value to `path`, creating missing parent folders. The new text goes to
  // "<path>.tmp" beside the file, is flushed to disk and then renamed over the old file, so a
  // failed save leaves the old file as it was; a symbolic link at `path` is kept and its target
  // replaced. Errors: "Failed to create directory: ", "Failed to serialize settings: " (a text
  // that is not UTF-8, an enumeration outside its variants) or "Failed to write settings: ",
  // each with the cause. Blocks on file output; takes no lock: the caller serialises saves.
  [[nodiscard]] std::expected<void, std::string> save(std::string_view path) const;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace tolvane::persistence::settings
