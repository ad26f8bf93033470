/*
 * Records in expiring Redis keys which home (a host with two ports) holds a room code, and picks
 * homes for new rooms by load. Claim, Open and Find ask Redis at once over callLink_, under
 * callMutex_; Release, Withdraw and ReportLoad only change memory and leave the sending to the
 * worker thread, which uses workLink_. Refresh renews this process's keys, sends the queue, takes
 * back lost codes and rebuilds fleet_. mutex_ guards the maps and the queue and is not held during
 * network calls. up_ gates direct calls: a lost connection lowers it and only a completed Refresh
 * raises it.
 */
#include "platform/fleet/RedisRoomDirectory.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qm::fleet {
namespace {

// The code becomes this home's unless another home holds it.
constexpr const char* kOpenScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 6) ~= ARGV[1] then return 0 end "
    "redis.call('SET', KEYS[1], 'open ' .. ARGV[1], 'EX', ARGV[2]) return 1";
// Only the holder's release removes a code.
constexpr const char* kReleaseScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 6) == ARGV[1] then redis.call('DEL', KEYS[1]) return 1 end return 0";

// Redis takes whole seconds and refuses an expiry of 0, so 0.3 becomes "1".
std::string Seconds(double s) { return std::to_string(std::max(1L, std::lround(s))); }

