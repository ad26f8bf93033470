/*
 * Takes a typed room code to a join attempt and shows how it ended. Edits are put in upper case as
 * they come, and the connect button checks the length before it calls AttemptJoinRoom. The outcome
 * arrives later through the client's events, which are heard only between OnEnable and OnDisable.
 * A wrong length and a failed join both end in SetErrorText.
 */
#include "menu/ConnectScreen.h"

#include <cctype>

#include "menu/MenuUI.h"
#include "net/NetworkManager.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/World.h"
#include "platform/multiplayer/NetClient.h"
#include "platform/ui/InputField.h"
#include "platform/ui/UIText.h"

namespace qm {

std::string ConnectScreen::LengthMessage(int roomCodeLength) {
  return "Room code needs to be " + std::to_string(roomCodeLength) + " characters long!";
}

void ConnectScreen::Awake() { menu = gameObject().GetComponent<MenuUI>(); }

void ConnectScreen::Start() {
  NetworkManager* manager = NetworkManager::inst;
  if (!roomCodeInput || !manager) return;
  roomCodeInput->SetCharacterLimit(manager->roomCodeLength);
}

void ConnectScreen::OnEnable() {
  NetClient* client = NetClient::Of(&world());
  if (!client) return;
  joinedToken_ = client->onJoined.Subscribe([this] { OnJoined(); });
  failedToken_ = client->onJoinFailed.Subscribe([this](const NetFailure& f) { OnJoinFailed(f); });
}

void ConnectScreen::OnDisable() {
  NetClient* client = NetClient::Of(&world());
  if (!client) return;
  client->onJoined.Unsubscribe(joinedToken_);
  client->onJoinFailed.Unsubscribe(failedToken_);
}

// The code is what the player came to type: the field takes the keyboard.
void ConnectScreen::OnSetScreen() {
  if (InputField* field = roomCodeInput.Get()) field->Focus();
}

// Only ASCII letters change: codes are digits and capitals, and anything
// else typed stays as it is (and then fails to join).
void ConnectScreen::OnRoomCodeInputChanged() {
  if (!roomCodeInput) return;
  std::string upper = roomCodeInput->text();
  // The cast matters: toupper is undefined for the negative values a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Text that needs no change is not set again, so "ab1" becomes "AB1" and a further pass over
  // "AB1" does nothing.
  if (upper != roomCodeInput->text()) roomCodeInput->SetText(upper);
}

void ConnectScreen::OnConnectButton() {
  NetworkManager* manager = NetworkManager::inst;
  if (!roomCodeInput || !manager) {
    LogError("The join screen needs its code field and a NetworkManager.");
    return;
  }
  const std::string& code = roomCodeInput->text();
  if (InputField::CountCharacters(code) != static_cast<std::size_t>(manager->roomCodeLength)) {
    SetErrorText(LengthMessage(manager->roomCodeLength));
    return;
  }
  manager->AttemptJoinRoom(code);
}

void ConnectScreen::SetErrorText(const std::string& textToDisplay) {
  if (errorText) errorText->text = textToDisplay;
  // With messages at 0 and 2 seconds, the first timer would wipe the second message at 3;
  // cancelled, it leaves that message up until 5.
  if (clearTimer_ != 0) CancelInvoke(clearTimer_);
  clearTimer_ = Invoke([this] { DisableErrorText(); }, kErrorSeconds);
}

void ConnectScreen::DisableErrorText() {
  // Zero means no timer is pending, so SetErrorText will not cancel one that has fired.
  clearTimer_ = 0;
  if (errorText) errorText->text.clear();
}

void ConnectScreen::OnJoined() {
  if (menu) menu->SetScreen(MenuScreen::Lobby);
}

void ConnectScreen::OnJoinFailed(const NetFailure&) { SetErrorText(kJoinFailedText); }

}  // namespace qm
