/*
 * Exercises the font atlas in two ways. The headless tests drive a FontAtlas by hand: an install
 * or a noted text makes a build due, rebuild_if_needed() carries it out, and the tests then ask
 * which face supplies a character and whether its glyph is baked. The FontsOnXvfb tests let a real
 * window do the same work and count text-coloured pixels on the screen. note_text() and
 * install_fonts() reach the atlas through an ImGui context, so a context must be attached first,
 * and made current before note_text() is called directly.
 */
#include "ui/fonts/font_atlas.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "platform/text/utf8.hpp"
#include "ui/fonts/embedded_font.hpp"
#include "ui/fonts/system_fonts.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/testing/scripted_run.hpp"
#include "ui/testing/x11_probe.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/texts/text_code_points.hpp"
#include "ui/texts/ui_locale.hpp"
#include "ui/texts/ui_text.hpp"

namespace tolvane::ui::fonts {
namespace {

namespace fs = std::filesystem;

// The full-width comma U+FF0C is part of the sample, so punctuation outside the ideograph block is
// checked along with the ideographs.
constexpr std::string_view kChinese = "漫画书库，打开文件";
// Holds Greek and Cyrillic words beside the Latin ones, so a face that covers plain Latin alone
// does not pass.
constexpr std::string_view kLatin = "Tolvane library: Ωμέγα, Жизнь";

// Decodes UTF-8 into code points in text order, keeping duplicates and leaving out U+0020. The
// loop moves on by the decoded length, so it ends because that length is never zero for the texts
// used here.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto decoded = platform::text::decode_character(text, pos);
    if (decoded.code_point != ' ') points.push_back(decoded.code_point);
    pos += decoded.length;
  }
  return points;
}

// Encodes one code point as UTF-8, for failure messages and for building names. The caller passes
// a valid code point, as nothing here rejects surrogates. For example U+6F2B takes the three-byte
// branch: 0xE0 | 0x6, 0x80 | 0x3C and 0x80 | 0x2B give E6 BC AB.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes carry 5 + 6 bits: U+0416 gives 0xC0 | 0x10 = D0, then 0x80 | 0x16 = 96.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// A GUI context over the atlas, as the runner makes one for each window.
class AtlasContext {
 public:
  // The context borrows the atlas instead of owning one, so the FontAtlas must outlive it. The
  // tests declare the FontAtlas first, which makes the context go first at the end of the scope.
  explicit AtlasContext(FontAtlas& fonts) : context_(ImGui::CreateContext(fonts.atlas())) {
    fonts.attach(context_);
  }
  ~AtlasContext() { ImGui::DestroyContext(context_); }
  [[nodiscard]] ImGuiContext* get() const { return context_; }

 private:
  ImGuiContext* context_;
};

// Asks without the fallback glyph, because the ordinary lookup would return a substitute for a
// missing character and hide the gap. The cast to ImGui's 16-bit character would turn U+1F600 into
// U+F600, so pass code points below 0x10000. A size without a font counts as not baked.
bool baked(const FontAtlas& fonts, float size, char32_t c) {
  const ImFont* font = fonts.font(size);
  return font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) != nullptr;
}

TEST(EmbeddedFont, IsLxgwWenKaiScreen) {
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  const auto bytes = embedded_font();
  // FreeType reads the face out of this buffer without copying it, so the bytes must stay valid
  // until FT_Done_Face.
  ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face),
            0);
  EXPECT_STREQ(face->family_name, "LXGW WenKai Screen");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(FontAtlas, ChineseAndLatinComeFromTheEmbeddedFaceAtEveryTextSize) {
  FontAtlas fonts;
  AtlasContext context(fonts);
  EXPECT_FALSE(fonts.rebuild_if_needed()) << "nothing installed, nothing to build";
  // Goes through the context rather than the atlas object, so the build that follows also shows
  // that attach() tied the two together.
  install_fonts(context.get(), false);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  ASSERT_TRUE(fonts.rebuild_if_needed()) << "the rest of the base set, after the first frame";
  EXPECT_FALSE(fonts.rebuild_if_needed());
  for (std::string_view text : {kChinese, kLatin}) {
    for (char32_t c : code_points(text)) {
      // Names the character in the failure output; without it a failed glyph check in this loop
      // would report just the size.
      SCOPED_TRACE(utf8(c));
      EXPECT_EQ(fonts.face_of(c), kEmbeddedFontName);
      for (float size : {style::TextSizes::kSmall, style::TextSizes::kBody,
                         style::TextSizes::kHeading}) {
        EXPECT_TRUE(baked(fonts, size, c)) << size;
      }
    }
  }
  // Compares the sizes exactly, so a font of a neighbouring size returned in its place would fail.
  EXPECT_EQ(fonts.font(style::TextSizes::kHeading)->FontSize, style::TextSizes::kHeading);
  EXPECT_EQ(fonts.font(style::TextSizes::kSmall)->FontSize, style::TextSizes::kSmall);
  // The body font is ImGui's default font.
  EXPECT_EQ(fonts.atlas()->Fonts[0], fonts.font(style::TextSizes::kBody));
}

