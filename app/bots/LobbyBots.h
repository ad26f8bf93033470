// Bots added from a lobby: each is an in-process bot world that joins the
// host's room by its code through the host's own connection settings, and
// is stepped with the host's frames. The lobby calls these; the worlds live
// in a service of the host world and go when removed or with the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/bots/BotWorld.h"
#include "platform/engine/World.h"

namespace qm {

class LobbyBots : public System {
 public:
  // What the host's lobby says when a bot gets no seat.
  static constexpr const char* kRoomFullNotice = "The room is full: no bot was added.";
  static constexpr const char* kRefusedNotice = "The room refused the bot: ";

  explicit LobbyBots(std::shared_ptr<const GameContent> content);
  ~LobbyBots() override;

  // After the host's own frame work, before its next frame.
  int Order() const override { return 1000; }
  void EndFrame(World& host) override;

  // Starts a bot that joins `code`; false (with a log line) when it cannot.
  bool Add(World& host, const std::string& code, const BotDifficulty& difficulty);
  // The newest bot leaves the room; false when there is none.
  bool RemoveNewest();
  bool RemoveActor(std::int32_t actor);
  // The room actor numbers of the bots that have joined.
  std::vector<std::int32_t> Actors() const;
  std::size_t Count() const { return bots_.size(); }

 private:
  struct Entry {
    Bot bot;
    std::string settingsPath;
    int leavingFrames = -1;  // counts down once asked to leave
    std::string refusal;     // the room refused its join: it goes, and says why
  };
  void Leave(Entry& e);
  static void Tell(World& host, const std::string& notice);

  std::shared_ptr<const GameContent> content_;
  std::vector<std::unique_ptr<Entry>> bots_;
  int serial_ = 0;
};

// For the lobby's "Add bot" control: a bot joins the host world's current
// room (and plays its matches). Needs the game installed from `content`
// (the host's own content). False with a log line when the host is in no room.
bool SpawnLobbyBot(World& hostWorld, std::shared_ptr<const GameContent> content,
                   const BotDifficulty& difficulty = BotDifficulty{});
// Its removal control: the newest bot, or the bot of that actor number.
bool RemoveLobbyBot(World& hostWorld);
bool RemoveLobbyBot(World& hostWorld, std::int32_t actor);
// Whether a lobby slot's member is one of this host's bots.
bool IsLobbyBot(const World& hostWorld, std::int32_t actor);

}  // namespace qm
