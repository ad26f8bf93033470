/*
 * Drives a host bot and its joiners against an in-memory server, on a clock that moves only in
 * Step. The host's room code, caught through onRoomCode, is what lets Step make the other bots.
 * Run repeats Step until the reports are done, the time is up or a fault is set.
 */
#include "app/bots/HeadlessMatch.h"

#include <unistd.h>

#include <atomic>

#include "app/bots/MatchReport.h"
#include "match/GameManager.h"
#include "platform/multiplayer/EmbeddedServer.h"

namespace qm {

namespace {

// The process id and the counter keep the directories of two matches apart, in one process or in
// several.
std::filesystem::path FreshDir() {
  static std::atomic<int> serial{0};
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec) /
             ("qm-bots-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::create_directories(dir, ec);
  return dir;
}

}  // namespace

BotSetup SeatSetup(const HeadlessMatchOptions& options, int index, AutoMatch::Role role, const std::string& code) {
  const auto seat = static_cast<std::size_t>(index);
  BotSetup setup;
  setup.name = "Bot " + std::to_string(index + 1);
  setup.difficulty = options.difficulties.empty() ? *BotDifficulty::Named(seat % 2 ? "hard" : "normal")
                                                    : options.difficulties[seat % options.difficulties.size()];
  // Match seed 1 gives seats 0 to 3 the seeds 17 to 20 and match seed 2 starts at 33, so up to
  // sixteen seats never share a seed with the next match.
  setup.seed = options.seed * 16 + static_cast<std::uint64_t>(index) + 1;
  setup.role = role;
  setup.code = code;
  setup.players = options.bots;
  setup.map = options.map;
  setup.mode = options.mode;
  setup.modeValue = options.modeValue;
  return setup;
}

HeadlessMatch::HeadlessMatch(HeadlessMatchOptions options, std::shared_ptr<const GameContent> content)
    : options_(std::move(options)), content_(std::move(content)), network_(options_.network), dir_(FreshDir()) {
  // Clamped before the first AddBot, because SeatSetup passes this count on as the number of
  // players the host waits for.
  options_.bots = std::clamp(options_.bots, 1, 4);
  server_ = EmbeddedServer::StartMemory(network_, {}, options_.relayTick);
  AddBot(0, AutoMatch::Role::Host, {});
}

HeadlessMatch::~HeadlessMatch() {
  // The bots go before the server whose connectors they were given, and their settings directory
  // goes last.
  bots_.clear();
  server_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HeadlessMatch::AddBot(int index, AutoMatch::Role role, const std::string& code) {
  BotSetup setup = SeatSetup(options_, index, role, code);
  if (role == AutoMatch::Role::Host) setup.onRoomCode = [this](const std::string& c) { code_ = c; };
  Bot bot = MakeBot(setup, content_, server_->Connector(), (dir_ / ("bot" + std::to_string(index) + ".json")).string());
  if (!bot.world) {
    fault_ = "the world of " + setup.name + " could not be made";
    return;
  }
  bots_.push_back(std::move(bot));
}

void HeadlessMatch::Step() {
  if (!fault_.empty()) return;
  // The others join once the host's room exists, as people with the code would.
  if (!code_.empty() && static_cast<int>(bots_.size()) < options_.bots)
    for (int i = static_cast<int>(bots_.size()); i < options_.bots; ++i) AddBot(i, AutoMatch::Role::Join, code_);
  time_ += options_.dt;
  network_.SetTime(time_);
  // The server runs before each bot, so it can handle what the previous bot sent in this same
  // frame; the step after the loop does this for the last one.
  for (Bot& b : bots_) {
    server_->Step(time_);
    b.world->Step(options_.dt);
  }
  server_->Step(time_);
}

bool HeadlessMatch::Done() const {
  // Reports that ended early do not count until every seat has its bot.
  if (bots_.empty() || static_cast<int>(bots_.size()) < options_.bots) return false;
  for (const Bot& b : bots_)
    if (!b.parts.report->Done()) return false;
  return true;
}

bool HeadlessMatch::Run() {
  while (fault_.empty() && !Done() && !TimedOut()) Step();
  // Asked again because the last frame may both finish the match and reach the timeout; that
  // counts as finished.
  if (Done()) return true;
  for (Bot& b : bots_) {
    World::Scope scope(*b.world);
    b.parts.report->Finish("timeout");
  }
  return false;
}

float HeadlessMatch::MatchSeconds() const {
  if (bots_.empty()) return 0;
  World& w = *bots_.front().world;
  World::Scope scope(w);
  GameManager* gm = GameManager::inst;
  if (!gm || gm->gameState == GameState::Initiation || gm->gameState == GameState::PreGame) return 0;
  return w.Time() - gm->StartTime();
}

const MatchSummary& HeadlessMatch::Summary() const {
  static const MatchSummary kNone;
  return bots_.empty() ? kNone : bots_.front().parts.report->Summary();
}

// Each report is compared with the host's, the first in the list; with no bots the answer is true.
bool HeadlessMatch::AllAgree() const {
  for (const Bot& b : bots_)
    if (!b.parts.report->Summary().SameOutcome(Summary())) return false;
  return true;
}

}  // namespace qm