TEST(FontAtlas, TheFirstBuildBakesTheInterfaceTextsAndTheOneAfterItTheRestOfTheBase) {
  FontAtlas fonts;
  AtlasContext context(fonts);
  std::atomic<int> wakes{0};
  // Registered before the install so that the install's own wake is counted. The second wake comes
  // out of the first rebuild, which leaves the rest of the base set due.
  fonts.set_on_change([&] { ++wakes; });
  fonts.install(false);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_EQ(wakes, 2) << "the install, then the rest of the base set";
  for (char32_t c : texts::ui_text_code_points()) {
    // Skips characters beyond the atlas's limit and those the embedded face does not supply, since
    // neither can be expected among its baked glyphs.
    if (c < kCodePointLimit && fonts.face_of(c) == kEmbeddedFontName) {
      ASSERT_TRUE(baked(fonts, style::TextSizes::kBody, c)) << utf8(c);
    }
  }
  std::vector<char32_t> later;  // in the base set but not in the first build
  // Works out the difference between the two sets instead of listing characters, so the test
  // follows the sets when they change. The three samples after it make sure that Cyrillic, Greek
  // and hiragana really are in that difference.
  for (char32_t c = 0; c < kCodePointLimit; ++c) {
    if (base_code_points().test(c) && !first_frame_code_points().test(c)) later.push_back(c);
  }
  ASSERT_FALSE(later.empty());
  for (char32_t c : {U'Ж', U'ω', U'の'}) {
    EXPECT_TRUE(std::find(later.begin(), later.end(), c) != later.end()) << utf8(c);
  }
  // Shows that the second build is what brings this glyph; without this check the loop after the
  // rebuild would also pass if the first build had baked everything.
  EXPECT_FALSE(baked(fonts, style::TextSizes::kBody, U'Ж'));
  // Drawn in the first frame, a base character asks for nothing more.
  ImGui::SetCurrentContext(context.get());
  // Finds the atlas through the current context, hence the SetCurrentContext calls around it.
  // These characters are already due in the pending build, so the wake count must stay at 2.
  note_text("Жизнь の");
  ImGui::SetCurrentContext(nullptr);
  EXPECT_EQ(wakes, 2);

  ASSERT_TRUE(fonts.rebuild_if_needed());
  for (char32_t c : later) {
    if (fonts.face_of(c) == kEmbeddedFontName) {
      ASSERT_TRUE(baked(fonts, style::TextSizes::kHeading, c)) << utf8(c);
    }
  }
  EXPECT_FALSE(fonts.rebuild_if_needed());
  // Two builds in total: the interface texts, then the rest of the base set. The refused call just
  // before must not count as one.
  EXPECT_EQ(fonts.builds(), 2u);
  EXPECT_EQ(wakes, 2);
}

