/*
 * Draws the batch page from `jobs`, a copy of the service's list that is read again once
 * `kJobListRefresh` has passed. The first `show` gathers services and callbacks into a context;
 * the second refreshes, then draws the title bar, the notices, the job cards and, last, the
 * dialog. A card's buttons pass the job's ID to a `BatchJobActions` callback, which does not touch
 * the page, so the effect shows with a later reading. Card heights are computed before the cards
 * are drawn, so the measuring and drawing functions must change together.
 */
#include "ui/library/batch/batch_upscale_page.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/services/batch_upscale_runner.hpp"
#include "platform/logging/log.hpp"
#include "ui/library/batch/batch_dialog_view.hpp"
#include "ui/library/title_bar.hpp"
#include "ui/style/apply_theme_palette.hpp"
#include "ui/texts/ui_text.hpp"
#include "ui/texts/upscale_strategy_labels.hpp"
#include "ui/widgets/form_widgets.hpp"
#include "ui/widgets/internal/text.hpp"
#include "ui/widgets/list_card.hpp"
#include "ui/widgets/row_layout.hpp"
#include "ui/widgets/scroll_area.hpp"
#include "ui/widgets/shared_widgets.hpp"

namespace tolvane::ui::library::batch {
namespace {

using domain::entities::BatchJob;
using domain::entities::BatchJobState;
using style::TextSizes;
using texts::ui_text;

constexpr float kHeaderGap = 8;

float line_height() { return widgets::internal::text_size("0", TextSizes::kBody).y; }

// Room for the three lines of `batch_job_info` with two gaps, or for the buttons if they are
// taller. With lines of 14 and a spacing of 4 the text needs 50.
float header_height() {
  const float info = 3 * line_height() + 2 * ImGui::GetStyle().ItemSpacing.y;
  return std::max({info, widgets::kActionMinHeight, style::kMinControlSize});
}

// What the card's content takes at `width`, as `batch_progress_row` lays it out.
float progress_row_height(const BatchJob& job, float width) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // In drawing order: header, extra gap, status line, bar, progress line, with the item spacing
  // between them. Any item added to `batch_progress_row` needs its term here, or the card no
  // longer fits its content.
  float height = header_height() + spacing + kHeaderGap + line_height() + spacing +
                 kJobProgressBarHeight + spacing + line_height();
  if (job.current_file) height += spacing + line_height();
  if (job.status.state == BatchJobState::Failed) {
    // Measured with the same call and width as `wrapped_text` uses, so a long error gets the lines
    // it will take.
    height += spacing + widgets::internal::text_size(job.status.error, TextSizes::kBody, width).y;
  }
  return height;
}

// `text` wrapped at `width` from the cursor, in `colour`, line by line.
void wrapped_text(std::string_view text, float width, theme::Color32 colour) {
  const ImVec2 size = widgets::internal::text_size(text, TextSizes::kBody, width);
  // The whole block is reserved as one item; the lines are then painted into it without moving the
  // layout cursor.
  const ImRect rect = widgets::place_item({width, size.y});
  widgets::add_plain_item(rect);
  ImFont* font = widgets::internal::font_for(TextSizes::kBody);
  // The word wrap call takes a scale relative to the font's own size: text of 14 in a font of 28
  // gives 0.5.
  const float scale = TextSizes::kBody / font->FontSize;
  float y = rect.Min.y;
  // Each line of the text on lines of its own, each wrapped at the width.
  std::size_t start = 0;
  // `<=` lets an empty text, or one that ends in a newline, still take its last empty line. For
  // "a\n" the second pass starts at 2, equal to the size, and paints an empty line; then `start`
  // is 3 and the loop ends.
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    const char* begin = text.data() + start;
    const char* const end = text.data() + stop;
    do {
      const char* line_end = begin == end ? end : font->CalcWordWrapPositionA(scale, begin, end, width);
      // When the width does not fit even one character, the wrap may return its own start. Moving
      // on by one byte keeps the loop from running forever.
      if (line_end == begin && begin < end) ++line_end;
      widgets::internal::paint_text(ImGui::GetWindowDrawList(), {rect.Min.x, y},
                                    std::string_view(begin, static_cast<std::size_t>(line_end - begin)),
                                    TextSizes::kBody, colour);
      y += TextSizes::kBody;
      // Blanks at the break are skipped so that the next line does not begin indented.
      begin = line_end;
      while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    } while (begin < end);
    start = stop + 1;
  }
}

