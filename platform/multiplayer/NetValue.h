// The value kinds that travel in remote-call arguments and room properties:
// 32-bit integer, 32-bit float, boolean, string, 3-component float vector,
// byte array. The variant's index is the kind's wire tag.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/Math.h"

namespace qm {

using Bytes = std::vector<std::uint8_t>;
using NetValue = std::variant<std::int32_t, float, bool, std::string, Vec3, Bytes>;
using NetArgs = std::vector<NetValue>;
using PropertyMap = std::map<std::string, NetValue, std::less<>>;

enum class NetKind : std::uint8_t { Int = 0, Float = 1, Bool = 2, String = 3, Vector = 4, ByteArray = 5 };
inline constexpr std::size_t kNetKindCount = 6;

inline NetKind KindOf(const NetValue& v) { return static_cast<NetKind>(v.index()); }
const char* KindName(NetKind k);
// Bitwise equality (a float NaN equals itself), for tests and change checks.
bool SameValue(const NetValue& a, const NetValue& b);
// "int 3", "string \"x\"": for log lines.
std::string Describe(const NetValue& v);

}  // namespace qm
