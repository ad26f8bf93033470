// Every test program names itself as the game's programs do, before any
// test runs, so what a test reads of a user folder is the game's.
#include "app/args/GameIdentity.h"

namespace {
[[maybe_unused]] const bool kNamed = (qm::SetApplication(qm::GameIdentity()), true);
}  // namespace
