#include "services/sharecode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/multiplayer/MemoryNetwork.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/multiplayer/RoomServerCore.h"
#include "platform/render/Png.h"
#include "platform/render/Renderer.h"
#include "platform/share/CacheFolder.h"
#include "platform/share/RecordingShareSheet.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qm-share-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    w.AddService(std::make_unique<CacheFolder>((dir / "cache").string()));
    sheet = &ShareSheet::Install(w, std::make_unique<RecordingShareSheet>());
    World::Scope scope(w);
    share = w.CreateObject("Menu UI")->AddComponent<sharecode>();
    share->roomCodeLabel = [this] { return roomCode; };
    share->onShareFailed.Subscribe([this] { ++failures; });
  }
  void TearDown() override { fs::remove_all(dir); }
  Renderer& AddScreen(int width, int height) {
    Renderer& r = w.AddService(Renderer::CreateOffscreen(width, height));
    r.clearColor = Color::FromBytes(10, 120, 200);
    return r;
  }
  void Press() {
    World::Scope scope(w);
    share->shareroomcode();
  }
  fs::path File() const { return dir / "cache" / "shared img.png"; }
  bool Logged(const std::string& prefix) {
    for (const LogLine& l : w.GetLog().Lines())
      if (l.text.starts_with(prefix)) return true;
    return false;
  }

  World w{WorldConfig{"t", 3, nullptr}};
  fs::path dir;
  RecordingShareSheet* sheet;
  sharecode* share;
  std::string roomCode = "K7QPZ";
  int failures = 0;
};

TEST_F(Sharing, TheInvitationCarriesTheStoreLinkAndRoomCodeWithTheirExactSpacing) {
  EXPECT_STREQ(sharecode::StoreLink(), QM_STORE_LINK);
  EXPECT_EQ(sharecode::InvitationText("https://s/x", "K7QPZ"),
            "I want to play Quillmarch  with you! Please install from  Android: https://s/x"
            "   Start game and go to join room mode and enter Room code 'K7QPZ' .Believe me this is awesome game!");
  EXPECT_EQ(sharecode::InvitationText("L", ""),
            "I want to play Quillmarch  with you! Please install from  Android: L"
            "   Start game and go to join room mode and enter Room code '' .Believe me this is awesome game!");
}

TEST_F(Sharing, WithAPublicAddressTheInvitationEndsWithALinkThatOpensTheRoom) {
  EXPECT_EQ(sharecode::InvitationText("L", "K7QPZ", "https://play.example/#K7QPZ"),
            "I want to play Quillmarch  with you! Please install from  Android: L"
            "   Start game and go to join room mode and enter Room code 'K7QPZ' .Believe me this is awesome game!"
            " Or tap to play in your browser: https://play.example/#K7QPZ");
  struct Case {
    const char* url;
    const char* code;
    const char* link;
  };
  for (const Case& c : std::initializer_list<Case>{{"http://127.0.0.1:27961", "K7QPZ", "http://127.0.0.1:27961/#K7QPZ"},
                                                   {"https://play.example/", "AB123", "https://play.example/#AB123"},
                                                   {"https://play.example/quill", "AB123", "https://play.example/quill/#AB123"},
                                                   {"", "K7QPZ", ""},
                                                   {"https://play.example", "", ""},
                                                   {"https://play.example", "a b#", ""}}) {
    SCOPED_TRACE(std::string(c.url) + " " + c.code);
    EXPECT_EQ(sharecode::InviteLink(c.url, c.code), c.link);
  }
}

TEST_F(Sharing, InARoomOfAServerWithAPublicAddressThePressedShareLinksToTheRoom) {
  AddScreen(64, 48);
  MemoryNetwork network;
  auto listening = network.Listen();
  RoomServerCore server(*listening);
  server.SetPublicUrl("https://play.example");
  NetClient& net = w.AddService(std::make_unique<NetClient>(w));
  net.Connect([&network] { return std::unique_ptr<Transport>(network.Connect()); }, "1.0");
  auto step = [&] {
    network.Advance(0.016);
    server.Step(network.Time());
    w.Step(0.016f);
  };
  for (int i = 0; i < 50 && !net.IsConnected(); ++i) step();
  net.CreateRoom("K7QPZ", 4);
  for (int i = 0; i < 50 && !net.InRoom(); ++i) step();
  ASSERT_EQ(net.PublicUrl(), "https://play.example");
  Press();
  w.Step(0.016f);
  ASSERT_EQ(sheet->requests.size(), 1u);
  EXPECT_EQ(sheet->requests[0].text,
            sharecode::InvitationText(QM_STORE_LINK, "K7QPZ", "https://play.example/#K7QPZ"));
}

