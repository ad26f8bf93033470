// Builds the menu scene's interface in a world (inside the "Menu" scene's
// builder, after the network manager): the background, the canvas with
// the five screens and their controls, the interface object carrying
// MenuUI, the four screen controllers, the menu's NetworkView, the screen
// animation and the room-code share, the button sounds and the adverts.
//
// Objects tests and bots reach by path from the screen roots of MenuUI:
//   start:         Buttons/Create, Buttons/Lobby, Buttons/Join, Buttons/Settings, Buttons/Quit
//   lobby:         Code/Share, Slots/Slot0..3, HostButtons/MatchSettings, HostButtons/Start, Leave
//   connect:       Code, Join, Back
//   settings:      Name, Volume, Back
//   game settings: Maps (the map buttons, by map name), Kills/K<n>, Time/T<seconds>, Back
#pragma once

#include <cstdint>
#include <span>

namespace qm {

class World;

namespace menuscene {
inline constexpr const char* kMapButtonTemplate = "Menu/MapButton";
inline constexpr const char* kInterfaceName = "MenuInterface";
inline constexpr int kPlayerSlots = 4;
// The kill targets and time limits (seconds) on offer.
std::span<const std::int32_t> KillTargets();
std::span<const std::int32_t> TimeLimits();
}  // namespace menuscene

void BuildMenuInterface(World& w);

}  // namespace qm