// The whole text must be the number: "80x" fails because parsing stops before the end. `lo` is 1
// for the main port and 0 for the web port, which may be absent.
bool ParsePort(std::string_view s, long lo, std::uint16_t& out) {
  long v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

// This text is also the key of mine_ and fleet_ and what the scripts compare, so one home must
// always encode the same way. An empty host becomes "-" to keep three fields: port 7000 with no
// web port gives "- 7000 0".
std::string RedisRoomDirectory::EncodeHome(const RoomHome& home) {
  return (home.host.empty() ? std::string("-") : home.host) + " " + std::to_string(home.port) + " " +
         std::to_string(home.webPort);
}

// Reverses EncodeHome for text read back from Redis, and refuses what does not fit. A fourth field
// fails too: in "a 1 2 3" the web port would be "2 3".
std::optional<RoomHome> RedisRoomDirectory::DecodeHome(std::string_view text) {
  const auto a = text.find(' ');
  if (a == std::string_view::npos) return std::nullopt;
  const auto b = text.find(' ', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, a);
  if (host.empty() || host.size() > 255) return std::nullopt;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  RoomHome h;
  h.host = host == "-" ? std::string() : std::string(host);
  if (!ParsePort(text.substr(a + 1, b - a - 1), 1, h.port)) return std::nullopt;
  if (!ParsePort(text.substr(b + 1), 0, h.webPort)) return std::nullopt;
  return h;
}

RedisRoomDirectory::RedisRoomDirectory(RedisDirectoryOptions options)
    : options_(std::move(options)), callLink_([this] {
        // Reads options_, so options_ has to be initialised before callLink_. Direct calls get
        // their own timeout because a caller waits on them; the worker's link keeps the
        // endpoint's.
        RedisEndpoint e = options_.endpoint;
        e.timeoutSeconds = options_.callTimeoutSeconds;
        return e;
      }()),
      workLink_(options_.endpoint) {
  lastError_ = "the room directory is unreachable (Redis at " + workLink_.Where() + " has not answered yet)";
}

RedisRoomDirectory::~RedisRoomDirectory() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep.
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// False is not final: the worker starts either way and keeps trying. On the first call Refresh
// runs before the thread exists, so workLink_ has one user at a time.
bool RedisRoomDirectory::Start(std::string* error) {
  const bool ok = Refresh();
  if (!ok && error) *error = LastError();
  if (!worker_.joinable()) worker_ = std::thread([this] { Worker(); });
  return ok;
}

void RedisRoomDirectory::MarkDown(const std::string& why) {
  failures_++;
  // The exchange tells which call saw the change, so an outage is logged once while failures_
  // counts each failure.
  bool was = up_.exchange(false);
  {
    std::lock_guard lock(mutex_);
    lastError_ = "the room directory is unreachable (" + why + ")";
  }
  if (was && options_.log) options_.log(true, "room directory down: " + why + "; rooms here play on, new ones wait");
}

void RedisRoomDirectory::MarkUp() {
  {
    // What a refusal says if the next call is the one that finds it gone.
    std::lock_guard lock(mutex_);
    lastError_ = "the room directory is unreachable (Redis at " + workLink_.Where() + ")";
  }
  if (!up_.exchange(true) && options_.log)
    options_.log(false, "room directory reachable at " + workLink_.Where());
}

std::string RedisRoomDirectory::LastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

std::optional<RedisReply> RedisRoomDirectory::CallNow(const RedisCommand& command) {
  // While down, callers are refused at once instead of each waiting out a timeout.
  if (!up_.load()) return std::nullopt;
  std::string error;
  std::optional<RedisReply> r;
  {
    std::lock_guard lock(callMutex_);
    const bool wasConnected = callLink_.Connected();
    r = callLink_.Call(command, &error);
    // A connection from before a Redis restart fails on first use: one
    // fresh try tells that from Redis being gone.
    if (!r && wasConnected) r = callLink_.Call(command, &error);
  }
  if (!r) {
    MarkDown(error);
    // Wakes the worker to refresh now rather than at its next deadline. MarkDown took mutex_ after
    // lowering up_, so the worker either saw the change or is already waiting.
    wake_.notify_all();
    return std::nullopt;
  }
  // The connection works and only this command was refused, so the directory stays up. The log
  // names the command without its arguments.
  if (r->kind == RedisReply::Kind::Error) {
    failures_++;
    if (options_.log) options_.log(true, "Redis refused " + command.front() + ": " + r->text);
    return std::nullopt;
  }
  return r;
}

RoomDirectory::Status RedisRoomDirectory::Claim(std::string_view code, const RoomHome& home) {
  const std::string h = EncodeHome(home);
  // NX lets only the first claimer in; a held code answers nil, hence Taken. The claim is not put
  // in codes_, so Refresh does not renew it and it lapses after the grace time unless Open
  // follows.
  auto r = CallNow({"SET", RoomKey(code), "wait " + h, "NX", "EX", Seconds(options_.claimGraceSeconds)});
  if (!r) return Status::Unavailable;
  if (!r->IsOk()) return Status::Taken;
  std::lock_guard lock(mutex_);
  // Lets PickHome see the coming room before any load report shows it.
  fleet_[h].pending++;
  return Status::Ok;
}

RoomDirectory::Status RedisRoomDirectory::Open(std::string_view code, const RoomHome& home) {
  const std::string h = EncodeHome(home);
  // "wait " and "open " are both five characters, so the script compares homes from the sixth on.
  // That lets a home open its own claim, or a code it already has open.
  auto r = CallNow({"EVAL", kOpenScript, "1", RoomKey(code), h, Seconds(options_.ttlSeconds)});
  if (!r) return Status::Unavailable;
  if (r->kind != RedisReply::Kind::Integer || r->integer != 1) return Status::Taken;
  std::lock_guard lock(mutex_);
  // From here on Refresh keeps the key alive.
  codes_[std::string(code)] = h;
  // Its room now counts in the home's own load; counting the claim too would weigh it twice.
  if (auto it = fleet_.find(h); it != fleet_.end() && it->second.pending > 0) it->second.pending--;
  return Status::Ok;
}

// Does not wait for Redis. Dropping the code from codes_ stops its renewal, and the queued script
// deletes the key only if this home still holds it.
void RedisRoomDirectory::Release(std::string_view code, const RoomHome& home) {
  const std::string h = EncodeHome(home);
  {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it != codes_.end() && it->second == h) codes_.erase(it);
    // A release lost with Redis down is harmless: the key expires.
    if (queued_.size() < 100000) queued_.push_back({"EVAL", kReleaseScript, "1", RoomKey(code), h});
  }
  wake_.notify_all();
}

