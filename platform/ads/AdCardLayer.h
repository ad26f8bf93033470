// Shows a house advert card full screen over the current scene, drawn as a
// render layer above every canvas: a dark veil, the card's picture, title
// and text, and a close control in the top-right corner. A click or tap on
// the close control (or Escape) closes it; one on the card follows its link.
//
// Needs the world's Renderer to be seen and its Input to be closed; without
// them it still reports, so a headless world never hangs on an open card.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ads/AdDisplay.h"
#include "platform/render/RectF.h"
#include "platform/render/RenderLayer.h"

namespace qm {

class Renderer;

class AdCardLayer : public AdDisplay, public RenderLayer {
 public:
  AdCardLayer();
  ~AdCardLayer() override;

  void Show(const AdCard& card, Callbacks callbacks) override;
  bool Showing() const override { return card_.has_value(); }
  void Poll(World& world) override;
  void Close();
  void Dismiss() override { Close(); }

  int LayerOrder() const override { return 1 << 20; }
  void DrawLayer(Painter& painter, int width, int height) override;

  // Where things sit on a screen of this pixel size.
  static RectF CardRect(int width, int height);
  static RectF CloseRect(int width, int height);

  // Follows a link outside the game; SDL_OpenURL by default.
  std::function<bool(const std::string&)> openLink;

 private:
  void Attach(Renderer* renderer);
  void HandlePress(float x, float y, int width, int height);

  std::optional<AdCard> card_;
  Callbacks callbacks_;
  Renderer* attached_ = nullptr;
};

}  // namespace qm