void progress_bar(const BatchJob& job, float width, const theme::ThemePalette& palette) {
  const std::string overlay =
      fmt::format("{}%", progress_percent(job.processed, job.total));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::internal::to_u32(palette.faint));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, widgets::internal::to_u32(palette.accent));
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::internal::to_u32(palette.text));
  // The bar is capped at full but the overlay is not: 12 of 10 draws a full bar that reads "120%".
  ImGui::ProgressBar(std::min(progress_fraction(job), 1.0F), {width, kJobProgressBarHeight},
                     overlay.c_str());
  // The count must match the three pushes above, or the colours leak into whatever is drawn next.
  ImGui::PopStyleColor(3);
}

}  // namespace

// What a job in each state offers. Cancel and remove exclude each other: cancel is for jobs that
// are not finished, remove for those that are. A failed job counts as finished but can also be
// started again.
JobButtons job_buttons(BatchJobState state) {
  switch (state) {
    case BatchJobState::Pending:
      return {.start = true, .cancel = true};
    case BatchJobState::Running:
      return {.pause = true, .cancel = true};
    case BatchJobState::Paused:
      return {.start = true, .cancel = true};
    case BatchJobState::Completed:
    case BatchJobState::Cancelled:
      return {.remove = true};
    case BatchJobState::Failed:
      return {.start = true, .remove = true};
  }
  // Reached only by a value outside the enum: such a job names no button.
  return {};
}

std::string_view job_status_key(BatchJobState state) {
  switch (state) {
    case BatchJobState::Pending:
      return "batch_upscale.status.pending";
    case BatchJobState::Running:
      return "batch_upscale.status.running";
    case BatchJobState::Paused:
      return "batch_upscale.status.paused";
    case BatchJobState::Completed:
      return "batch_upscale.status.completed";
    case BatchJobState::Failed:
      return "batch_upscale.status.failed";
    // Leaves the switch for the shared return below, which a value outside the enum reaches as
    // well.
    case BatchJobState::Cancelled:
      break;
  }
  return "batch_upscale.status.cancelled";
}

// Whole percent in integer arithmetic: 1 of 8 is 208 / 16 = 13, from 12.5, and 1 of 3 is 203 / 6 =
// 33. A total of 0 gives 0 rather than a division by zero. The casts to 64 bits are needed because
// 200 times a large 32-bit count would wrap.
std::uint64_t progress_percent(std::uint32_t processed, std::uint32_t total) {
  if (total == 0) return 0;
  // Half away from zero: (2 × 100 × processed + total) / (2 × total).
  return (200 * static_cast<std::uint64_t>(processed) + total) / (2 * static_cast<std::uint64_t>(total));
}

// Not capped: it exceeds 1 when more was processed than `total` says, and `progress_bar` limits
// it.
float progress_fraction(const BatchJob& job) {
  if (job.total == 0) return 0;
  return static_cast<float>(job.processed) / static_cast<float>(job.total);
}

// A total of 0 reads as waiting, since there is nothing yet to count against. Otherwise 3 of 8
// gives "3 / 8 (38%)", with the same rounding as the bar's overlay.
std::string progress_text(const BatchJob& job) {
  if (job.total == 0) return std::string(ui_text("batch_upscale.progress.waiting").view());
  return fmt::format("{} / {} ({}%)", job.processed, job.total,
                     progress_percent(job.processed, job.total));
}