TEST_F(Sharing, APressSavesTheFinishedFrameAtTheScreensCurrentSizeAndOpensTheSheet) {
  Renderer& r = AddScreen(100, 100);
  struct Case {
    const char* name;
    int width, height;
  } cases[] = {{"portrait", 360, 640}, {"landscape", 800, 450}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sheet->requests.clear();
    r.Resize(c.width, c.height);
    Press();
    EXPECT_TRUE(sheet->requests.empty());  // waits for the end of the frame
    w.Step(0.016f);

    ASSERT_EQ(sheet->requests.size(), 1u);
    const ShareRequest& req = sheet->requests[0];
    EXPECT_EQ(req.filePath, File().string());
    EXPECT_EQ(req.subject, "Quillmarch");
    EXPECT_EQ(req.text, sharecode::InvitationText(QM_STORE_LINK, "K7QPZ"));
    EXPECT_TRUE(Logged("===" + req.text));

    std::string error;
    auto png = Png::Decode(ReadFile(File()), &error);
    ASSERT_TRUE(png) << error;
    EXPECT_EQ(png->width, r.Width());
    EXPECT_EQ(png->height, r.Height());
    EXPECT_EQ(png->width, c.width);
    EXPECT_EQ(png->height, c.height);
    EXPECT_EQ(png->At(c.width / 2, c.height / 2), (Color32{10, 120, 200, 255}));
  }
}

TEST_F(Sharing, TheRoomCodeIsReadWhenTheFrameIsDoneAndAnEmptyLabelLeavesTheQuotesEmpty) {
  AddScreen(64, 64);
  roomCode = "AAAAA";
  Press();
  roomCode = "";
  w.Step(0.016f);
  ASSERT_EQ(sheet->requests.size(), 1u);
  EXPECT_NE(sheet->requests[0].text.find("Room code '' .Believe me this is awesome game!"), std::string::npos);
}

TEST_F(Sharing, TwoQuickPressesRunTwoRoutinesOverTheSameFile) {
  AddScreen(64, 48);
  Press();
  Press();
  w.Step(0.016f);
  ASSERT_EQ(sheet->requests.size(), 2u);
  EXPECT_EQ(sheet->requests[0], sheet->requests[1]);
}

TEST_F(Sharing, AnEarlierPictureIsReplacedWholeAndNoTemporaryFileStays) {
  AddScreen(40, 30);
  fs::create_directories(dir / "cache");
  std::ofstream(File(), std::ios::binary) << "not a picture";
  Press();
  w.Step(0.016f);
  auto png = Png::Decode(ReadFile(File()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 40);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "cache")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"shared img.png"});
}

TEST_F(Sharing, AFolderThatCannotBeWrittenStopsTheShareSilentlyAndTellsTheLobby) {
  AddScreen(32, 32);
  // A plain file where the folder should be: no folder can be made there.
  fs::create_directories(dir);
  std::ofstream(dir / "blocker") << "x";
  w.AddService(std::make_unique<CacheFolder>((dir / "blocker" / "cache").string()));
  w.GetLog().ClearLines();
  Press();
  w.Step(0.016f);
  EXPECT_TRUE(sheet->requests.empty());
  EXPECT_TRUE(w.GetLog().Lines().empty());
  EXPECT_EQ(failures, 1);
}

TEST_F(Sharing, AWorldWithoutAScreenSharesNothingAndSaysWhy) {
  Press();
  w.Step(0.016f);
  EXPECT_TRUE(sheet->requests.empty());
  EXPECT_TRUE(w.GetLog().Contains("nothing to share", LogLevel::Error));
  EXPECT_FALSE(fs::exists(File()));
}

}  // namespace
}  // namespace qm