TEST(FontAtlas, ManyNamesWithUnbakedCharactersCostOneRebuildAndThenDraw) {
  FontAtlas fonts;
  AtlasContext context(fonts);
  fonts.install(false);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  std::atomic<int> wakes{0};
  // Set after the install and the first build, so the wakes of those two are not counted. The rest
  // of the base set is still due at this point and shares the next build with the names'
  // characters, which is why builds() reads 2 below and not 3.
  fonts.set_on_change([&] { ++wakes; });

  // Ideographs outside the common set, three to a name.
  std::vector<char32_t> rare;
  // Walks the 20902 code points from U+4E00 to U+9FA5 and keeps the first 3000 outside the base
  // set. The size check after the loop protects the indexing that follows.
  for (char32_t c = 0x4E00; c < 0x9FA6 && rare.size() < 3000; ++c) {
    if (!base_code_points().test(c)) rare.push_back(c);
  }
  ASSERT_EQ(rare.size(), 3000u);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 1000; ++i) {
    // Name i takes rare[3i] to rare[3i + 2], so no ideograph repeats and i = 999 ends at index
    // 2999, the last one.
    names.push_back("第" + std::to_string(i) + "卷 " + utf8(rare[3 * i]) + utf8(rare[3 * i + 1]) +
                    utf8(rare[3 * i + 2]) + " 😀");
  }
  ImGui::SetCurrentContext(context.get());
  for (const std::string& name : names) note_text(name);
  EXPECT_EQ(wakes, 1) << "one wake for the whole batch";
  // Noting a text merely records what is wanted; the glyph appears with the next rebuild.
  EXPECT_FALSE(baked(fonts, style::TextSizes::kBody, rare.front()));
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_EQ(fonts.builds(), 2u);
  for (char32_t c : rare) {
    ASSERT_TRUE(baked(fonts, style::TextSizes::kBody, c)) << utf8(c);
    ASSERT_TRUE(baked(fonts, style::TextSizes::kHeading, c)) << utf8(c);
  }
  // Drawn again: nothing new, no rebuild (the emoji is beyond ImGui's 16-bit characters).
  for (const std::string& name : names) note_text(name);
  EXPECT_FALSE(fonts.rebuild_if_needed());
  EXPECT_EQ(wakes, 1);
  ImGui::SetCurrentContext(nullptr);
}

// Needs system fonts on the test machine that cover the Chinese sample and 'A'. The embedded name
// must not show up for them, which tells a real system face from a fallback to the embedded one.
TEST(FontAtlas, TheSystemFontStillDrawsChineseAndTheChoiceSwitchesBack) {
  FontAtlas fonts;
  AtlasContext context(fonts);
  fonts.install(true);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_TRUE(fonts.installed_system_font());
  for (char32_t c : code_points(kChinese)) {
    SCOPED_TRACE(utf8(c));
    EXPECT_TRUE(baked(fonts, style::TextSizes::kBody, c));
    EXPECT_FALSE(fonts.face_of(c).empty());
    EXPECT_NE(fonts.face_of(c), kEmbeddedFontName);
  }
  EXPECT_FALSE(fonts.face_of('A').empty());
  EXPECT_NE(fonts.face_of('A'), kEmbeddedFontName);

  fonts.install(true);
  EXPECT_FALSE(fonts.rebuild_if_needed()) << "the same choice again installs nothing";
  // A changed choice does make a build due, and after that single build 'A' must already come from
  // the embedded face again.
  fonts.install(false);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_EQ(fonts.face_of('A'), kEmbeddedFontName);
}

// A fontconfig set-up of the test's own whose cache names a font file that is gone and one that
// was cut short after the cache was made (as after a package upgrade).
class BrokenFontSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    // Since ids are reused, a folder left behind by an earlier run is removed first.
    root_ = fs::temp_directory_path() / ("tolvane-fonts-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const fs::path fonts = root_ / "fonts";
    fs::create_directories(fonts);
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    // The two files to be broken are copies, while the two that stay intact are links. Cutting a
    // file through a link would shorten the installed font itself.
    fs::copy_file(dejavu / "DejaVuSans.ttf", fonts / "truncated.ttf");
    fs::copy_file(dejavu / "DejaVuSerif.ttf", fonts / "missing.ttf");
    fs::create_symlink(dejavu / "DejaVuSansMono.ttf", fonts / "mono.ttf");
    fs::create_symlink("/usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf",
                       fonts / "wenkai.ttf");
    // The configuration lists one font folder and a cache folder of its own, and puts four
    // families in front of any request in a fixed order: DejaVu Sans, DejaVu Serif, DejaVu Sans
    // Mono, LXGW WenKai. The test relies on that order. The stream is a temporary, so the file is
    // written and closed before fontconfig reads it.
    std::ofstream(root_ / "fonts.conf")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "<dir>" << fonts.string() << "</dir>\n<cachedir>" << (root_ / "cache").string()
        << "</cachedir>\n<match target=\"pattern\"><edit name=\"family\" mode=\"prepend\" "
        << "binding=\"strong\"><string>DejaVu Sans</string><string>DejaVu Serif</string>"
        << "<string>DejaVu Sans Mono</string><string>LXGW WenKai</string></edit></match>\n"
        << "</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", (root_ / "fonts.conf").c_str(), 1);
    ASSERT_EQ(FcInitReinitialize(), FcTrue);
    // Make the cache now, then break the files while keeping the folder's time, so that the
    // cache still counts as valid.
    ASSERT_FALSE(SystemFontList::sans_serif().faces().empty());
    // Taken before the removal, because deleting an entry changes the folder's modification time.
    // Shortening a file changes that file's time but not the folder's.
    struct stat before {};
    ASSERT_EQ(::stat(fonts.c_str(), &before), 0);
    fs::remove(fonts / "missing.ttf");
    fs::resize_file(fonts / "truncated.ttf", 2000);
    // utimensat() expects the access time first and the modification time second.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, fonts.c_str(), times, 0), 0);
    // Drops what fontconfig holds in memory, so the next font list is read from the cache on disk,
    // which still names both broken files.
    ASSERT_EQ(FcInitReinitialize(), FcTrue);
  }
  void TearDown() override {
    ::unsetenv("FONTCONFIG_FILE");
    // Runs after the variable is unset, so fontconfig returns to the machine's own configuration
    // before the folder goes away. GoogleTest calls TearDown after a failed assertion in SetUp
    // too, so a half-made folder is also removed.
    FcInitReinitialize();
    fs::remove_all(root_);
  }

  fs::path root_;
};

