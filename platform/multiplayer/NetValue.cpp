/*
 * Names, compares and prints network values, each function choosing its case by the kind the
 * variant holds.
 */
#include "platform/multiplayer/NetValue.h"

#include <cstring>

namespace qm {

const char* KindName(NetKind k) {
  switch (k) {
    case NetKind::Int: return "int";
    case NetKind::Float: return "float";
    case NetKind::Bool: return "bool";
    case NetKind::String: return "string";
    case NetKind::Vector: return "vector";
    case NetKind::ByteArray: return "bytes";
  }
  return "?";
}

// Kinds are compared first, so int 1 and float 1 differ, and the std::get calls below cannot
// throw. Comparing bits also means that 0.0 and -0.0 count as different, though == would call them
// equal.
bool SameValue(const NetValue& a, const NetValue& b) {
  if (a.index() != b.index()) return false;
  if (auto* f = std::get_if<float>(&a)) return std::memcmp(f, &std::get<float>(b), sizeof(float)) == 0;
  if (auto* v = std::get_if<Vec3>(&a)) {
    const Vec3& w = std::get<Vec3>(b);
    return std::memcmp(&v->x, &w.x, 4) == 0 && std::memcmp(&v->y, &w.y, 4) == 0 && std::memcmp(&v->z, &w.z, 4) == 0;
  }
  return a == b ? true : false;
}

// Floats print with six decimals, so 1.5 gives "float 1.500000"; a byte array shows only its size,
// which keeps log lines short.
std::string Describe(const NetValue& v) {
  switch (KindOf(v)) {
    case NetKind::Int: return "int " + std::to_string(std::get<std::int32_t>(v));
    case NetKind::Float: return "float " + std::to_string(std::get<float>(v));
    case NetKind::Bool: return std::get<bool>(v) ? "bool true" : "bool false";
    case NetKind::String: return "string \"" + std::get<std::string>(v) + "\"";
    case NetKind::Vector: {
      const Vec3& p = std::get<Vec3>(v);
      return "vector (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
    }
    case NetKind::ByteArray: return "bytes[" + std::to_string(std::get<Bytes>(v).size()) + "]";
  }
  return "?";
}

}  // namespace qm
