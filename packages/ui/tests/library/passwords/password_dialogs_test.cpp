// The saved-password dialogs on the dialog card in the program's real main window under Xvfb,
// driven through XTest; and the check of the editor's input.

#include "ui/library/passwords/password_dialogs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/log_capture.hpp"
#include "ui/testing/library_page_host.hpp"
#include "ui/testing/xvfb_display.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/row_layout.hpp"

namespace tolvane::ui::library::passwords {
namespace {

using testing::PageHost;
using testing::PageHostOptions;
using theme::Color32;
using widgets::ItemKind;

// A refusal is told in two ways: the result is empty and the message is written into the editor
// state passed in. The blanks include the ideographic space U+3000 and the no-break space U+00A0,
// so trimming ASCII blanks alone would not pass.
TEST(CheckPasswordInputTest, BlankPasswordsAreRefusedAndLabelAndPasswordAreTrimmed) {
  for (const char* blank : {"", "   ", "\t", "\u3000", " \t\u3000\u00A0 "}) {
    SCOPED_TRACE(blank);
    PasswordEditorState editor{.label = "home", .password = blank};
    EXPECT_EQ(check_password_input(editor), std::nullopt);
    EXPECT_EQ(editor.error, "Password cannot be empty or whitespace only.");
  }
  PasswordEditorState editor{.label = "  home\u3000", .password = "  abc  ", .editing_id = "id-1"};
  EXPECT_EQ(check_password_input(editor),
            (PasswordToSave{.label = "home", .password = "abc", .editing_id = "id-1"}));
  EXPECT_EQ(editor.error, std::nullopt);
  // Only the password is required. A blank label is accepted and comes out as an empty string.
  PasswordEditorState blank_label{.label = " \t ", .password = "x"};
  EXPECT_EQ(check_password_input(blank_label)->label, "");
}

enum class Dialog : std::uint8_t { kEditor, kDelete, kNotices };

// The test's page: a button behind the dialogs that counts its clicks, and each dialog while its
// state is present, its outcome applied as the password page applies it.
struct DialogsOwner {
  // Runs for every frame on the UI thread. The button is drawn before the dialogs, and each dialog
  // is drawn again only while its state says so, which is why clearing the state is all it takes
  // to close one.
  void draw(const theme::ThemePalette& palette) {
    ImGui::SetCursorScreenPos({40, 40});
    if (widgets::action_button("Behind", widgets::ButtonVariant::kSecondary, palette).clicked) {
      ++behind_clicks;
    }
    if (editor) {
      const EditorOutcome outcome = show_password_editor_dialog(*editor, palette);
      // Frames without an outcome are skipped, so the list holds one entry per user action and
      // tests can compare it whole.
      if (outcome != EditorOutcome::kNone) editor_outcomes.push_back(outcome);
      if (outcome == EditorOutcome::kCancel || outcome == EditorOutcome::kClose) editor.reset();
      // Saving leaves the editor in place. A refused password puts its error into this same state,
      // and the next frame shows it; an accepted one goes into the list beside the refusals, which
      // are stored as nullopt.
      if (outcome == EditorOutcome::kSave) saves.push_back(check_password_input(*editor));
    }
    if (deleting) {
      const widgets::DialogButtonClicks clicks = show_password_delete_dialog(palette);
      if (clicks.cancel) {
        deleting = false;
        ++delete_cancels;
      }
      // Confirming only counts. The dialog stays until its owner clears the flag, unlike cancel
      // above.
      if (clicks.confirm) ++delete_confirms;
    }
    if (notices) {
      // Content 424 wide with a margin of 28 on both sides makes a card of 424 + 2 * 28 = 480. The
      // width is read inside the content callback because only there does it mean the space within
      // the margins.
      widgets::show_modal_dialog("open-source-notices", 424, 28, palette, [&] {
        notices_width = widgets::available_width();
        widgets::muted_label("Package", palette);
      });
    }
  }