// The job keeps its strategy as a raw number. One that matches no known strategy gives an empty
// text, which `job_source_and_strategy_text` then leaves out.
std::string job_strategy_text(const BatchJob& job) {
  const auto strategy = domain::entities::upscale_strategy_from_discriminant(job.strategy);
  return strategy ? texts::upscale_strategy_label(*strategy) : std::string();
}

std::string job_source_and_strategy_text(const BatchJob& job) {
  std::string text = job.source_name;
  const std::string strategy = job_strategy_text(job);
  // The separator stands only between two texts, so a job without a source name or a known
  // strategy shows the other part alone.
  if (!text.empty() && !strategy.empty()) text += kBatchNameSeparator;
  text += strategy;
  return text;
}

// Each callback holds its own copies of what it uses, so it stays valid after the frame that built
// it. Failures of pause, cancel and remove are only logged: the card may be as old as the last
// refresh, and the job may have moved on since.
BatchJobActions batch_job_actions(core::services::BatchUpscaleService service,
                                  std::shared_ptr<const domain::vfs::VfsRegistry> registry,
                                  std::shared_ptr<platform::runtime::Runtime> runtime,
                                  std::function<void()> repaint) {
  BatchJobActions actions;
  actions.start = [service, registry, runtime, repaint](const std::string& id) {
    // Starting needs the runtime to run the task; without one the click does nothing.
    if (!runtime) return;
    (void)runtime->spawn(core::services::start_batch_job_task(service, id, repaint, registry));
  };
  actions.pause = [service](const std::string& id) {
    if (auto paused = service.pause_job(id); !paused) {
      platform::logging::log_debug(kBatchPageTarget, "pause not done: {}", paused.error().display());
    }
  };
  actions.cancel = [service, runtime](const std::string& id) {
    // It unlinks what the job wrote, file by file: off the UI thread.
    auto cancel = [service, id] {
      if (auto cancelled = service.cancel_job(id); !cancelled) {
        platform::logging::log_debug(kBatchPageTarget, "cancel not done: {}",
                                     cancelled.error().display());
      }
    };
    // Without a runtime, or when it does not take the work, the cancel runs here after all, so the
    // request is not lost. The lambda owns its copy of the ID, as the job list that `id` refers to
    // may be replaced before a worker gets to it.
    if (!runtime || !runtime->submit_blocking(cancel)) cancel();
  };
  actions.remove = [service](const std::string& id) {
    if (auto removed = service.remove_job(id); !removed) {
      platform::logging::log_debug(kBatchPageTarget, "remove not done: {}", removed.error().display());
    }
  };
  return actions;
}

// Builds the context anew each frame, so a change in the engine's availability shows at once. The
// context points to `open_menu`, which the caller keeps between frames.
void BatchUpscalePage::show(const LibraryFrame& frame,
                            const std::shared_ptr<core::state::AppState>& app_state,
                            const std::shared_ptr<platform::runtime::Runtime>& runtime,
                            const theme::ThemePalette& palette,
                            std::optional<widgets::PopupMenu>& open_menu,
                            std::chrono::steady_clock::time_point now) {
  const core::services::BatchUpscaleService& service = app_state->batch_upscale_service();
  const BatchPageContext context{
      .service = service,
      .engine_available = app_state->upscale_service()->is_available(),
      .actions = batch_job_actions(service, app_state->reader_service().registry(), runtime,
                                   frame.repaint),
      .app_state = app_state,
      .pick_folder = blocking_folder_picker(app_state->file_dialogs(), runtime),
      // Tests draw without a native window: the toolkit's combo box stands in for the menu.
      .menu_window = frame.native_window != nullptr ? frame.gui : nullptr,
      .open_menu = &open_menu,
  };
  show(frame, context, palette, now);
}