TEST_F(BrokenFontSetup, EachUnreadableFileWarnsOnceAndTextStillDraws) {
  // Checks the set-up before the atlas is tried: if the cache no longer named the broken files
  // first, the atlas would have nothing to skip and the warning counts would mean nothing.
  const auto files = SystemFontList::sans_serif().faces();
  ASSERT_GE(files.size(), 3u);
  ASSERT_EQ(fs::path(files[0].file).filename(), "truncated.ttf");
  ASSERT_EQ(fs::path(files[1].file).filename(), "missing.ttf") << "the cache must still name it";
  platform::logging::LogCapture log("warn");
  FontAtlas fonts;
  AtlasContext context(fonts);
  fonts.install(true);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  ImGui::SetCurrentContext(context.get());
  note_text("𠀀 鼗鼙");  // a later rebuild must not warn again
  ImGui::SetCurrentContext(nullptr);
  ASSERT_TRUE(fonts.rebuild_if_needed());
  EXPECT_EQ(log.count("truncated.ttf skipped"), 1u);
  EXPECT_EQ(log.count("missing.ttf skipped"), 1u);
  // With one line for each broken file, a total of two rules out any other warning.
  EXPECT_EQ(log.lines().size(), 2u);
  // The first two families are unreadable, so the third supplies 'A'. The Chinese sample falls
  // through to the fourth.
  EXPECT_EQ(fonts.face_of('A'), "DejaVu Sans Mono");
  for (char32_t c : code_points(kChinese)) EXPECT_EQ(fonts.face_of(c), "LXGW WenKai") << utf8(c);
}

// Counts the pixels of `area` within 2 per channel of `colour`.
std::size_t ink(const testing::XProbe& probe, const testing::WindowGeometry& area,
                std::uint32_t colour) {
  std::size_t count = 0;
  for (std::uint32_t pixel : probe.screen_pixels(area)) {
    bool close = true;
    // Compares the three low bytes and ignores the top one. Against 0xFFFFFF, a pixel 0xFDFEFF
    // differs by 2, 1 and 0 and counts; 0xFCFFFF differs by 3 in one channel and does not.
    for (int shift : {0, 8, 16}) {
      const int a = static_cast<int>((pixel >> shift) & 0xFF);
      const int b = static_cast<int>((colour >> shift) & 0xFF);
      close = close && std::abs(a - b) <= 2;
    }
    count += close ? 1 : 0;
  }
  return count;
}

// Draws a Latin and a Chinese line in the heading size, in white on black, through the runner's
// own font atlas; the lines' screen rectangles once drawn with baked glyphs.
class TextWindow final : public shell::RunnerApp {
 public:
  explicit TextWindow(bool use_system_font) : use_system_font_(use_system_font) {}
  // Set at the end of a pass, after both rectangles are written. The script waits for it before
  // reading them.
  std::atomic<bool> drawn{false};
  testing::WindowGeometry latin;
  testing::WindowGeometry chinese;

