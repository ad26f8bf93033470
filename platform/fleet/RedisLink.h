// One connection to Redis through hiredis: connect (and AUTH when a
// password is given), then pipelines of commands, each an argument vector
// sent as it is, so no outside text is ever parsed as part of a command.
// Any failure drops the connection; the next call reconnects. Not
// thread-safe: one owner at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct redisContext;

namespace qm::fleet {

struct RedisEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 6379;
  // Never logged, never on a command line (read from the environment or a file).
  std::string password;
  double timeoutSeconds = 0.2;  // connecting, and each reply
};

struct RedisReply {
  enum class Kind { Nil, String, Integer, Array, Status, Error };
  Kind kind = Kind::Nil;
  std::string text;  // String, Status, Error
  long long integer = 0;
  std::vector<RedisReply> elements;
  bool IsOk() const { return kind == Kind::Status && text == "OK"; }
};

using RedisCommand = std::vector<std::string>;

class RedisLink {
 public:
  explicit RedisLink(RedisEndpoint endpoint);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  bool Connected() const { return context_ != nullptr; }
  // Connects when not connected; false with the reason (never the password).
  bool Ensure(std::string* error);
  // Sends every command, then reads every reply, in order: one round trip.
  // Nothing (and the link dropped) when the connection fails on the way;
  // a command Redis refuses is an Error reply, not a failure.
  std::optional<std::vector<RedisReply>> Pipeline(const std::vector<RedisCommand>& commands, std::string* error);
  std::optional<RedisReply> Call(const RedisCommand& command, std::string* error);
  void Drop();

  std::uint64_t Commands() const { return commands_; }
  std::uint64_t Connects() const { return connects_; }
  std::string Where() const { return endpoint_.host + ":" + std::to_string(endpoint_.port); }

 private:
  RedisEndpoint endpoint_;
  redisContext* context_ = nullptr;
  std::uint64_t commands_ = 0, connects_ = 0;
};

}  // namespace qm::fleet