RoomDirectory::Found RedisRoomDirectory::Find(std::string_view code) {
  auto r = CallNow({"GET", RoomKey(code)});
  if (!r) return {Status::Unavailable, {}, false};
  if (r->kind != RedisReply::Kind::String) return {};
  const std::string_view v = r->text;
  const bool open = v.rfind("open ", 0) == 0, wait = v.rfind("wait ", 0) == 0;
  // Skips the five-character state word; what remains is the encoded home.
  const auto home = (open || wait) ? DecodeHome(v.substr(5)) : std::nullopt;
  if (!home) {
    if (options_.log) options_.log(true, "room directory: unreadable entry for a room code; treated as unknown");
    return {};
  }
  return {Status::Ok, *home, wait};
}

std::optional<RoomHome> RedisRoomDirectory::PickHome(const RoomHome& self) {
  if (!up_.load()) return std::nullopt;
  const std::string me = EncodeHome(self);
  std::lock_guard lock(mutex_);
  auto weight = [this](const std::string& h, const Load& l) {
    // For this process's own homes the numbers in mine_ are fresher than those of the last
    // refresh. Pairs compare rooms first and members only on a tie.
    auto mine = mine_.find(h);
    const Load& now = mine != mine_.end() ? mine->second : l;
    return std::pair{now.rooms + l.pending, now.members};
  };
  const std::string* best = nullptr;
  std::pair<std::size_t, std::size_t> bestWeight{};
  for (auto& [h, l] : fleet_) {
    const auto w = weight(h, l);
    if (!best || w < bestWeight) {
      best = &h;
      bestWeight = w;
    }
  }
  if (!best) return self;
  // Staying put is preferred unless the gap exceeds the spread: with 2 rooms at the best home and
  // a spread of 2, a home with 4 rooms keeps the new one and a home with 5 passes it on.
  if (auto it = fleet_.find(me); it != fleet_.end() && weight(me, it->second).first <= bestWeight.first + options_.spread)
    return self;
  if (auto home = DecodeHome(*best)) return home;
  return self;
}

void RedisRoomDirectory::ReportLoad(const RoomHome& home, std::size_t rooms, std::size_t members) {
  std::lock_guard lock(mutex_);
  // The first report also enrols the home: each Refresh announces what is in mine_ until Withdraw
  // removes it.
  Load& l = mine_[EncodeHome(home)];
  l.rooms = rooms;
  l.members = members;
}

void RedisRoomDirectory::Withdraw(const RoomHome& home) {
  const std::string h = EncodeHome(home);
  {
    std::lock_guard lock(mutex_);
    // Has to leave mine_ as well, or the next Refresh would announce the home again.
    mine_.erase(h);
    fleet_.erase(h);
    for (auto it = codes_.begin(); it != codes_.end();) {
      if (it->second == h) {
        queued_.push_back({"EVAL", kReleaseScript, "1", RoomKey(it->first), h});
        it = codes_.erase(it);
      } else {
        ++it;
      }
    }
    queued_.push_back({"DEL", HomeKey(h)});
    queued_.push_back({"SREM", options_.prefix + "homes", h});
  }
  wake_.notify_all();
}

RedisDirectoryStats RedisRoomDirectory::Stats() const {
  RedisDirectoryStats s;
  s.up = up_.load();
  s.failures = failures_.load();
  {
    std::lock_guard lock(callMutex_);
    s.commands += callLink_.Commands();
    // The first connect is no reconnect: 3 connects count as 2.
    s.reconnects += callLink_.Connects() > 0 ? callLink_.Connects() - 1 : 0;
  }
  std::lock_guard lock(mutex_);
  // Copies made under mutex_, since workLink_ itself is used by the worker without a lock.
  s.commands += workCommands_;
  s.reconnects += workConnects_ > 0 ? workConnects_ - 1 : 0;
  s.fleetHomes = fleet_.size();
  s.rooms = codes_.size();
  s.queued = queued_.size();
  return s;
}

void RedisRoomDirectory::RefreshNow() {
  {
    std::lock_guard lock(mutex_);
    refreshAsked_ = true;
  }
  wake_.notify_all();
}

