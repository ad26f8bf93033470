// What the client asks of its page (web/page.js): a notice line over the
// canvas, the page's own address, whether the screen is a touch screen,
// and whether the tab is shown.
#pragma once

#include <string>

namespace qm::browser {

// A short line over the game for a few seconds.
void ShowNotice(const std::string& text);
// The page's origin ("http://host:port"), as invitations link to it.
std::string PageOrigin();
bool IsTouchScreen();
// Whether the tab was hidden at some time since the last call.
bool TakeTabHidden();
// Milliseconds since the page's navigation began.
double SinceNavigationMs();

}  // namespace qm::browser
