/*
 * Wraps small JavaScript functions as C++ calls. Those that use QuillmarchPage test that it exists
 * first, so on a page without it notices are dropped and the yes-or-no questions answer no.
 */
#include "platform/web/WebPage.h"

#include <emscripten.h>

#include <cstdlib>

namespace qm::browser {

namespace {

EM_JS(void, qm_page_notice, (const char* text), {
  if (typeof QuillmarchPage !== 'undefined') QuillmarchPage.notice(UTF8ToString(text));
});

EM_JS(char*, qm_page_origin, (), {
  var v = window.location.origin || "";
  var n = lengthBytesUTF8(v) + 1;
  var p = _malloc(n);
  stringToUTF8(v, p, n);
  return p;
});

EM_JS(int, qm_page_touch, (), {
  return (typeof QuillmarchPage !== 'undefined' && QuillmarchPage.touchScreen()) ? 1 : 0;
});

EM_JS(int, qm_page_take_hidden, (), {
  return (typeof QuillmarchPage !== 'undefined' && QuillmarchPage.takeHidden()) ? 1 : 0;
});

// performance.now() runs on a monotonic clock, so changes to the system time do not disturb it.
EM_JS(double, qm_page_since_navigation, (), { return performance.now(); });

}  // namespace

void ShowNotice(const std::string& text) { qm_page_notice(text.c_str()); }

std::string PageOrigin() {
  // The buffer comes from _malloc on the module's heap and belongs to this function, which copies
  // and then frees it.
  char* p = qm_page_origin();
  std::string s(p ? p : "");
  std::free(p);
  return s;
}

bool IsTouchScreen() { return qm_page_touch() != 0; }
bool TakeTabHidden() { return qm_page_take_hidden() != 0; }
double SinceNavigationMs() { return qm_page_since_navigation(); }

}  // namespace qm::browser
