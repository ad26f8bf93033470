/*
 * Drives simulated clients through connecting, sharing a room, starting a match and returning to
 * the menu, and checks what each one's NetworkManager does on the way. The central rule is the
 * set-up count: each member announces itself with ImInGame, and the master starts the set-up once
 * every member still in the room has done so. The order matters: clients must be in a room before
 * StartMatch, and in the game before AnnounceInGame. Step lets frames pass so that calls can reach
 * the other clients, and Initiated tells how many set-up starts a client has seen in the current
 * match.
 */
#include "net/NetworkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/net/MatchRoomFixture.h"

namespace qm::test {
namespace {

class NetworkManagerTest : public MatchRoomFixture {};

TEST_F(NetworkManagerTest, RoomCodesDrawEveryAlphabetLetterAndNothingElse) {
  MatchClient& c = AddClient("solo");
  Step();
  NetworkManager* m = c.Manager();
  ASSERT_NE(m, nullptr);
  std::set<char> seen;
  // A failed ASSERT inside this lambda leaves only the lambda, so the checks on the collected
  // letters below still run.
  In(c, [&] {
    for (int i = 0; i < 2000; ++i) {
      std::string code = m->GetRoomCode();
      ASSERT_EQ(code.size(), 5u);
      for (char ch : code) {
        ASSERT_NE(NetworkManager::kRoomCodeAlphabet.find(ch), std::string_view::npos) << code;
        seen.insert(ch);
      }
    }
    // A length of zero or less must give an empty code, not an error or an endless loop.
    for (std::int32_t length : {0, -3}) {
      m->roomCodeLength = length;
      EXPECT_EQ(m->GetRoomCode(), "");
    }
  });
  // 2000 codes of 5 letters make 10000 draws, about 300 for each of the 33 letters if they are
  // drawn evenly, so a letter that can be drawn at all is practically certain to turn up.
  EXPECT_EQ(seen.size(), 33u);
  EXPECT_EQ(seen.count('0') + seen.count('I') + seen.count('O'), 0u);
}

TEST_F(NetworkManagerTest, DefaultNamesArePlayerAndANumberBelow9999) {
  MatchClient& c = AddClient("solo");
  Step();
  In(c, [&] {
    for (int i = 0; i < 2000; ++i) {
      std::string name = c.Manager()->GetDefaultPlayerName();
      // rfind with position 0 can match only at the very start, which makes it a starts-with test.
      ASSERT_EQ(name.rfind("Player", 0), 0u) << name;
      std::string digits = name.substr(6);
      ASSERT_FALSE(digits.empty());
      ASSERT_TRUE(std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) << name;
      // No leading zeros: "Player0" and "Player42" pass, "Player042" does not.
      ASSERT_TRUE(digits == "0" || digits[0] != '0') << name;
      ASSERT_LE(std::stoi(digits), 9998);
    }
  });
}

TEST_F(NetworkManagerTest, FirstStartMakesUpAndStoresANameTheNextStartRestoresIt) {
  MatchClient& first = AddClient("first", "device");
  ASSERT_TRUE(AllConnected());
  const std::string name = first.net->DisplayName();
  EXPECT_EQ(name.rfind("Player", 0), 0u);
  EXPECT_EQ(first.settings->GetString(settingkey::PlayerName), name);

  // The same second argument gives this client the settings the first one wrote, so it must find
  // the stored name and not make up a new one.
  MatchClient& again = AddClient("again", "device");
  ASSERT_TRUE(AllConnected());
  EXPECT_EQ(again.net->DisplayName(), name);
}

TEST_F(NetworkManagerTest, StoredNameIsAppliedOnConnectAndAgainAfterLeavingARoom) {
  MatchClient& c = AddClient("named");
  c.settings->SetString(settingkey::PlayerName, "Wren");
  ASSERT_TRUE(AllConnected());
  EXPECT_EQ(c.net->DisplayName(), "Wren");
  MakeRoom();
  // The name changes in the settings while the client is in the room; leaving must read them
  // again, not reuse the name applied on connect.
  c.settings->SetString(settingkey::PlayerName, "Wren the Second");
  Leave(c);
  EXPECT_EQ(c.net->DisplayName(), "Wren the Second");
}

TEST_F(NetworkManagerTest, CreateRoomLogsItsCodeAndOthersJoinByIt) {
  MatchClient& host = AddClient("host");
  MatchClient& guest = AddClient("guest");
  // MakeRoom brings all clients added so far into one room, with the first one as its master.
  const std::string code = MakeRoom();
  EXPECT_EQ(code.size(), 5u);
  EXPECT_TRUE(host.Logged("Room created with the code of '" + code + "'"));
  EXPECT_FALSE(guest.Logged("Room created"));
  EXPECT_TRUE(host.net->IsMasterClient());
  EXPECT_EQ(host.net->MaxPlayers(), 4);
  EXPECT_EQ(guest.net->RoomName(), code);
}

TEST_F(NetworkManagerTest, OrderedPlayerListIsByActorNumberWithTheLocalMemberInPlace) {
  MatchClient& a = AddClient("a");
  MatchClient& b = AddClient("b");
  MatchClient& c = AddClient("c");
  const std::string code = MakeRoom();
  // b leaves and comes back with a higher actor number than c.
  Leave(b);
  // Waits until the others have seen b go, so that its return counts as a new join with a new
  // actor number.
  ASSERT_TRUE(StepUntil([&] { return a.net->Members().size() == 2; }));
  Join(b, code);
  // If the first joins gave 1, 2 and 3, b is now 4 and the order is a, c, b. Each client looks
  // from its own side, because a list that put the local member first or last would be right for
  // some viewers only.
  for (MatchClient* viewer : {&a, &b, &c}) {
    std::vector<RoomMember> list = In(*viewer, [&] { return viewer->Manager()->GetOrderedPlayerList(); });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].actorNumber, a.net->LocalActor());
    EXPECT_EQ(list[1].actorNumber, c.net->LocalActor());
    EXPECT_EQ(list[2].actorNumber, b.net->LocalActor());
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const RoomMember& m) { return m.isLocal; }), 1);
  }
  In(a, [&] {
    EXPECT_EQ(a.Manager()->GetPlayerOfID(c.net->LocalActor())->name, c.net->DisplayName());
    // An actor number nobody holds gives an empty result.
    EXPECT_FALSE(a.Manager()->GetPlayerOfID(999));
  });
}

