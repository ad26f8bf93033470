// The render demo: a dusk arena with tiles, tinted and flipped sprites,
// animated wizards, particle effects and every interface widget. Used by
// `quillmarch-tool render-demo` and by bench-render.
#pragma once

namespace qm {
class World;
}

namespace qm::tool {

// Builds the scene in `world` (which should have a Renderer) and returns
// the number of world-space sprites it made.
int BuildRenderDemo(World& world);

}  // namespace qm::tool