  void open(Dialog dialog) {
    switch (dialog) {
      // Emplacing replaces any earlier state, so the editor opens empty, without an error or an
      // id.
      case Dialog::kEditor: editor.emplace(); break;
      case Dialog::kDelete: deleting = true; break;
      case Dialog::kNotices: notices = true; break;
    }
  }
  [[nodiscard]] bool is_open(Dialog dialog) const {
    switch (dialog) {
      case Dialog::kEditor: return editor.has_value();
      case Dialog::kDelete: return deleting;
      case Dialog::kNotices: return notices;
    }
    return false;
  }

  std::optional<PasswordEditorState> editor;
  bool deleting = false;
  bool notices = false;
  int behind_clicks = 0;
  int delete_cancels = 0;
  int delete_confirms = 0;
  std::vector<EditorOutcome> editor_outcomes;
  std::vector<std::optional<PasswordToSave>> saves;
  float notices_width = 0;
};

// Joins the owner's state to a page host that draws it. The test body reaches that state through
// change and read, which hop to the UI thread, because draw uses it there. The draw callback keeps
// a pointer to this object, so the object must stay where it was built.
class DialogsHost {
 public:
  explicit DialogsHost(PageHostOptions options = {})
      : host_([this](shell::Frame&, const auto&, const auto&,
                     const theme::ThemePalette& palette) { owner_.draw(palette); },
              std::move(options)) {}

  PageHost& host() { return host_; }
  // Changes the owner on the UI thread and lets the next frames show it.
  template <typename Change>
  void change(Change&& change) {
    host_.on_ui([&] { change(owner_); });
    // A failure here leaves only this function; the calling test body goes on.
    ASSERT_TRUE(host_.wait_frames(3));
  }
  template <typename Read>
  auto read(Read&& read) {
    // The plain auto return type hands back a copy, so the test body holds no reference into state
    // that the UI thread goes on changing.
    return host_.on_ui([&] { return read(owner_); });
  }
  // The one card the last frame drew.
  ImRect card() {
    const widgets::ItemLog log = host_.log();
    EXPECT_EQ(log.cards.size(), 1u);
    return log.cards.empty() ? ImRect{} : log.cards.front();
  }
  bool click(ItemKind kind, std::string_view text) {
    return testing::rest_then_click_and_settle(host_, kind, text);
  }
  bool shows(std::string_view text) { return host_.log().find_text(text) != nullptr; }

