/*
 * Decides for a handler whether the sender of a call may make it, and logs a refusal. The shorter
 * Accept finds the sender on the view and hands over to the longer one, which gathers the facts
 * about that member and lets SenderMayCall judge them. The text helpers serve only the error line.
 */
#include "net/CallGuard.h"

#include <string>

#include "net/NetCatalogue.h"
#include "platform/engine/Log.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/NetworkView.h"

namespace qm {

namespace {
const char* WhoMay(SentBy who) {
  switch (who) {
    case SentBy::Master: return "the master client";
    case SentBy::Owner: return "the owner of its view";
    case SentBy::Caster: return "the caster's client";
    case SentBy::VictimOwner: return "the client of the dying character";
    case SentBy::Any: return "any member";
  }
  return "nobody";
}

// Joins the rights of the rows with that name, as in "only the master client or any member may
// send it"; when no row has the name, the other text is given.
std::string Rights(std::string_view call) {
  std::string out;
  for (const RemoteCallSpec& c : RemoteCallCatalogue()) {
    if (c.name != call) continue;
    if (!out.empty()) out += " or ";
    out += WhoMay(c.sentBy);
  }
  return out.empty() ? "it is not a call of this game" : "only " + out + " may send it";
}
}  // namespace

bool CallGuard::Accept(const NetworkView& view, std::string_view call, std::optional<bool> ownsNamedPlayer) {
  const RoomMember* sender = view.Sender();
  if (!sender) return true;
  return Accept(view, *sender, call, ownsNamedPlayer);
}

bool CallGuard::Accept(const NetworkView& view, const RoomMember& sender, std::string_view call,
                       std::optional<bool> ownsNamedPlayer) {
  const NetClient* client = NetClient::Of(&view.world());
  SenderFacts facts;
  // Without a client or a room nobody counts as master; the other two facts are still passed on to
  // be judged.
  facts.isMaster = client && client->InRoom() && sender.actorNumber == client->MasterActor();
  facts.ownsView = sender.actorNumber == view.OwnerActor();
  facts.ownsNamedPlayer = ownsNamedPlayer;
  if (SenderMayCall(call, facts)) return true;
  LogError("The remote call '" + std::string(call) + "' from '" + sender.name + "' (actor " +
           std::to_string(sender.actorNumber) + ") is dropped: " + Rights(call) + ".");
  return false;
}

}  // namespace qm
