# The window's assets from npm (scripts/ui-assets), fetched once into the asset cache
# (cmake/asset_cache.cmake).
set(TOLVANE_UI_ASSETS_SCRIPT ${CMAKE_SOURCE_DIR}/scripts/ui-assets)

# The interface font: LXGW WenKai Screen merged from its WOFF2 subsets, else Debian's LXGW WenKai.
set(ui_font_debian /usr/share/fonts/truetype/lxgw-wenkai/LXGWWenKai-Regular.ttf)
set(TOLVANE_UI_FONT ${CMAKE_BINARY_DIR}/generated/ui_font.ttf)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${TOLVANE_UI_ASSETS_SCRIPT} font ${TOLVANE_ASSET_CACHE}
          ${TOLVANE_UI_FONT}
  RESULT_VARIABLE ui_font_result
  ERROR_VARIABLE ui_font_error)
if(NOT ui_font_result EQUAL 0)
  if(EXISTS ${ui_font_debian})
    message(WARNING "The LXGW WenKai Screen font could not be made (${ui_font_error}); "
                    "embedding Debian's ${ui_font_debian} instead")
    set(TOLVANE_UI_FONT ${ui_font_debian})
  else()
    message(FATAL_ERROR "No interface font: LXGW WenKai Screen from npm could not be made "
                        "(${ui_font_error}) and Debian's fonts-lxgw-wenkai "
                        "(${ui_font_debian}) is not installed")
  endif()
endif()
# The digest names the font in the embedding source, so a compiler cache never hands back an
# object made from another font at the same path.
file(SHA256 ${TOLVANE_UI_FONT} ui_font_digest)

# The Lucide icons the code names, from the npm package `lucide-static`: only these are built into
# the program, and configure fails naming an icon the package lacks. Writes a C++ source that
# defines `tolvane::ui::icons::embedded_icon_svg`.
function(tolvane_ui_icons output)
  set(folder ${CMAKE_BINARY_DIR}/generated/icons)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${TOLVANE_UI_ASSETS_SCRIPT} icons ${TOLVANE_ASSET_CACHE} ${folder}
            ${ARGN}
    RESULT_VARIABLE result
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The icons could not be fetched: ${error}")
  endif()
  set(rows "")
  foreach(name ${ARGN})
    file(READ ${folder}/${name}.svg svg)
    string(APPEND rows "    {\"${name}\", R\"svg(${svg})svg\"},\n")
  endforeach()
  file(WRITE "${output}.tmp"
"// Generated at configure time from the lucide-static package; edit the icon list instead.
#include \"ui/icons/icon_set.hpp\"

#include <array>
#include <utility>

namespace tolvane::ui::icons {

std::optional<std::string_view> embedded_icon_svg(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kIcons[] = {
${rows}  };
  for (const auto& [icon, svg] : kIcons) {
    if (icon == name) return svg;
  }
  return std::nullopt;
}

}  // namespace tolvane::ui::icons
")
  file(COPY_FILE "${output}.tmp" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.tmp")
endfunction()