 private:
  // Declared before the host on purpose: members are destroyed in reverse order, so the host,
  // whose callback draws the owner, is gone before the owner is.
  DialogsOwner owner_;
  PageHost host_;
};

// `top` (premultiplied) over the opaque `behind`.
Color32 over(Color32 top, Color32 behind) {
  // The top colour already contains its alpha, so it is added as it is and only the part below is
  // scaled, with the division rounding down. Black at alpha 46 over a channel of 255 gives 0 + 209
  // * 255 / 255 = 209.
  const auto channel = [&](int premultiplied, int below) {
    return static_cast<std::uint8_t>(premultiplied + (255 - top.a) * below / 255);
  };
  return {channel(top.r, behind.r), channel(top.g, behind.g), channel(top.b, behind.b), 255};
}
// Black at `alpha` over `behind`.
Color32 dimmed(Color32 behind, std::uint8_t alpha) { return over({0, 0, 0, alpha}, behind); }

// The sum of the three channels, from 0 to 765. It serves to compare two pixels, not to measure
// one.
int brightness(std::uint32_t pixel) {
  return static_cast<int>(((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF));
}

struct Look {
  const char* theme;
  const char* language;
};

class DialogCardLook : public ::testing::TestWithParam<Look> {};

// The card's fill as the Part gives it (premultiplied) over the page dimmed by the backdrop and
// the shadow under the card.
Color32 card_fill_on_screen(const theme::ThemePalette& palette) {
  const Color32 fill = theme::is_dark_palette(palette) ? Color32{0x31, 0x31, 0x31, 0xF5}
                                                       : Color32{0xF0, 0xF0, 0xF0, 0xF5};
  // The layers go on from the bottom up: backdrop at 46, shadow at 38, then the fill. For a light
  // page channel of 255 that is 209, then 217 * 209 / 255 = 177, then 240 + 10 * 177 / 255 = 246.
  return over(fill, dimmed(dimmed(palette.background, 46), 38));
}

TEST_P(DialogCardLook, FillBackdropCornersAndShadowInEachThemeAndAfterAFlip) {
  const Look look = GetParam();
  const bool dark = std::string_view(look.theme) == "dark";
  DialogsHost dialogs(testing::look_options(look.theme, look.language));
  PageHost& host = dialogs.host();
  const theme::ThemePalette& palette = dark ? theme::kDarkPalette : theme::kLightPalette;
  const theme::ThemePalette& flipped = dark ? theme::kLightPalette : theme::kDarkPalette;
  ASSERT_TRUE(host.run([&] {
    // Each width is the content plus both side margins: 24 twice for the password dialogs, 28
    // twice for the notices frame.
    const struct {
      Dialog dialog;
      float width;
      const char* name;
    } cases[] = {{Dialog::kEditor, 360 + 48, "password-editor"},
                 {Dialog::kDelete, 300 + 48, "password-delete"},
                 {Dialog::kNotices, 424 + 56, "notices-frame"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      dialogs.change([&](DialogsOwner& owner) { owner.open(c.dialog); });
      const ImRect card = dialogs.card();
      EXPECT_FLOAT_EQ(card.GetWidth(), c.width);
      EXPECT_NEAR(card.GetCenter().x, 450, 1) << "centred in the 900-point window";
      // In the margin, clear of the content and of the half-point outline.
      const ImVec2 margin{card.Min.x + 8, card.GetCenter().y};
      EXPECT_TRUE(host.pixel_near(margin, card_fill_on_screen(palette)));
      // Outside the rounded corner the dimmed page shows (the shadow barely reaches up there).
      EXPECT_TRUE(host.pixel_near({card.Min.x + 1, card.Min.y + 1},
                                  dimmed(palette.background, 46), 4));
      // Far from the card and its shadow: even the widest card, 480 centred on 450, begins at 210.
      // The backdrop therefore has to cover the page and not just the card's surroundings.
      EXPECT_TRUE(host.pixel_near({20, 580}, dimmed(palette.background, 46)));
      EXPECT_LT(brightness(host.pixel({card.GetCenter().x, card.Max.y + 4})),
                brightness(host.pixel({card.GetCenter().x, card.Min.y - 4})))
          << "the shadow lies below the card";
      host.screenshot(std::string(c.name) + "-" + look.theme + "-" + look.language);
      if (c.dialog == Dialog::kEditor) {
        for (const widgets::LoggedItem& item : host.log().items) {
          if (item.kind == ItemKind::kTextField) {
            // The fields fill the content width, 408 less the two margins of 24.
            EXPECT_FLOAT_EQ(item.rect.GetWidth(), 360);
          }
        }
      }
      if (c.dialog == Dialog::kNotices) {
        EXPECT_FLOAT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.notices_width; }),
                        424);
      }
      // The other theme, with the dialog open: the next frames' fill is the other grey.
      host.on_ui([&] {
        (*host.app_state()->settings().lock())->ui.theme = dark ? "light" : "dark";
      });
      ASSERT_TRUE(host.wait_frames(3));
      // The expected colour is built from the other palette's background as well as its fill, so
      // the page behind the card has to follow the change too.
      EXPECT_TRUE(host.pixel_near(margin, card_fill_on_screen(flipped)));
      // The theme goes back before the next case, which again expects the original palette. The
      // change after it waits for the frames that show both the restored theme and the closed
      // dialog.
      host.on_ui([&] { (*host.app_state()->settings().lock())->ui.theme = look.theme; });
      dialogs.change([&](DialogsOwner& owner) {
        owner = DialogsOwner{};
      });
    }
  }));
}

// The theme picks the expected colours. The language must not alter the card's measurements, so
// the same numbers hold for both.
INSTANTIATE_TEST_SUITE_P(Looks, DialogCardLook,
                         ::testing::Values(Look{"dark", "en"}, Look{"light", "en"},
                                           Look{"dark", "zh-CN"}, Look{"light", "zh-CN"}));

TEST(PasswordDialogsOnHost, TheBackdropAndEscapeLeaveEitherDialogOpenAndThePageUntouched) {
  DialogsHost dialogs;
  PageHost& host = dialogs.host();
  ASSERT_TRUE(host.run([&] {
    // Found before a dialog opens, so that the later clicks can aim at the same spot through the
    // backdrop.
    const std::optional<widgets::LoggedItem> behind = host.find(ItemKind::kActionButton, "Behind");
    ASSERT_TRUE(behind.has_value());
    // This click proves that the button works. Without it, a count that stays the same under a
    // dialog would say nothing.
    ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Behind"));
    ASSERT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.behind_clicks; }), 1)
        << "without a dialog the button takes clicks";
    for (const Dialog dialog : {Dialog::kEditor, Dialog::kDelete}) {
      SCOPED_TRACE(static_cast<int>(dialog));
      dialogs.change([&](DialogsOwner& owner) { owner.open(dialog); });
      host.click(behind->rect.GetCenter());
      ASSERT_TRUE(host.wait_idle());
      host.key(testing::Key::kEscape);
      ASSERT_TRUE(host.wait_frames(3));
      EXPECT_TRUE(dialogs.read([&](DialogsOwner& owner) { return owner.is_open(dialog); }));
      EXPECT_EQ(host.log().cards.size(), 1u);
      EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.behind_clicks; }), 1);
      // An unchanged open state alone would miss an outcome that was reported but not acted on, so
      // the recorded outcomes are checked too. The dialog is then closed, leaving the next round
      // with a single card.
      dialogs.change([](DialogsOwner& owner) {
        EXPECT_TRUE(owner.editor_outcomes.empty());
        EXPECT_EQ(owner.delete_cancels + owner.delete_confirms, 0);
        owner.editor.reset();
        owner.deleting = false;
      });
    }
  }));
}