TEST_F(NetworkManagerTest, MasterStartsTheSetUpOnExactlyTheLastImInGame) {
  // Indices into clients, where 0 is the master: it announces first, last and in the last round
  // also last but after another order of guests, so the start cannot hang on whose call arrives
  // when.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  AddClient("a");
  AddClient("b");
  AddClient("c");
  MakeRoom();
  MatchClient& host = *clients[0];
  for (const auto& order : orders) {
    SCOPED_TRACE("announced in order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    StartMatch(host);
    ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
    for (std::size_t i = 0; i < order.size(); ++i) {
      AnnounceInGame(*clients[order[i]]);
      Step(5);
      // Checked after every announcement: with three members, nobody may start at one or two, and
      // everybody must at three.
      for (auto& c : clients) EXPECT_EQ(c->Initiated(), i + 1 == order.size() ? 1 : 0) << c->world->Name();
    }
    // Extra frames, so that a second start arriving late would still be caught.
    Step(30);
    for (auto& c : clients) EXPECT_EQ(c->Initiated(), 1) << c->world->Name();
    EXPECT_EQ(host.Manager()->PlayersInGame(), 3);
    for (auto& c : clients) In(*c, [&] { c->Manager()->HostBackToMenu(); });
    ASSERT_TRUE(AllIn(All(), &MatchClient::InMenu));
    // The count must be back at 0 before the next round, or announcements from this match would
    // count towards that one.
    EXPECT_EQ(host.Manager()->PlayersInGame(), 0);
  }
}

TEST_F(NetworkManagerTest, OnePlayerRoomStartsTheSetUpWithTheMastersOwnCall) {
  MatchClient& host = AddClient("host");
  MakeRoom();
  StartMatch(host);
  ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
  // One announcement of one member completes the count. There must be no Step before the check,
  // since it shows that the master's own call takes effect at once.
  AnnounceInGame(host);
  EXPECT_EQ(host.Initiated(), 1);  // inside the send, before any frame
}

TEST_F(NetworkManagerTest, OnlyTheMasterClientStartsTheMatch) {
  MatchClient& host = AddClient("host");
  MatchClient& guest = AddClient("guest");
  MakeRoom();
  StartMatch(guest);
  Step(30);
  EXPECT_TRUE(host.InMenu());
  EXPECT_TRUE(guest.InMenu());
  // The refusal is logged by the host, so the receiving side judges the sender's rights. The guest
  // does not act on its own call either.
  EXPECT_TRUE(host.Logged("The remote call 'HostStartGame' from '" + guest.net->DisplayName()));
  EXPECT_TRUE(host.Logged("is dropped: \"HostStartGame\" not from the master client"));
}

TEST_F(NetworkManagerTest, SetUpStartFromANonMasterIsDropped) {
  MatchClient& host = AddClient("host");
  MatchClient& guest = AddClient("guest");
  MakeRoom();
  StartMatch(host);
  ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
  // Sends the set-up call directly, past the counting of announcements. The target All includes
  // the guest itself, which must ignore the call as well.
  In(guest, [&] { guest.SetUp()->netView->Rpc(rpc::InitiatePlayers, RpcTarget::All); });
  Step(10);
  EXPECT_EQ(host.Initiated(), 0);
  EXPECT_EQ(guest.Initiated(), 0);
  EXPECT_TRUE(host.Logged("'InitiatePlayers'"));
}

TEST_F(NetworkManagerTest, SecondImInGameFromOneMemberIsNotCounted) {
  ASSERT_TRUE(ThreeInAStartedMatch());
  MatchClient& b = *clients[1];
  AnnounceInGame(*clients[0]);
  AnnounceInGame(b);
  // The third call in a room of three, but from only two members. Counting calls instead of
  // members would start the set-up here without the third client.
  AnnounceInGame(b);
  Step(30);
  for (auto& c : clients) EXPECT_EQ(c->Initiated(), 0) << c->world->Name();
  AnnounceInGame(*clients[2]);
  Step(10);
  for (auto& c : clients) EXPECT_EQ(c->Initiated(), 1) << c->world->Name();
}

// Members leaving during the set-up: the rest must still start, exactly once.
TEST_F(NetworkManagerTest, MemberLeavingDuringTheSetUpDoesNotStallIt) {
  struct Case {
    const char* label;
    std::vector<int> before;  // announce, then `leaver` leaves, then `after` announce
    int leaver;
    std::vector<int> after;
  };
  // Client 0 is the master. In the first and last case the two who stay have both announced, so
  // the leave itself must complete the count, 2 of 2. In the middle two the leaver's announcement
  // must go with it: that leaves 1 of 2, and the start waits for the remaining member. When the
  // master leaves, its successor has to carry the count on.
  const Case cases[] = {
      {"leaves before announcing", {0, 1}, 2, {}},
      {"leaves after announcing", {0, 2}, 2, {1}},
      {"master leaves after announcing", {0, 1}, 0, {2}},
      {"master leaves before announcing", {1, 2}, 0, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    // The last case left one client outside the room, so each case begins with three new ones.
    clients.clear();
    ASSERT_TRUE(ThreeInAStartedMatch());
    for (int i : tc.before) AnnounceInGame(*clients[i]);
    Step(10);
    Leave(*clients[tc.leaver]);
    Step(10);
    // With nobody left to announce, the start may already have happened through the leave, so zero
    // is expected only in the other cases.
    if (!tc.after.empty()) {
      for (auto& c : clients) EXPECT_EQ(c->Initiated(), 0) << "before the last announcement: " << c->world->Name();
    }
    for (int i : tc.after) AnnounceInGame(*clients[i]);
    Step(30);
    int starts = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (static_cast<int>(i) == tc.leaver) continue;
      EXPECT_EQ(clients[i]->Initiated(), 1) << clients[i]->world->Name();
      starts += clients[i]->Initiated();
    }
    EXPECT_EQ(starts, 2);
  }
}

TEST_F(NetworkManagerTest, LeaveAfterTheSetUpStartedDoesNotStartItAgain) {
  ASSERT_TRUE(ThreeInAStartedMatch());
  for (auto& c : clients) AnnounceInGame(*c);
  Step(10);
  Leave(*clients[0]);  // the new master counts the leaver out: 2 of 2 again
  Step(30);
  EXPECT_EQ(clients[1]->Initiated(), 1);
  EXPECT_EQ(clients[2]->Initiated(), 1);
}

TEST_F(NetworkManagerTest, JoinerGetsOneKeptImInGamePerEarlierMatchAndStayingMember) {
  AddClient("a");
  AddClient("b");
  AddClient("c");
  const std::string code = MakeRoom();
  auto playMatch = [&] {
    StartMatch(*clients[0]);
    ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
    for (auto& c : clients)
      if (c->net->InRoom()) AnnounceInGame(*c);
    Step(10);
    for (auto& c : clients) In(*c, [&] { c->Manager()->HostBackToMenu(); });
    ASSERT_TRUE(AllIn(All(), &MatchClient::InMenu));
  };
  // Returning to the menu resets the counts of those present but does not remove the buffered
  // ImInGame calls, so two matches of three members leave six for a later joiner.
  playMatch();
  playMatch();
  MatchClient& d = AddClient("d");
  ASSERT_TRUE(AllConnected());
  Join(d, code);
  Step(5);
  EXPECT_EQ(d.Manager()->PlayersInGame(), 6);

  Leave(*clients[1]);
  Step(10);
  MatchClient& e = AddClient("e");
  ASSERT_TRUE(AllConnected());
  Join(e, code);
  Step(5);
  // The calls of the member who left are gone: two matches times the two who stayed make 4. Client
  // d has not announced, so it adds nothing.
  EXPECT_EQ(e.Manager()->PlayersInGame(), 4);
}

TEST_F(NetworkManagerTest, JoinerThatBecomesMasterStartsTheNextMatch) {
  MatchClient& a = AddClient("a");
  MatchClient& b = AddClient("b");
  const std::string code = MakeRoom();
  StartMatch(a);
  ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
  AnnounceInGame(a);
  AnnounceInGame(b);
  Step(10);
  In(a, [&] { a.Manager()->HostBackToMenu(); });
  In(b, [&] { b.Manager()->HostBackToMenu(); });
  ASSERT_TRUE(AllIn(All(), &MatchClient::InMenu));

  MatchClient& c = AddClient("c");
  ASSERT_TRUE(AllConnected());
  Join(c, code);
  Step(5);
  EXPECT_EQ(c.Manager()->PlayersInGame(), 2);  // the kept calls of the last match
  Leave(a);
  Leave(b);
  // StartMatch is obeyed only from the master, so c must first see itself alone and in charge.
  ASSERT_TRUE(StepUntil([&] { return c.net->Members().size() == 1 && c.net->IsMasterClient(); }));

  StartMatch(c);
  ASSERT_TRUE(AllIn({&c}, &MatchClient::InGame));
  AnnounceInGame(c);
  Step(5);
  // The two calls counted on joining came from members who have left. They must neither block the
  // start nor stand in for c's own announcement.
  EXPECT_EQ(c.Initiated(), 1);
}

TEST_F(NetworkManagerTest, MenuCopyFromALaterLoadDeactivatesItselfAndTheFirstLivesOn) {
  MatchClient& host = AddClient("host");
  MakeRoom();
  NetworkManager* first = host.Manager();
  StartMatch(host);
  ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
  EXPECT_EQ(host.Manager(), first);
  In(host, [&] { first->HostBackToMenu(); });
  ASSERT_TRUE(AllIn(All(), &MatchClient::InMenu));
  EXPECT_EQ(host.Manager(), first);
  EXPECT_TRUE(first->gameObject().activeInHierarchy());
  // Loading the menu again brings a second NetworkManager with it. It is looked for among the root
  // objects, where it must exist exactly once and be inactive.
  int copies = 0;
  In(host, [&] {
    for (GameObject* o : host.world->RootObjects())
      if (o != &first->gameObject() && o->GetComponent<NetworkManager>()) {
        ++copies;
        EXPECT_FALSE(o->activeSelf());
      }
  });
  EXPECT_EQ(copies, 1);
  EXPECT_FALSE(host.Logged("Two network views"));
  // The copy must not take over the view id: a lookup has to yield the first manager's view, or
  // calls would reach the inactive object.
  EXPECT_EQ(host.net->FindView(sceneview::NetworkManager), first->netView.Get());
  // Still in charge: the next match starts through it.
  StartMatch(host);
  ASSERT_TRUE(AllIn(All(), &MatchClient::InGame));
  AnnounceInGame(host);
  EXPECT_EQ(host.Initiated(), 1);
}

}  // namespace
}  // namespace qm::test
