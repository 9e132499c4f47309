# The folder the npm packages of the build and of `make upscaler` are fetched into once, outside
# the build tree, which every build folder and work tree shares.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(asset_cache_default "$ENV{XDG_CACHE_HOME}/tolvane-build")
else()
  set(asset_cache_default "$ENV{HOME}/.cache/tolvane-build")
endif()
set(TOLVANE_ASSET_CACHE "${asset_cache_default}" CACHE PATH
    "Where the npm packages of the font, the icons and the upscaler are kept between builds")