// Works from a snapshot: the batch is built under the lock and sent without it, so other threads
// may change the maps meanwhile. The order of the batch matters, because replies are found by
// position: loads, expiries, queued commands, then the member list.
bool RedisRoomDirectory::Refresh() {
  std::vector<RedisCommand> batch;
  std::vector<std::string> codes, homes;
  std::size_t queued = 0;
  const std::string ttl = Seconds(options_.ttlSeconds), homesKey = options_.prefix + "homes";
  {
    std::lock_guard lock(mutex_);
    for (auto& [h, l] : mine_) {
      batch.push_back({"SET", HomeKey(h), std::to_string(l.rooms) + " " + std::to_string(l.members), "EX", ttl});
      batch.push_back({"SADD", homesKey, h});
    }
    for (auto& [code, h] : codes_) {
      batch.push_back({"EXPIRE", RoomKey(code), ttl});
      codes.push_back(code);
      homes.push_back(h);
    }
    queued = queued_.size();
    for (auto& q : queued_) batch.push_back(q);
  }
  // With 1 home (2 commands), 3 codes and 2 queued commands the batch holds 7, so the expiry
  // replies start at 7 - 3 - 2 = 2. Must be computed before SMEMBERS is added.
  const std::size_t firstExpire = batch.size() - codes.size() - queued;
  batch.push_back({"SMEMBERS", homesKey});
  std::string error;
  auto replies = workLink_.Pipeline(batch, &error);
  auto note = [this] {
    std::lock_guard lock(mutex_);
    workCommands_ = workLink_.Commands();
    workConnects_ = workLink_.Connects();
  };
  if (!replies) {
    note();
    MarkDown(error);
    return false;
  }
  // A refusal of the refresh (no or a wrong password, a read-only replica)
  // is as bad as silence: nothing this server holds is kept alive.
  for (auto& r : *replies) {
    if (r.kind != RedisReply::Kind::Error) continue;
    note();
    workLink_.Drop();
    MarkDown("Redis at " + workLink_.Where() + " refused: " + r.text);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // Only the commands just sent go; those queued during the round trip sit behind them and stay.
    // After a failure above, the queue is kept whole for the next try.
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(std::min(queued, queued_.size())));
  }
  // Codes Redis no longer has (it restarted, or the server stalled past its
  // ttl) come back unless another home took them meanwhile.
  std::vector<RedisCommand> second;
  std::vector<std::string> lost;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const RedisReply& r = (*replies)[firstExpire + i];
    // EXPIRE answers 0 when the key does not exist.
    if (r.kind == RedisReply::Kind::Integer && r.integer == 0) {
      // If the room closed after the snapshot, its release is still in the queue and removes the
      // reopened key later.
      second.push_back({"EVAL", kOpenScript, "1", RoomKey(codes[i]), homes[i], ttl});
      lost.push_back(codes[i]);
    }
  }
  std::vector<std::string> members;
  const RedisReply& set = replies->back();
  for (auto& e : set.elements)
    if (e.kind == RedisReply::Kind::String && DecodeHome(e.text)) members.push_back(e.text);
  RedisCommand mget{"MGET"};
  for (auto& m : members) mget.push_back(HomeKey(m));
  // Goes last so that its reply is more->back(), while the replies for `lost` keep their indexes
  // from 0.
  if (!members.empty()) second.push_back(mget);
  std::map<std::string, Load> fleet;
  if (!second.empty()) {
    auto more = workLink_.Pipeline(second, &error);
    if (!more) {
      note();
      MarkDown(error);
      return false;
    }
    for (std::size_t i = 0; i < lost.size(); ++i) {
      const RedisReply& r = (*more)[i];
      if (r.kind == RedisReply::Kind::Integer && r.integer == 1) continue;
      // Two rooms under one code: only after Redis lost the claim; said
      // loudly, and the room here plays on.
      if (options_.log) options_.log(true, "room code '" + lost[i] + "' is held by another server now; its room here plays on");
      std::lock_guard lock(mutex_);
      // EXPIRE does not check the holder, so a code left here would keep renewing the other home's
      // key.
      codes_.erase(lost[i]);
    }
    if (!members.empty()) {
      const RedisReply& loads = more->back();
      std::vector<RedisCommand> gone;
      for (std::size_t i = 0; i < members.size() && i < loads.elements.size(); ++i) {
        const RedisReply& v = loads.elements[i];
        // The home's load key has expired, but members of a set do not expire on their own, so it
        // is taken out here. A live home adds itself again at its next refresh.
        if (v.kind != RedisReply::Kind::String) {
          gone.push_back({"SREM", homesKey, members[i]});
          continue;
        }
        Load l;
        unsigned long rooms = 0, people = 0;
        if (std::sscanf(v.text.c_str(), "%lu %lu", &rooms, &people) != 2) continue;
        l.rooms = rooms;
        l.members = people;
        fleet[members[i]] = l;
      }
      // The answer is not checked: a home still in the set is found again by the next refresh.
      if (!gone.empty()) workLink_.Pipeline(gone, &error);
    }
  }
  note();
  {
    std::lock_guard lock(mutex_);
    // The pending counts of the old map go with it, so a claim that was never opened stops
    // weighing on its home.
    fleet_ = std::move(fleet);
    // This process's homes are live even before Redis lists them.
    for (auto& [h, l] : mine_) fleet_.try_emplace(h, l);
  }
  MarkUp();
  return true;
}

