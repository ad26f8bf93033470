// --log-ui: one line per interface control each time it comes to rest at
// a new place or changes between usable and not, so a script can click it
// where a player would. Screens grow in when shown; a control counts as at
// rest once its rectangle has not moved for kRestSeconds. The desktop and
// the browser client both log them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qm {

class GameObject;
class World;

class ControlPlaces {
 public:
  void Observe(World& w);

 private:
  struct Place {
    int x = 0, y = 0, w = 0, h = 0;
    bool usable = false;
    bool operator==(const Place&) const = default;
  };
  struct Seen {
    Place place;
    double since = 0;
    std::optional<Place> logged;
  };
  static std::string PathOf(const GameObject& o);
  static bool Usable(const GameObject& o);
  std::map<std::string, Seen> seen_;
};

}  // namespace qm