  void update(shell::Frame& frame) override {
    // Installs during the first pass alone; the later passes draw with whatever the atlas has
    // built by then.
    if (frame.passes_completed() == 0) install_fonts(frame.gui(), use_system_font_);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(text_font(style::TextSizes::kHeading));
    const auto line = [](std::string_view text, testing::WindowGeometry& rect) {
      // Noted before it is drawn, so characters that are not baked yet are requested for a later
      // build.
      note_text(text);
      ImGui::TextUnformatted(text.data(), text.data() + text.size());
      // The item rectangle belongs to the widget submitted last, so it must be read right after
      // the text.
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      rect = {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x - min.x),
              static_cast<int>(max.y - min.y)};
    };
    line(kLatin, latin);
    line(kChinese, chinese);
    // U+6F2B is the first character of kChinese and stands for the whole sample. GetFont() returns
    // the pushed heading font, so the check has to come before PopFont().
    const bool has_glyphs = ImGui::GetFont()->FindGlyphNoFallback(0x6F2B) != nullptr;
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleColor(2);
    if (has_glyphs && frame.passes_completed() > 0) drawn = true;
    // Keeps frames coming without any input, so a build that became due gets its frame and `drawn`
    // is reached.
    frame.repaint().request_repaint_after(std::chrono::milliseconds(20));
  }
  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals&) const override {
    return {0, 0, 0, 1};
  }

 private:
  bool use_system_font_;
};

void expect_both_lines_inked(bool use_system_font, const char* screenshot) {
  TextWindow app(use_system_font);
  shell::WindowSettings window;
  window.title = "fonts";
  window.inner_size = {640, 200};
  // Without a title bar and borders, the window's screen position can be added directly to ImGui's
  // coordinates.
  window.decorated = false;
  auto ran = testing::run_scripted(window, app, [&](const shell::RepaintHandle&) {
    testing::XProbe probe;
    ASSERT_TRUE(testing::wait_until([&] { return app.drawn.load(); }));
    // The frame after the glyphs were baked reaches the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto found = probe.windows_named("fonts");
    ASSERT_EQ(found.size(), 1u);
    const testing::WindowGeometry origin = probe.geometry(found[0]);
    for (const auto* rect : {&app.latin, &app.chinese}) {
      const testing::WindowGeometry area{origin.x + rect->x, origin.y + rect->y, rect->width,
                                         rect->height};
      // An empty or tiny rectangle would mean that the text was not laid out, so this fails before
      // any pixels are counted.
      ASSERT_GT(area.width, 100);
      // The softened edges of the glyphs are darker than the tolerance allows, so the count rests
      // on the solid inside of the strokes.
      EXPECT_GT(ink(probe, area, 0xFFFFFF), 25u) << (rect == &app.latin ? "Latin" : "Chinese");
    }
    if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
      EXPECT_TRUE(probe.save_png(origin, std::string(folder) + "/" + screenshot));
    }
  });
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

TEST(FontsOnXvfb, LatinAndChineseDrawInTheTextColour) {
  expect_both_lines_inked(false, "fonts-embedded.png");
}

TEST(FontsOnXvfb, TheSystemFontDrawsChineseToo) {
  expect_both_lines_inked(true, "fonts-system.png");
}

// The sidebar's entries in the UI language, in the heading size, white on black; the language
// switches to Chinese at the frame start after the script asks for it.
class SidebarTextsWindow final : public shell::RunnerApp {
 public:
  static constexpr std::array<std::string_view, 4> kKeys{
      "sidebar.item.continue_reading", "sidebar.item.batch_upscale",
      "sidebar.item.password_library", "sidebar.item.reading_stats"};

  // Written by the script and read once in a frame by update().
  std::atomic<bool> switch_to_chinese{false};
  std::atomic<std::uint64_t> builds{0};
  // Frames drawn in Chinese; the texts and rectangle of the last one, under `lock`.
  std::atomic<int> chinese_frames{0};
  // Guards the text and its rectangle as a pair, so the script cannot take the text of one frame
  // with the rectangle of another.
  std::mutex lock;
  std::string drawn;
  testing::WindowGeometry line;
  // Characters of the drawn texts that the embedded face has but the body font had not baked.
  std::atomic<int> unbaked{0};

