/*
 * Writes a match summary as a single line of JSON and compares two summaries by how the match
 * ended.
 */
#include "app/bots/MatchSummary.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace qm {

std::string MatchSummary::ToJson() const {
  using Json = nlohmann::ordered_json;
  // The ordered type keeps the keys in the order they are set here.
  Json j;
  j["room"] = room;
  j["map"] = map;
  j["mode"] = mode;
  j["target"] = target;
  j["result"] = result;
  if (winner) {
    j["winner"] = {{"playerId", winner->playerId}, {"name", winner->name}, {"kills", winner->kills}};
  } else {
    j["winner"] = nullptr;
  }
  j["players"] = Json::array();
  for (const Entry& p : players)
    j["players"].push_back({{"playerId", p.playerId}, {"actor", p.actor}, {"name", p.name}, {"kills", p.kills}});
  // Rounded to hundredths: 83.416 becomes 83.42.
  j["seconds"] = std::round(static_cast<double>(seconds) * 100) / 100;
  // Names come from other clients: never let them break the line.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool MatchSummary::SameOutcome(const MatchSummary& o) const {
  // A missing winner counts as the pair -1, -1, so two summaries without a winner match on this
  // point.
  auto key = [](const std::optional<Entry>& e) { return e ? std::make_pair(e->playerId, e->kills) : std::make_pair(-1, -1); };
  if (result != o.result || key(winner) != key(o.winner) || players.size() != o.players.size()) return false;
  // Players are compared by position, so the same players in another order count as a different
  // outcome.
  for (std::size_t i = 0; i < players.size(); ++i)
    if (players[i].playerId != o.players[i].playerId || players[i].kills != o.players[i].kills) return false;
  return true;
}

}  // namespace qm
