/*
 * Draws the Wi-Fi transfer page anew each frame from `WifiTransferPage` and one snapshot of the
 * service. Queued upload notices are handled first, then the title bar, whose refresh may drop the
 * cached folder list, then the folder list and the snapshot are read, and last the cards are drawn
 * in one scroll area. Clicks act on the service at once, while the snapshot stays as it was, so
 * starting and stopping ask for another frame. The QR texture, the scroll positions and the
 * history copy live in the page between frames.
 */
#include "ui/library/wifi/wifi_page_view.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "domain/entities/utc_time.hpp"
#include "platform/logging/log.hpp"
#include "ui/icons/icon_cache.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/library/wifi/wifi_qr.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::wifi {
namespace {

using style::TextSizes;
using texts::ui_text;
using widgets::ButtonVariant;

constexpr float kCardGap = 12;
constexpr float kHistoryMaxHeight = 260;
// Instructions are numbered from 1, and the number is also the end of the text's key: raising this
// to 6 needs a text `wifi_transfer.instruction_6`.
constexpr int kInstructionCount = 5;

void label(std::string_view text, theme::Color32 colour) {
  (void)widgets::internal::label(text, TextSizes::kBody, colour);
}

// The content drawn inside a framed card as wide as the page, its items as wide as the card's
// inside.
void wifi_card(const theme::ThemePalette& palette, const std::function<void()>& content) {
  const widgets::ListCardStyle style{.fill = palette.surface, .border = palette.border};
  // Its right border clear of the scroll bar.
  widgets::content_card(style, widgets::available_width() - widgets::kListCardOutline,
                        [&](float inner_width) {
                          ImGui::PushItemWidth(inner_width);
                          // An item of full width and no height stretches the content to the
                          // card's inner width even when the labels in it are short.
                          ImGui::Dummy({inner_width, 0});
                          content();
                          ImGui::PopItemWidth();
                        });
}

void target_folder_section(WifiTransferPage& page, const LibraryFrame& frame,
                           std::optional<widgets::PopupMenu>& open_menu,
                           const theme::ThemePalette& palette) {
  std::vector<widgets::DropdownOption<std::string>> options;
  options.reserve(page.local_sources.size());
  for (const auto& source : page.local_sources) options.push_back({source.path, source.name});
  // The dropdown works on a copy, with the folder's path as the value and an empty string for no
  // choice. The page is written only when the copy differs, so an unset folder stays unset until
  // something is picked.
  std::string chosen = page.target_folder.value_or(std::string());
  // Tests draw without a native window: the toolkit's combo box stands in for the menu.
  widgets::dropdown(frame.native_window != nullptr ? frame.gui : nullptr, open_menu, "wifi-folder",
                    std::string(ui_text("wifi_transfer.select_target_folder").view()), chosen,
                    options);
  if (chosen != page.target_folder.value_or(std::string())) page.target_folder = chosen;
  if (page.target_folder) widgets::muted_label(*page.target_folder, palette);
}

// The QR code's texture for `url`, made when the address changed.
const QrTexture& qr_texture(WifiTransferPage& page, const LibraryFrame& frame,
                                    const std::string& url) {
  std::string key = qr_image_key(url);
  // The key is built from the address, so as long as the address stays the stored entry is
  // returned without encoding or rasterising again.
  if (page.qr && page.qr->key == key) return *page.qr;
  // Stored before anything can fail, so a failure is remembered too: an address that can't be
  // encoded or drawn isn't tried again each frame, and its warning is logged once rather than on
  // every frame.
  page.qr = QrTexture{std::move(key), nullptr, 0};
  const std::optional<QrSymbol> symbol = encode_qr(url);
  if (!symbol) return *page.qr;
  // Rasterised at the screen's own density so the modules stay sharp: 180 points at 1.5 pixels per
  // point give 270 pixels. The lower limit of 1 keeps the image from having no size.
  const auto pixels = static_cast<std::uint32_t>(
      std::max(1.0F, std::round(kQrSidePoints * frame.window.pixels_per_point())));
  auto image = icons::rasterize_svg(qr_svg(*symbol, qr_module_pixels(*symbol)), pixels);
  if (!image) {
    platform::logging::log_warn(kWifiPageTarget, "QR code not drawn: {}", image.error());
    return *page.qr;
  }
  page.qr->texture = frame.textures.create_texture(*image, page.qr->key);
  page.qr->side = symbol->side;
  return *page.qr;
}

// The QR code at 180 points inside a white margin as wide as its quiet zone, which readers need
// to find it on a dark card.
void qr_image(const QrTexture& qr) {
  // One module is `kQrSidePoints / side` points wide, 4 points for 45 modules across 180, and the
  // margin is `kQrQuietZone` of those. Call this only with a texture present: `side` is then set
  // and the division is by a positive number.
  const float quiet = static_cast<float>(kQrQuietZone) * kQrSidePoints / static_cast<float>(qr.side);
  // Taken before the `Dummy`, which reserves the square in the layout and moves the cursor on. The
  // draw list calls below paint into that square without touching the layout.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float outer = kQrSidePoints + 2 * quiet;
  ImGui::Dummy({outer, outer});
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  draw_list->AddRectFilled(at, {at.x + outer, at.y + outer}, IM_COL32_WHITE);
  const ImVec2 image{at.x + quiet, at.y + quiet};
  draw_list->AddImage(reinterpret_cast<ImTextureID>(qr.texture->native_id()), image,
                      {image.x + kQrSidePoints, image.y + kQrSidePoints});
}

void running_row(WifiTransferPage& page, const LibraryFrame& frame, const std::string& url,
                 const core::state::AppState& app_state, const theme::ThemePalette& palette) {
  // The texture is missing when the address doesn't fit a code and also when rasterising failed;
  // both show the text instead, and the address and buttons beside it are drawn either way.
  if (const QrTexture& qr = qr_texture(page, frame, url); qr.texture) {
    qr_image(qr);
  } else {
    label(ui_text("wifi_transfer.invalid_url").view(), palette.text);
  }
  ImGui::SameLine(0, 2 * widgets::kListCardMargin);
  // The group makes the address and the buttons one item, so that they stack in a column to the
  // right of the code instead of returning to the left edge after the first line.
  ImGui::BeginGroup();
  label(ui_text("wifi_transfer.access_address").view(), palette.text);
  label(url, palette.accent);
  if (widgets::action_button(ui_text("wifi_transfer.copy").view(), ButtonVariant::kSecondary,
                             palette)
          .clicked) {
    ImGui::SetClipboardText(url.c_str());
  }
  if (widgets::action_button(ui_text("wifi_transfer.stop_service").view(), ButtonVariant::kDanger,
                             palette)
          .clicked) {
    stop_wifi_service(app_state);
    // This frame drew the running service already: the next one shows it stopped.
    if (frame.repaint) frame.repaint();
  }
  ImGui::EndGroup();
}

void server_status_section(WifiTransferPage& page, const LibraryFrame& frame,
                           const WifiSnapshot& snapshot, const core::state::AppState& app_state,
                           const theme::ThemePalette& palette) {
  if (!snapshot.running) {
    label(ui_text("wifi_transfer.service_not_started").view(), palette.text);
    if (widgets::action_button(ui_text("wifi_transfer.start_service").view(),
                               ButtonVariant::kPrimary, palette)
            .clicked) {
      start_wifi_service(page, app_state);
      // This frame drew the service stopped already: the next one shows it started.
      if (frame.repaint) frame.repaint();
    }
  } else if (snapshot.url) {
    running_row(page, frame, *snapshot.url, app_state, palette);
  }
  // Tested after the start button, so a start that fails shows its reason in the same frame.
  if (page.error) label(*page.error, palette.danger);
}

void instructions_section(const theme::ThemePalette& palette) {
  for (int i = 1; i <= kInstructionCount; ++i) {
    const texts::UiText text = ui_text(fmt::format("wifi_transfer.instruction_{}", i));
    label(fmt::format("{}. {}", i, text.view()), palette.text);
  }
}

void history_row(const core::services::UploadRecord& record, float width,
                 const theme::ThemePalette& palette) {
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  label(record.file_name, palette.text);
  widgets::muted_label(upload_time_text(record.uploaded_at), palette);
  ImGui::EndGroup();
  // After `EndGroup` the last item is the whole group, so this rectangle spans the name and the
  // time, whichever is wider.
  const ImRect block(top_left, ImGui::GetItemRectMax());
  const std::string size = format_upload_size(record.size);
  // With a row 400 wide and a size text 60 wide, the size starts at 340. If the name reaches 380,
  // it starts one margin after the name instead, so the two don't overlap.
  const ImVec2 size_extent = widgets::internal::text_size(size, TextSizes::kBody);
  // The size at the row's right end, level with the name.
  ImGui::SetCursorScreenPos(
      {std::max(block.Max.x + widgets::kListCardMargin, top_left.x + width - size_extent.x),
       top_left.y});
  label(size, palette.text);
  // Drawing the size left the cursor below the first line only; this puts it under the whole
  // block, so the separator doesn't cross the time.
  ImGui::SetCursorScreenPos({top_left.x, block.Max.y + ImGui::GetStyle().ItemSpacing.y});
  ImGui::Separator();
}

void history_section(WifiTransferPage& page, const LibraryFrame& frame,
                     const core::state::AppState& app_state, const theme::ThemePalette& palette) {
  {
    // The row ends with this block, so what follows starts on a line of its own.
    widgets::RowLayout buttons(widgets::kActionMinHeight, widgets::RowDirection::kLeftToRight,
                               widgets::CrossAlign::kCentre);
    if (widgets::action_button(ui_text("wifi_transfer.refresh").view(), ButtonVariant::kSecondary,
                               palette)
            .clicked) {
      page.refresh_history(app_state);
    }
    // The state is fixed here, after a refresh click may have filled the list. A clear click
    // empties it before `EndDisabled`, which is therefore called without a condition to keep the
    // pair matched.
    ImGui::BeginDisabled(page.history.empty());
    if (widgets::action_button(ui_text("wifi_transfer.clear").view(), ButtonVariant::kSecondary,
                               palette)
            .clicked) {
      clear_upload_history(page, app_state);
    }
    ImGui::EndDisabled();
  }
  if (page.history.empty()) {
    label(ui_text("wifi_transfer.no_upload_history").view(), palette.text_muted);
    return;
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = widgets::internal::text_size("0", TextSizes::kBody).y;
  // Two text lines, the separator's 1 and the spacing after each of the three. With lines of 18
  // and spacing of 4 that is 49: five rows take 245, while six would need 294 and are held to 260
  // and scroll.
  const float row_height = 2 * line + 3 * style.ItemSpacing.y + 1;
  const float height =
      std::min(kHistoryMaxHeight, row_height * static_cast<float>(page.history.size()));
  const float width = widgets::available_width();
  const std::vector<core::services::UploadRecord> rows = page.history;
  const bool gliding =
      widgets::scroll_area("wifi-history", {width, height}, page.history_scroll, palette, [&] {
        const float inner = widgets::available_width();
        for (std::size_t i = 0; i < rows.size(); ++i) {
          // The index keeps rows apart when the same file name was uploaded more than once.
          ImGui::PushID(static_cast<int>(i));
          history_row(rows[i], inner, palette);
          ImGui::PopID();
        }
      });
  if (gliding && frame.repaint) frame.repaint();
}

}  // namespace

void show_wifi_transfer_page(WifiTransferPage& page, const LibraryFrame& frame,
                             const std::shared_ptr<core::state::AppState>& app_state,
                             const std::shared_ptr<platform::runtime::Runtime>& runtime,
                             const theme::ThemePalette& palette,
                             std::optional<widgets::PopupMenu>& open_menu) {
  // Views drawn without a runtime (tests) set the listener up once they have one.
  if (runtime) start_upload_listener(page, *app_state, *runtime, frame.repaint);
  // Before anything is drawn, so that uploads announced since the last frame are in this frame's
  // history.
  drain_upload_notices(page, *app_state);

  const texts::UiText title = ui_text("sidebar.item.wifi_transfer");
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] {
        window_buttons_area(palette);
        wifi_page_actions(page, *app_state, palette);
      });

  // Has to follow the title bar: its refresh button clears `sources_revision`, and this call then
  // reloads in the same frame. The folder card below needs the list and the default folder.
  load_local_sources(page, *app_state);
  // Read once for the whole frame, so the status card doesn't change its mind halfway through
  // drawing.
  const WifiSnapshot snapshot = read_wifi_snapshot(*app_state);

  const bool gliding = widgets::scroll_area("wifi-page", {0, 0}, page.scroll, palette, [&] {
    widgets::section_title(ui_text("wifi_transfer.target_folder").view(), palette);
    wifi_card(palette, [&] { target_folder_section(page, frame, open_menu, palette); });
    widgets::add_space(kCardGap);
    widgets::section_title(ui_text("wifi_transfer.server_status").view(), palette);
    wifi_card(palette, [&] { server_status_section(page, frame, snapshot, *app_state, palette); });
    widgets::add_space(kCardGap);
    widgets::section_title(ui_text("wifi_transfer.instructions").view(), palette);
    wifi_card(palette, [&] { instructions_section(palette); });
    widgets::add_space(kCardGap);
    widgets::section_title(ui_text("wifi_transfer.upload_history").view(), palette);
    wifi_card(palette, [&] { history_section(page, frame, *app_state, palette); });
  });
  if (gliding && frame.repaint) frame.repaint();
}

void wifi_page_actions(WifiTransferPage& page, const core::state::AppState& app_state,
                       const theme::ThemePalette& palette) {
  if (widgets::icon_button("rotate-ccw", ui_text("actions.refresh"), palette).clicked) {
    refresh_wifi_page(page, app_state);
  }
}

std::string upload_time_text(std::chrono::system_clock::time_point at) {
  // The cast is explicit because the system clock's tick may be finer than that of `UtcDateTime`,
  // and such a conversion isn't implicit.
  return domain::entities::format_local_minute(
      std::chrono::time_point_cast<domain::entities::UtcDateTime::duration>(at));
}

}  // namespace tolvane::ui::library::wifi