void BatchUpscalePage::show(const LibraryFrame& frame, const BatchPageContext& context,
                            const theme::ThemePalette& palette,
                            std::chrono::steady_clock::time_point now) {
  (void)refresh(context.service, now);
  // Asks for a frame when the next reading is due; without it the progress would stand still while
  // the user does nothing.
  if (frame.repaint_after) frame.repaint_after(kJobListRefresh);

  const texts::UiText title = ui_text("sidebar.item.batch_upscale");
  page_title_bar(
      frame.window, title, palette, [&] { title_bar_left_area(frame.window, title, palette); },
      [&] { batch_page_actions(*this, context, palette); });
  const float width = widgets::available_width();
  if (!context.engine_available) {
    wrapped_text(ui_text("batch_upscale.gpu_unavailable"), width, palette.warning);
    wrapped_text(ui_text("upscaler.install_hint"), width, palette.text_muted);
  }
  if (notice) wrapped_text(*notice, width, palette.danger);

  if (!jobs.empty()) {
    // A copy, so the block on starting holds for this frame only and the context's callbacks stay
    // as they were.
    BatchJobActions actions = context.actions;
    // Without an engine a start fails in its task and the job would wait as if it started.
    if (!context.engine_available) {
      actions.start_blocked = std::string(ui_text("batch_upscale.start_unavailable").view());
    }
    const bool gliding = widgets::scroll_area("batch-jobs", {0, 0}, scroll, palette,
                                              [&] { batch_job_list(*this, actions, palette); });
    // The list is still moving after a scroll and needs the next frame at once.
    if (gliding && frame.repaint) frame.repaint();
  } else {
    widgets::empty_state("sparkles", ui_text("batch_upscale.empty_state"), palette);
  }

  // Drawn after the list so that it lies over it. The "plus" button in the title bar has already
  // run, so a new dialog appears in the frame of its click.
  if (dialog) {
    const BatchDialogContext dialog_context{context.service, context.pick_folder,
                                            context.menu_window, context.open_menu};
    // Applying the outcome may destroy the dialog, so it happens once drawing has returned;
    // `dialog` must not be used after this without a new check.
    apply_dialog_outcome(show_batch_upscale_dialog(*dialog, dialog_context, palette),
                         context.service);
  }
}

// The first call reads at once, as `last_refresh` is still empty; later ones only when the
// interval has passed. Returns whether the list was read.
bool BatchUpscalePage::refresh(const core::services::BatchUpscaleService& service,
                               std::chrono::steady_clock::time_point now) {
  if (last_refresh && now - *last_refresh < kJobListRefresh) return false;
  jobs = service.list_jobs();
  last_refresh = now;
  return true;
}

void BatchUpscalePage::apply_dialog_outcome(BatchDialogOutcome outcome,
                                            const core::services::BatchUpscaleService& service) {
  switch (outcome.kind) {
    case BatchDialogOutcome::Kind::kOpen:
      return;
    case BatchDialogOutcome::Kind::kClosed:
      dialog.reset();
      return;
    case BatchDialogOutcome::Kind::kCreated:
      break;
  }
  // The outcome was passed by value, so its failures outlive the dialog.
  dialog.reset();
  if (outcome.failures.empty()) {
    // A creation without failures clears the notice of an earlier one; merely closing the dialog
    // leaves it standing.
    notice.reset();
  } else {
    // One failure a line, which `wrapped_text` splits again at the newlines.
    std::string joined;
    for (const std::string& failure : outcome.failures) {
      if (!joined.empty()) joined += '\n';
      joined += failure;
    }
    notice = std::move(joined);
  }
  // Shows the new jobs at once rather than at the next refresh. `last_refresh` is left alone, so
  // the timed reading keeps its rhythm.
  jobs = service.list_jobs();
}

void batch_page_actions(BatchUpscalePage& page, const BatchPageContext& context,
                        const theme::ThemePalette& palette) {
  window_buttons_area(palette);
  if (widgets::icon_button("plus", ui_text("batch_upscale.create_job"), palette).clicked &&
      context.app_state) {
    // Starts over with a fresh dialog at step 1: choices and ticks of an earlier one are not
    // carried over.
    page.dialog = BatchUpscaleDialog::create(*context.app_state);
  }
}

