// The offscreen renderer of a quillmarch-tool command that draws a picture.
#pragma once

namespace qm {
class Renderer;
class World;
}  // namespace qm

namespace qm::tool {

// Adds a width x height offscreen Renderer to `world`; none, after one line
// on standard error naming `command`, when no such target can be made.
Renderer* AddOffscreenRenderer(World& world, const char* command, int width, int height);

}  // namespace qm::tool