// Sends the queue alone, without renewing anything. The queue is shortened only after every reply
// is in and none is an error; otherwise the commands stay for the next attempt.
bool RedisRoomDirectory::FlushQueued(std::string* why) {
  std::vector<RedisCommand> batch;
  {
    std::lock_guard lock(mutex_);
    batch.assign(queued_.begin(), queued_.end());
  }
  if (batch.empty()) return true;
  std::string error;
  const auto replies = workLink_.Pipeline(batch, &error);
  bool ok = replies.has_value();
  for (std::size_t i = 0; ok && i < replies->size(); ++i)
    if ((*replies)[i].kind == RedisReply::Kind::Error) {
      error = "Redis at " + workLink_.Where() + " refused: " + (*replies)[i].text;
      workLink_.Drop();
      ok = false;
    }
  std::lock_guard lock(mutex_);
  workCommands_ = workLink_.Commands();
  workConnects_ = workLink_.Connects();
  if (!ok) {
    if (why) *why = error;
    return false;
  }
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(std::min(batch.size(), queued_.size())));
  return true;
}

void RedisRoomDirectory::Worker() {
  using namespace std::chrono;
  // A third of the ttl leaves room for a late refresh: with 30 s, keys are renewed every 10 s.
  const auto period = duration_cast<steady_clock::duration>(duration<double>(options_.ttlSeconds / 3.0));
  double backoff = 0.25;
  auto nextRefresh = steady_clock::now() + period;
  for (;;) {
    bool refresh = false;
    {
      std::unique_lock lock(mutex_);
      const bool up = up_.load();
      // While down, the wait is the backoff, and queued releases do not cut it short; they go out
      // with the next Refresh.
      const auto until = up ? nextRefresh : steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(backoff));
      // Releases wake it early (a closed room's code is free again at
      // once) but cost only their own commands; the refresh keeps its pace.
      wake_.wait_until(lock, until, [this, up] { return stop_ || refreshAsked_ || (up && (!queued_.empty() || !up_.load())); });
      if (stop_) break;
      // If none of these holds, the queue caused the wake and a flush is enough.
      refresh = refreshAsked_ || !up_.load() || steady_clock::now() >= until;
      refreshAsked_ = false;
    }
    if (!refresh) {
      // Coalesces a burst of closes into one round trip.
      std::this_thread::sleep_for(milliseconds(20));
      std::string why;
      // The next pass then finds up_ lowered and retries through Refresh, which carries the kept
      // queue.
      if (!FlushQueued(&why)) MarkDown(why);
      continue;
    }
    if (Refresh()) {
      backoff = 0.25;
      nextRefresh = steady_clock::now() + period;
    } else {
      // Failures in a row stretch the wait from 0.25 s to 0.5, 1, 2, 4 and then 5, where it stays.
      backoff = std::min(backoff * 2, 5.0);
    }
  }
  // Last words: what was withdrawn or released goes now, if Redis listens.
  if (up_.load()) FlushQueued(nullptr);
}

}  // namespace qm::fleet