TEST(PasswordDialogsOnHost, TheEditorAddsEditsRefusesBlanksAndSavesTheTypedPasswordTrimmed) {
  DialogsHost dialogs;
  PageHost& host = dialogs.host();
  const auto password_field = [&] {
    // The log is kept in a local because the found item points into it; the rectangle is copied
    // out before the local goes.
    const widgets::ItemLog log = host.log();
    const widgets::LoggedItem* field = log.find(ItemKind::kTextField, "Archive password");
    return field == nullptr ? ImRect{} : field->rect;
  };
  const auto field_pixels = [&](std::string password) {
    // Needs an open editor. The password is set directly instead of typed, and the pixels are read
    // once the following frames have drawn it.
    dialogs.change([&](DialogsOwner& owner) { owner.editor->password = std::move(password); });
    return host.pixels(password_field());
  };
  ASSERT_TRUE(host.run([&] {
    dialogs.change([](DialogsOwner& owner) { owner.editor.emplace(); });
    EXPECT_TRUE(dialogs.shows("Add Password"));
    EXPECT_TRUE(host.find(ItemKind::kTextField, "Optional, e.g. site name").has_value());
    host.screenshot("password-editor-add");

    dialogs.change([](DialogsOwner& owner) {
      // The id is what turns the dialog from adding to editing, as the two titles show.
      owner.editor = PasswordEditorState{.label = "home", .password = "S3cret", .editing_id = "p1"};
    });
    EXPECT_TRUE(dialogs.shows("Edit Password"));
    EXPECT_FALSE(dialogs.shows("S3cret"));
    // Both have six characters but different shapes, so equal pixels mean that the field shows
    // only the length.
    EXPECT_EQ(field_pixels("S3cret"), field_pixels("xxxxxx")) << "masked";

    for (const char* blank : {"   ", "\t", "\u3000"}) {
      SCOPED_TRACE(blank);
      dialogs.change([&](DialogsOwner& owner) { owner.editor->password = blank; });
      ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Save"));
      const widgets::LoggedText* error =
          host.log().find_text("Password cannot be empty or whitespace only.");
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->colour, theme::kDarkPalette.danger);
      EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.saves.back(); }),
                std::nullopt);
      EXPECT_EQ(host.log().cards.size(), 1u) << "the dialog stays";
    }

    // Typed as a person types them, blanks included.
    dialogs.change([](DialogsOwner& owner) { owner.editor.emplace(); });
    // A click gives the field the keyboard before the text is typed. Fields are looked up by their
    // hint text.
    ASSERT_TRUE(dialogs.click(ItemKind::kTextField, "Optional, e.g. site name"));
    ASSERT_TRUE(host.type("  home  "));
    ASSERT_TRUE(dialogs.click(ItemKind::kTextField, "Archive password"));
    ASSERT_TRUE(host.type("  abc  "));
    ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Save"));
    // The fresh editor has no id, so the result is a new password and not a change to p1.
    EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.saves.back(); }),
              (PasswordToSave{.label = "home", .password = "abc", .editing_id = std::nullopt}));
    // Taken before field_pixels overwrites the password. The save trims its result but not the
    // field, which still holds 2 + 3 + 2 = 7 characters. The comparison with six shows that one
    // bullet more or less does change the pixels.
    const std::vector<std::uint32_t> typed = host.pixels(password_field());
    EXPECT_EQ(typed, field_pixels("1234567")) << "seven bullets";
    EXPECT_NE(typed, field_pixels("123456"));

    // The title row's close button is cancel.
    ASSERT_TRUE(dialogs.click(ItemKind::kIconButton, "Cancel"));
    dialogs.change([](DialogsOwner& owner) { owner.editor.emplace(); });
    ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Cancel"));
    // Three refused blanks and the typed password give four saves. The title row's button reports
    // kClose and the lower one kCancel, though both carry the text "Cancel" and are told apart by
    // item kind.
    EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.editor_outcomes; }),
              (std::vector<EditorOutcome>{EditorOutcome::kSave, EditorOutcome::kSave,
                                          EditorOutcome::kSave, EditorOutcome::kSave,
                                          EditorOutcome::kClose, EditorOutcome::kCancel}));
    EXPECT_TRUE(host.log().cards.empty());

    dialogs.change([](DialogsOwner& owner) { owner.deleting = true; });
    EXPECT_TRUE(dialogs.shows("Delete this password?"));
    host.screenshot("password-delete");
    ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Delete"));
    EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.delete_confirms; }), 1);
    EXPECT_EQ(host.log().cards.size(), 1u) << "the owner closes it, not the confirm";
    // The dialog left open by the confirm is used again here, this time to see cancel close it.
    ASSERT_TRUE(dialogs.click(ItemKind::kActionButton, "Cancel"));
    EXPECT_EQ(dialogs.read([](DialogsOwner& owner) { return owner.delete_cancels; }), 1);
    EXPECT_TRUE(host.log().cards.empty());
  }));
}

