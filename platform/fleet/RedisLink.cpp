/*
 * Runs hiredis behind a link that opens itself on demand. Every command goes through Pipeline,
 * which asks Ensure for a connection, hands hiredis the whole batch and then collects one reply
 * per command; Call is a pipeline of one, and Ensure itself uses it for AUTH. Replies are copied
 * out of hiredis memory into RedisReply values, so callers own plain data. A null context_ means
 * not connected, and Drop puts it back to that.
 */
#include "platform/fleet/RedisLink.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <cmath>

namespace qm::fleet {
namespace {

// Splits into whole seconds and microseconds: 1.5 gives 1 and 500000.
timeval ToTimeval(double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  return tv;
}

// A null, nil or otherwise unlisted reply stays Kind::Nil. Arrays are copied by recursion.
RedisReply Convert(const redisReply* r) {
  RedisReply out;
  if (!r) return out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.kind = RedisReply::Kind::String;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = RedisReply::Kind::Status;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.kind = RedisReply::Kind::Error;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::Integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::Array;
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

RedisLink::RedisLink(RedisEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

RedisLink::~RedisLink() { Drop(); }

void RedisLink::Drop() {
  if (context_) redisFree(context_);
  context_ = nullptr;
}

bool RedisLink::Ensure(std::string* error) {
  if (context_) return true;
  redisContext* c = redisConnectWithTimeout(endpoint_.host.c_str(), endpoint_.port, ToTimeval(endpoint_.timeoutSeconds));
  if (!c || c->err) {
    if (error) *error = "cannot reach Redis at " + Where() + ": " + (c ? c->errstr : "out of memory");
    if (c) redisFree(c);
    return false;
  }
  redisSetTimeout(c, ToTimeval(endpoint_.timeoutSeconds));
  // Must be set before AUTH: Call goes through Pipeline back into Ensure, which would connect
  // again without end if context_ were still null.
  context_ = c;
  connects_++;
  if (!endpoint_.password.empty()) {
    const auto r = Call({"AUTH", endpoint_.password}, error);
    if (!r || !r->IsOk()) {
      // Redis's answer names no password; ours neither.
      if (error && r) *error = "Redis at " + Where() + " refused the password: " + r->text;
      Drop();
      return false;
    }
  }
  return true;
}

std::optional<std::vector<RedisReply>> RedisLink::Pipeline(const std::vector<RedisCommand>& commands, std::string* error) {
  if (!Ensure(error)) return std::nullopt;
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  for (const RedisCommand& cmd : commands) {
    argv.clear();
    lens.clear();
    for (const std::string& a : cmd) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    // Only fills hiredis's output buffer; the first redisGetReply sends it. The lengths go along,
    // so arguments may hold spaces or zero bytes.
    if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) {
      if (error) *error = "Redis at " + Where() + ": " + context_->errstr;
      Drop();
      return std::nullopt;
    }
    commands_++;
  }
  std::vector<RedisReply> out;
  out.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    // Each reply must be read here: one left behind would pass for the answer to a later command,
    // so a failure drops the link.
    if (redisGetReply(context_, &raw) != REDIS_OK) {
      if (error) *error = "Redis at " + Where() + " stopped answering: " + context_->errstr;
      if (raw) freeReplyObject(raw);
      Drop();
      return std::nullopt;
    }
    out.push_back(Convert(static_cast<redisReply*>(raw)));
    freeReplyObject(raw);
  }
  return out;
}

std::optional<RedisReply> RedisLink::Call(const RedisCommand& command, std::string* error) {
  auto r = Pipeline({command}, error);
  if (!r) return std::nullopt;
  return std::move(r->front());
}

}  // namespace qm::fleet
