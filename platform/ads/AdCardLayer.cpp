/*
 * Keeps one optional card, whose presence decides whether the layer draws, takes input and counts
 * as showing. Show stores the card and hooks the layer into a renderer; each Poll then turns
 * pointer releases and Escape into a close or a followed link. Drawing and hit testing take their
 * rectangles from the same two functions, so what is seen and what can be pressed stay aligned.
 * Escape, the close control and Dismiss all end in Close.
 */
#include "platform/ads/AdCardLayer.h"

#include <SDL_misc.h>

#include <algorithm>

#include "platform/engine/World.h"
#include "platform/input/Input.h"
#include "platform/render/Painter.h"
#include "platform/render/Renderer.h"

namespace qm {

AdCardLayer::AdCardLayer() {
  // SDL_OpenURL returns 0 on success, so the comparison turns that into true.
  openLink = [](const std::string& url) { return SDL_OpenURL(url.c_str()) == 0; };
}

// The renderer may already be gone when the world ends, so it is left alone
// here; a closed card has detached itself already.
AdCardLayer::~AdCardLayer() = default;

void AdCardLayer::Show(const AdCard& card, Callbacks callbacks) {
  card_ = card;
  callbacks_ = std::move(callbacks);
  // Without a current renderer this does nothing, and the next Poll attaches the layer instead.
  Attach(Renderer::Get());
}

void AdCardLayer::Close() {
  // A second Close finds no card and reports nothing.
  if (!card_) return;
  card_.reset();
  if (attached_) attached_->RemoveLayer(this);
  attached_ = nullptr;
  // The handler is moved out and the state cleared before it runs, so one that calls Show again
  // keeps its new card and callbacks.
  auto closed = std::move(callbacks_.closed);
  callbacks_ = {};
  if (closed) closed();
}

void AdCardLayer::Attach(Renderer* renderer) {
  // Skipping the renderer already in use lets Poll call this each frame without adding the layer
  // twice.
  if (!renderer || renderer == attached_) return;
  if (attached_) attached_->RemoveLayer(this);
  attached_ = renderer;
  attached_->AddLayer(this);
}

void AdCardLayer::Poll(World& world) {
  if (!card_) return;
  Renderer* renderer = world.GetService<Renderer>();
  Input* input = world.GetService<Input>();
  // Nobody could see or close it: report it closed rather than hold the game.
  if (!renderer || !input) {
    Close();
    return;
  }
  Attach(renderer);
  // The card covers the menu: its presses are its own, also the one that closes it.
  input->ClaimPointerEvents();
  if (input->GetKeyDown(KeyCode::Escape)) {
    Close();
    return;
  }
  // Pointer positions are in points, the layout in pixels: at 2 pixels per point a release at
  // (100, 50) is tested at (200, 100).
  const float ppp = renderer->PixelsPerPoint();
  for (const PointerEvent& e : input->PointerEvents()) {
    if (e.kind != PointerEvent::Kind::Up) continue;
    HandlePress(e.position.x * ppp, e.position.y * ppp, renderer->Width(), renderer->Height());
    // The press may have closed the card, and HandlePress reads card_, so later releases in this
    // frame must not reach it.
    if (!card_) return;
  }
}

void AdCardLayer::HandlePress(float x, float y, int width, int height) {
  // The close control is tested first because it can overlap the card on a tiny screen: at 100 by
  // 100 it spans x 55.2 to 87.2, inside the card's 12.5 to 87.5.
  if (CloseRect(width, height).Contains({x, y})) {
    Close();
    return;
  }
  if (!CardRect(width, height).Contains({x, y}) || !card_->HasLink()) return;
  if (openLink) openLink(card_->link);
  if (callbacks_.linkFollowed) callbacks_.linkFollowed();
}

// Both sides are capped by the screen and the result is centred: 1920 by 1080 gives a card 810
// wide and 864 high at (555, 108).
RectF AdCardLayer::CardRect(int width, int height) {
  const float w = std::min(width * 0.8f, height * 0.75f);
  const float h = std::min(height * 0.8f, w * 1.25f);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

RectF AdCardLayer::CloseRect(int width, int height) {
  const float side = std::max(32.0f, std::min(width, height) * 0.08f);
  const float margin = side * 0.4f;
  return {width - side - margin, margin, side, side};
}

void AdCardLayer::DrawLayer(Painter& painter, int width, int height) {
  if (!card_) return;
  painter.FillRect({0, 0, static_cast<float>(width), static_cast<float>(height)}, Color(0.03f, 0.02f, 0.06f, 0.88f));

  const RectF card = CardRect(width, height);
  painter.FillRect(card, Color::FromBytes(240, 232, 216));
  const float pad = card.w * 0.06f;
  const RectF inner{card.x + pad, card.y + pad, card.w - 2 * pad, card.h - 2 * pad};

  // Picture: the top half, scaled by whole pixels so pixel art stays crisp.
  const float pictureH = inner.h * 0.5f;
  if (card_->picture && card_->picture->width > 0 && card_->picture->height > 0) {
    const Picture& p = *card_->picture;
    float scale = std::min(inner.w / p.FrameWidth(), pictureH / p.height);
    // Truncation turns a fit of 3.7 into 3; below 1 the fraction stays, since rounding down would
    // give 0 and hide the picture.
    if (scale >= 1) scale = static_cast<float>(static_cast<int>(scale));
    const float pw = p.FrameWidth() * scale, ph = p.height * scale;
    painter.DrawSprite(Sprite::FromPicture(card_->picture),
                       {inner.x + (inner.w - pw) / 2, inner.y + (pictureH - ph) / 2, pw, ph}, Color::White());
  }

  // Text follows the card height, with floors of 14 and 11 pixels: a card 864 high gets a 51 pixel
  // title and a 34 pixel body.
  const int titleSize = std::max(14, static_cast<int>(card.h * 0.06f));
  TextStyle title{.pixelSize = titleSize, .bold = true, .color = Color::FromBytes(27, 19, 38), .hAlign = HAlign::Center};
  painter.DrawText(card_->title, {inner.x, inner.y + pictureH + pad * 0.5f, inner.w, titleSize * 1.5f}, title);

  TextStyle body{.pixelSize = std::max(11, titleSize * 2 / 3), .color = Color::FromBytes(60, 48, 72), .hAlign = HAlign::Center};
  painter.DrawText(card_->text, {inner.x, inner.y + pictureH + pad * 0.5f + titleSize * 1.8f, inner.w, inner.h * 0.3f}, body);

  if (card_->HasLink()) {
    TextStyle more = body;
    more.color = Color::FromBytes(150, 60, 40);
    more.vAlign = VAlign::Bottom;
    painter.DrawText("Tap to learn more", inner, more);
  }

  const RectF close = CloseRect(width, height);
  painter.FillRect(close, Color::FromBytes(240, 232, 216));
  TextStyle x{.pixelSize = static_cast<int>(close.h * 0.7f), .bold = true, .color = Color::FromBytes(27, 19, 38),
              .hAlign = HAlign::Center, .vAlign = VAlign::Middle};
  painter.DrawText("X", close, x);
}

}  // namespace qm