TEST(PasswordDialogsOnHost, TwoPasswordsOfOneLengthLookTheSameAndAreNeverLogged) {
  // Created before the host, so lines logged while the host starts are captured as well.
  platform::logging::LogCapture capture;
  DialogsHost dialogs;
  PageHost& host = dialogs.host();
  ASSERT_TRUE(host.run([&] {
    const auto editor_holding = [&](const char* password) {
      dialogs.change([&](DialogsOwner& owner) {
        owner.editor = PasswordEditorState{.label = "NAS", .password = password, .editing_id = "p"};
      });
      host.screenshot(std::string("password-editor-") + password);
      // The whole card is compared, not just the field, so a hint about the password anywhere on
      // it would show. Label and id are the same in both calls and each password has 11
      // characters.
      return host.pixels(dialogs.card());
    };
    const std::vector<std::uint32_t> sentinel = editor_holding("S3ntinel-pw");
    // Two empty pixel lists would also be equal, so the comparison below needs this first.
    ASSERT_FALSE(sentinel.empty());
    EXPECT_EQ(sentinel, editor_holding("Xq9-abc_def"));
    // The log covers the last frame, which drew the second password. Its first three characters
    // are enough to catch a part of it as well as the whole.
    for (const widgets::LoggedText& text : host.log().texts) {
      EXPECT_EQ(text.text.find("Xq9"), std::string::npos);
    }
  }));
  // Read after the run has ended, so the lines cover both passwords from opening to the last
  // frame.
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find("S3ntinel-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("Xq9-abc_def"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tolvane::ui::library::passwords
