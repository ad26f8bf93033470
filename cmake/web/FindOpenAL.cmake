# The browser build's OpenAL is emscripten's own, over WebAudio: headers in
# its sysroot and a JavaScript library chosen at link time.
if(NOT TARGET OpenAL::OpenAL)
  add_library(OpenAL::OpenAL INTERFACE IMPORTED)
  target_link_options(OpenAL::OpenAL INTERFACE -lopenal)
endif()
set(OpenAL_FOUND TRUE)
set(OPENAL_FOUND TRUE)
