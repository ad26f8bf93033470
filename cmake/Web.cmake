# The browser build (emscripten's toolchain; `make web`). Included by the
# top-level list only when EMSCRIPTEN is set, so the desktop build never
# reads it. The libraries come from scripts/web-deps' prefix, which the
# Makefile passes as CMAKE_FIND_ROOT_PATH.

if(NOT CMAKE_FIND_ROOT_PATH)
  message(FATAL_ERROR "the web build needs -DCMAKE_FIND_ROOT_PATH=<scripts/web-deps prefix>")
endif()
list(GET CMAKE_FIND_ROOT_PATH 0 QM_WEB_PREFIX)
list(APPEND CMAKE_PREFIX_PATH "${QM_WEB_PREFIX}")

set(QM_WEB_FONT_REGULAR "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH "Regular font packed with the page")
set(QM_WEB_FONT_BOLD "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" CACHE FILEPATH "Bold font packed with the page")

# The library folders the client needs, and the page; no tests, tools,
# benchmarks or servers (those are the desktop's).
set(QM_FOLDERS
  platform/engine platform/resources platform/settings platform/physics
  platform/render platform/ui platform/input platform/audio platform/multiplayer
  platform/ads platform/share platform/web
  net presentation services world spells player match menu
  app/args app/game app/bots app/web)

# The emscripten sysroot carries old SDL 1.3 headers in include/SDL: ours
# come first. The compat folder fills libc++ 13's gaps (coroutine, bit_cast,
# float from_chars) under the standard names.
include_directories(BEFORE "${CMAKE_SOURCE_DIR}/platform/web/compat" "${QM_WEB_PREFIX}/include/SDL2"
                    "${QM_WEB_PREFIX}/include")
add_compile_options(-Wno-unknown-warning-option -Wno-deprecated-experimental-coroutine)

# Targets the desktop gets from Debian's packages.
find_package(SDL2 REQUIRED CONFIG)
if(NOT TARGET SDL2::SDL2)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  target_link_libraries(SDL2::SDL2 INTERFACE SDL2::SDL2-static)
endif()
find_package(SDL2_ttf REQUIRED CONFIG)
if(NOT TARGET SDL2_ttf::SDL2_ttf)
  add_library(SDL2_ttf::SDL2_ttf INTERFACE IMPORTED)
  target_link_libraries(SDL2_ttf::SDL2_ttf INTERFACE SDL2_ttf::SDL2_ttf-static)
endif()
# OpenAL is emscripten's own (cmake/web/FindOpenAL.cmake).
list(PREPEND CMAKE_MODULE_PATH "${CMAKE_SOURCE_DIR}/cmake/web")
