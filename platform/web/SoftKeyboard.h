// Typing on a phone: SDL's browser backend raises no on-screen keyboard, so
// while a text field has the focus on a touch screen, the page focuses a
// hidden <input> of its own (web/page.js) and hands what is typed there
// back as SDL text and Backspace events.
#pragma once

namespace qm::browser {

// Once a frame, after the world's step: shows or hides the keyboard as the
// game starts and stops text input, and ends a Backspace begun last frame.
void SyncSoftKeyboard();

}  // namespace qm::browser
