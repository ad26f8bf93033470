// The game's content for tests that make whole game worlds: loaded once per
// test program, as it takes a while and no test changes it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/game/GameContent.h"
#include "platform/engine/Log.h"
#include "platform/resources/Resources.h"

namespace qm::test {

inline std::shared_ptr<const GameContent> SharedContent() {
  static std::shared_ptr<const GameContent> content = [] {
    auto c = std::make_shared<GameContent>();
    Log log("content");
    EXPECT_TRUE(LoadGameContent(Resources(), log, *c));
    return c;
  }();
  return content;
}

}  // namespace qm::test
