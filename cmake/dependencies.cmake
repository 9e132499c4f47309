# Every third-party library is found here, once, so packages only name targets.
include(asset_cache)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(GTest REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# The update feed's client.
find_package(CURL REQUIRED)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop portal's settings, over D-Bus.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tolvane_asio INTERFACE)
target_include_directories(tolvane_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tolvane_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                 ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)
target_link_libraries(tolvane_asio INTERFACE Threads::Threads)
# Asio 1.22 looks for <experimental/coroutine> under clang, which libstdc++ does not have.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(tolvane_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()

if(TOLVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Image decoders. pkg-config for the libraries without a CMake package (and for OpenJPEG, whose
# package complains about missing command-line tools).
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(TIFF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

# ZIP reading: raw DEFLATE, CRC-32 and legacy file-name encodings.
find_package(ZLIB REQUIRED)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
# Encrypted entries and methods other than stored and DEFLATE. pkg-config rather than
# find_package(libzip), whose config needs the zipcmp, zipmerge and ziptool binaries.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Unicode case mapping (cover names are lower-cased in full, not byte by byte).
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
# Regular expressions (FTP listing lines).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# EPUB package documents.
find_package(pugixml REQUIRED)
# The MOBI tests' cross-check of our own parser (the program itself does not use it).
pkg_check_modules(MOBI REQUIRED IMPORTED_TARGET libmobi)
# WebDAV servers (HTTP and HTTPS).
find_package(CURL REQUIRED)
# SMB 2/3 shares.
pkg_check_modules(SMBCLIENT REQUIRED IMPORTED_TARGET smbclient)
# Test fixture generators. They import Debian's python3 modules (python3-pil), which only the
# system interpreter sees, not one that a version manager puts first on PATH.
if(EXISTS /usr/bin/python3 AND NOT DEFINED CACHE{Python3_EXECUTABLE})
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python for the fixture generators")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The update tests' feed server. Debian builds cpp-httplib as a library: its flags must match.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The window: GLFW 3.3 (X11), Dear ImGui 1.86 with its GLFW and OpenGL 3 backends, GTK 3 for the
# native file pickers, and for the window tests Xlib and XTest.
if(TOLVANE_BUILD_GUI)
  find_package(glfw3 3.3 REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  find_package(OpenGL REQUIRED)
  find_package(X11 REQUIRED)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
  # ImGui's FreeType font builder is in libimgui.a, which does not name FreeType itself;
  # fontconfig finds the system's fonts.
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  # Icons: Lucide's SVGs drawn by librsvg into cairo surfaces.
  pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
  # The Wi-Fi page's QR code of its access address.
  pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
  include(ui_assets)
endif()