  void update(shell::Frame& frame) override {
    if (frame.passes_completed() == 0) {
      // Sets the starting language explicitly, ahead of the install, so the later switch is a real
      // change.
      texts::apply_locale("en");
      install_fonts(frame.gui(), false);
    }
    // Read once, before the texts are fetched. If the flag were read again further down, a switch
    // in mid-frame could count an English frame as a Chinese one.
    const bool chinese = switch_to_chinese.load();
    if (chinese && texts::current_locale() != "zh-CN") texts::apply_locale("zh-CN");
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 255));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    ImGui::Begin("text", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::PushFont(text_font(style::TextSizes::kHeading));
    std::string text;
    for (std::string_view key : kKeys) {
      if (!text.empty()) text += "  ";
      text += texts::ui_text(key).view();
    }
    note_text(text);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    int missing = 0;
    // Looks the characters up in the pushed heading font, so it must run before PopFont().
    // Characters the embedded face lacks are left out, as no build from that face could supply
    // them.
    for (char32_t c : code_points(text)) {
      const FontAtlas* fonts = FontAtlas::of(frame.gui());
      if (fonts->face_of(c) == kEmbeddedFontName &&
          ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) {
        ++missing;
      }
    }
    ImGui::PopFont();
    ImGui::End();
    ImGui::PopStyleColor(2);
    builds = font_builds();
    if (chinese && frame.passes_completed() > 0) {
      const std::lock_guard hold(lock);
      drawn = text;
      line = {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x - min.x),
              static_cast<int>(max.y - min.y)};
      unbaked = missing;
      // Raised after the text, rectangle and missing count are stored, so a script that sees the
      // count finds them filled in.
      ++chinese_frames;
    }
    frame.repaint().request_repaint_after(std::chrono::milliseconds(20));
  }
  [[nodiscard]] std::array<float, 4> clear_color(const shell::Visuals&) const override {
    return {0, 0, 0, 1};
  }
};

TEST(FontsOnXvfb, AfterTheFirstBuildsASwitchToChineseDrawsItsTextsWithoutAnotherBuild) {
  SidebarTextsWindow app;
  shell::WindowSettings window;
  window.title = "fonts";
  window.inner_size = {900, 200};
  window.decorated = false;
  auto ran = testing::run_scripted(window, app, [&](const shell::RepaintHandle&) {
    testing::XProbe probe;
    // The first build and the rest of the base set after the first frame.
    ASSERT_TRUE(testing::wait_until([&] { return app.builds.load() == 2; }));
    // Both expected builds are done by now, so any build caused by the switch would raise the
    // count to 3.
    app.switch_to_chinese = true;
    ASSERT_TRUE(testing::wait_until([&] { return app.chinese_frames.load() >= 3; }));
    // Gives a build that was wrongly asked for time to show up in the count, and the last frame
    // time to reach the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(app.builds.load(), 2u) << "the interface's texts were baked in the first build";
    EXPECT_EQ(app.unbaked.load(), 0);
    const auto found = probe.windows_named("fonts");
    ASSERT_EQ(found.size(), 1u);
    const testing::WindowGeometry origin = probe.geometry(found[0]);
    testing::WindowGeometry line;
    std::string drawn;
    {
      // Copies under the lock and lets go before the slow screen reads, since update() takes the
      // same lock in its Chinese frames.
      const std::lock_guard hold(app.lock);
      line = app.line;
      drawn = app.drawn;
    }
    // Proves that the language really changed; English texts would satisfy the build and glyph
    // checks just as well.
    EXPECT_NE(drawn.find("继续阅读"), std::string::npos) << drawn;
    const testing::WindowGeometry area{origin.x + line.x, origin.y + line.y, line.width,
                                       line.height};
    ASSERT_GT(area.width, 100);
    EXPECT_GT(ink(probe, area, 0xFFFFFF), 50u);
    if (const char* folder = std::getenv("TOLVANE_SCREENSHOT_DIR")) {
      EXPECT_TRUE(probe.save_png(origin, std::string(folder) + "/fonts-language-switch.png"));
    }
  });
  // Restores the language outside the script and ahead of the assertion, so it happens even when
  // the script stopped early.
  texts::apply_locale("en");
  ASSERT_TRUE(ran.has_value()) << ran.error();
}

}  // namespace
}  // namespace tolvane::ui::fonts
