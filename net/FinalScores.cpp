/*
 * Writes a score table to bytes and reads it back, refusing the whole table at the first entry
 * that breaks a rule.
 */
#include "net/FinalScores.h"

#include <algorithm>

#include "platform/multiplayer/ByteReader.h"
#include "platform/multiplayer/ByteWriter.h"

namespace qm {

Bytes FinalScores::Write(const std::vector<FinalScore>& scores) {
  ByteWriter w;
  w.Var(static_cast<std::uint32_t>(scores.size()));
  for (const FinalScore& s : scores) {
    w.SVar(s.playerId);
    w.SVar(s.kills);
  }
  return w.Buffer();
}

std::optional<std::vector<FinalScore>> FinalScores::Read(const Bytes& bytes) {
  ByteReader r(bytes);
  const std::uint32_t count = r.Var();
  // The limit is tested before the reserve, so a count from a peer cannot ask for a huge
  // allocation: 64 entries pass, 65 do not.
  if (!r.ok() || count > kMaxEntries) return std::nullopt;
  std::vector<FinalScore> scores;
  scores.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    FinalScore s;
    s.playerId = r.SVar();
    s.kills = r.SVar();
    if (!r.ok() || s.playerId < 0) return std::nullopt;
    if (std::any_of(scores.begin(), scores.end(), [&](const FinalScore& o) { return o.playerId == s.playerId; }))
      return std::nullopt;
    scores.push_back(s);
  }
  // A count of 0 with nothing after it gives an empty table, not nullopt.
  if (!r.AtEnd()) return std::nullopt;
  return scores;
}

}  // namespace qm