void batch_job_list(const BatchUpscalePage& page, const BatchJobActions& actions,
                    const theme::ThemePalette& palette) {
  const widgets::ListCardStyle card{
      .fill = palette.surface, .border = palette.border, .gap = kJobCardGap};
  // The width inside the card's margins. It must equal the width the card hands to
  // `batch_progress_row`, or an error text would wrap into a different number of lines than was
  // measured.
  const float inner = widgets::available_width() - 2 * widgets::kListCardMargin;
  for (const BatchJob& job : page.jobs) {
    // The job's ID, not its position, keeps each card's buttons apart and tied to their job when a
    // reading adds or removes others.
    ImGui::PushID(job.id.c_str(), job.id.c_str() + job.id.size());
    widgets::list_card(card, progress_row_height(job, inner), [&](float width) {
      batch_progress_row(job, width, actions, palette);
    });
    ImGui::PopID();
  }
}

// The order and the optional lines here are what `progress_row_height` adds up.
void batch_progress_row(const BatchJob& job, float width, const BatchJobActions& actions,
                        const theme::ThemePalette& palette) {
  batch_job_header(job, width, actions, palette);
  widgets::add_space(kHeaderGap);
  const bool failed = job.status.state == BatchJobState::Failed;
  (void)widgets::internal::label(ui_text(job_status_key(job.status.state)), TextSizes::kBody,
                                 failed ? palette.danger : palette.accent);
  progress_bar(job, width, palette);
  widgets::muted_label(progress_text(job), palette);
  if (job.current_file) widgets::muted_label(*job.current_file, palette);
  if (failed) wrapped_text(job.status.error, width, palette.danger);
}

void batch_job_header(const BatchJob& job, float width, const BatchJobActions& actions,
                      const theme::ThemePalette& palette) {
  widgets::list_row(
      width, header_height(), [&] { batch_job_info(job, palette); },
      [&] { batch_job_controls(job, actions, palette); });
}

// Exactly three lines, as `header_height` counts them.
void batch_job_info(const BatchJob& job, const theme::ThemePalette& palette) {
  (void)widgets::internal::strong_label(job.comic_name, TextSizes::kBody, palette.text);
  widgets::muted_label(job_source_and_strategy_text(job), palette);
  widgets::muted_label(job.output_dir, palette);
}

void batch_job_controls(const BatchJob& job, const BatchJobActions& actions,
                        const theme::ThemePalette& palette) {
  const JobButtons buttons = job_buttons(job.status.state);
  // A button that is not offered is not drawn at all; one without a callback is drawn, but its
  // click does nothing.
  const auto button = [&](bool shown, std::string_view key,
                          const std::function<void(const std::string&)>& action) {
    if (!shown) return;
    if (widgets::action_button(ui_text(key), widgets::ButtonVariant::kSecondary, palette)
            .clicked &&
        action) {
      action(job.id);
    }
  };
  // Called whether or not starting is blocked, so that it always pairs with EndDisabled. Only the
  // start button lies between them: pause, cancel and remove work without an engine.
  ImGui::BeginDisabled(actions.start_blocked.has_value());
  button(buttons.start, "batch_upscale.start", actions.start);
  ImGui::EndDisabled();
  // The tooltip belongs to the item drawn last, so it must follow the start button directly, and
  // only if that one was drawn. A disabled item does not normally count as hovered, hence
  // kAlsoDisabled.
  if (buttons.start && actions.start_blocked) {
    widgets::attach_tooltip(*actions.start_blocked, widgets::TooltipWhen::kAlsoDisabled);
  }
  button(buttons.pause, "batch_upscale.pause", actions.pause);
  button(buttons.cancel, "batch_upscale.cancel", actions.cancel);
  button(buttons.remove, "batch_upscale.remove", actions.remove);
}

}  // namespace tolvane::ui::library::batch
