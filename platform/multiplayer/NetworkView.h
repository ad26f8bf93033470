// A scene object's network identity: a view id that is the same on every
// client, an owner, a creator, and the remote calls its components answer.
//
// Handlers register by name; a call runs every handler of that name whose
// parameter kinds match the call's arguments, on every component of the
// object that registered one. Parameters are std::int32_t, float, bool,
// std::string, Vec3 or Bytes (by value or const reference):
//
//   void Player::Awake() {
//     netView = gameObject().GetComponent<NetworkView>();
//     netView->On("Hit", this, &Player::Hit);     // void Hit(const Bytes&)
//   }
//   netView->Rpc("Hit", RpcTarget::All, bytes);
//   netView->RpcTo(actor, "Spawn", spawnPoint);
//
// Inside a handler, Sender() is the member who sent the call.
//
// A call's arguments are checked before any handler of the call runs: a
// component registers a check of the same name and parameter kinds that
// returns why the call is refused, or nothing to let it pass. The calls a
// client runs on itself (inside its own send) pass the same checks.
//
//   netView->Check("Stun", this, &Player::CheckStun);  // std::string CheckStun(float) const
//
// Scene views get a fixed id below kViewIdsPerActor set before the object
// wakes (inside a World::Construction) or with SetSceneViewId; they start
// owned by the master client. Views of network-created objects get their
// ids from the creation, before any component of the object wakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/GameObject.h"
#include "platform/multiplayer/NetValue.h"
#include "platform/multiplayer/Protocol.h"
#include "platform/multiplayer/RoomMember.h"

namespace qm {

class NetClient;

namespace detail {
template <class T>
constexpr NetKind KindFor() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::int32_t>) return NetKind::Int;
  else if constexpr (std::is_same_v<U, float>) return NetKind::Float;
  else if constexpr (std::is_same_v<U, bool>) return NetKind::Bool;
  else if constexpr (std::is_same_v<U, std::string>) return NetKind::String;
  else if constexpr (std::is_same_v<U, Vec3>) return NetKind::Vector;
  else if constexpr (std::is_same_v<U, Bytes>) return NetKind::ByteArray;
  else static_assert(sizeof(U) == 0, "a remote-call parameter is int32, float, bool, string, Vec3 or Bytes");
}
template <class T>
NetValue ToValue(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*> || std::is_array_v<U>)
    return NetValue(std::string(v));
  else if constexpr (std::is_same_v<U, std::string_view>) return NetValue(std::string(v));
  else return NetValue(std::forward<T>(v));
}
}  // namespace detail

class NetworkView : public Component {
 public:
  NetworkView();
  ~NetworkView() override;

  std::int32_t ViewId() const { return viewId_; }
  // The member who controls the view: its owner, or the master client when
  // the owner is gone or for scene views nobody took over.
  std::int32_t OwnerActor() const;
  std::int32_t CreatorActor() const { return creator_; }
  // Outside a room everything is local, and so mine.
  bool IsMine() const;
  bool IsSceneView() const { return viewId_ > 0 && viewId_ < kViewIdsPerActor; }
  bool IsNetworkCreated() const { return creator_ != 0; }
  // The object the network creation made (this view's object or a parent).
  GameObject* CreatedObject() const { return createdRoot_.Get(); }

  // Sets a scene view's fixed id (1 .. kViewIdsPerActor-1).
  void SetSceneViewId(std::int32_t id);

  template <class C, class... A>
  void On(std::string name, C* component, void (C::*fn)(A...)) {
    Handler h;
    h.name = std::move(name);
    h.kinds = {detail::KindFor<A>()...};
    h.owner = Ref<Component>(component);
    h.call = [component, fn](const NetArgs& args) {
      CallWith(component, fn, args, std::index_sequence_for<A...>{});
    };
    handlers_.push_back(std::move(h));
  }
  template <class C, class... A>
  void Check(std::string name, C* component, std::string (C::*fn)(A...) const) {
    Validator c;
    c.name = std::move(name);
    c.kinds = {detail::KindFor<A>()...};
    c.owner = Ref<Component>(component);
    c.check = [component, fn](const NetArgs& args) {
      return CheckWith(component, fn, args, std::index_sequence_for<A...>{});
    };
    checks_.push_back(std::move(c));
  }
  // Removes every handler and check the component registered.
  void Off(Component* component);

  template <class... A>
  void Rpc(std::string_view method, RpcTarget target, A&&... args) {
    SendRpc(method, target, 0, NetArgs{detail::ToValue(std::forward<A>(args))...});
  }
  template <class... A>
  void RpcTo(std::int32_t actor, std::string_view method, A&&... args) {
    SendRpc(method, RpcTarget::Player, actor, NetArgs{detail::ToValue(std::forward<A>(args))...});
  }
  void SendRpc(std::string_view method, RpcTarget target, std::int32_t actor, NetArgs args);

  // Hands the view to another member; only its controller may.
  void TransferOwnership(std::int32_t actor);

  // The sender of the call being handled, or none outside a handler.
  const RoomMember* Sender() const;
  // When the server relayed that call, on the room's clock (seconds), the
  // same on every receiver; none for a call the client runs on itself.
  std::optional<double> RelayedAt() const;

  // The first refusal of the checks registered for this call and argument
  // kinds, or empty when they all let it through.
  std::string Validate(const std::string& method, const NetArgs& args) const;
  // Runs the matching handlers; false when none matched.
  bool Dispatch(const std::string& method, const NetArgs& args);

  // State sync: the owner sends opaque state; copies get it here.
  using StateReceiver = std::function<void(std::span<const std::uint8_t>, double arrival)>;
  void SetStateReceiver(Component* owner, StateReceiver fn);
  void SendState(Bytes payload);
  void ReceiveState(std::span<const std::uint8_t> payload, double arrival);

  void Awake() override;
  void OnDestroy() override;

 private:
  friend class NetClient;
  friend class ViewRegistry;
  struct Handler {
    std::string name;
    std::vector<NetKind> kinds;
    Ref<Component> owner;
    std::function<void(const NetArgs&)> call;
  };
  struct Validator {
    std::string name;
    std::vector<NetKind> kinds;
    Ref<Component> owner;
    std::function<std::string(const NetArgs&)> check;
  };
  template <class C, class F, std::size_t... I>
  static std::string CheckWith(const C* c, F fn, const NetArgs& args, std::index_sequence<I...>) {
    return (c->*fn)(ArgAt<I, F>(args)...);
  }
  template <class C, class F, std::size_t... I>
  static void CallWith(C* c, F fn, const NetArgs& args, std::index_sequence<I...>) {
    (c->*fn)(ArgAt<I, F>(args)...);
  }
  template <std::size_t I, class F>
  static decltype(auto) ArgAt(const NetArgs& args) {
    using Params = typename FnTraits<F>::Params;
    using P = std::remove_cvref_t<std::tuple_element_t<I, Params>>;
    return std::get<P>(args[I]);
  }
  template <class F>
  struct FnTraits;
  template <class C, class... A>
  struct FnTraits<void (C::*)(A...)> {
    using Params = std::tuple<A...>;
  };
  template <class C, class... A>
  struct FnTraits<std::string (C::*)(A...) const> {
    using Params = std::tuple<A...>;
  };

  NetClient* Client() const;

  std::int32_t viewId_ = 0;
  std::int32_t owner_ = 0;    // 0: the master client
  std::int32_t creator_ = 0;  // 0: a scene view
  Ref<GameObject> createdRoot_;
  NetClient* client_ = nullptr;
  bool registered_ = false;
  std::vector<Handler> handlers_;
  std::vector<Validator> checks_;
  Ref<Component> stateOwner_;
  StateReceiver stateReceiver_;
};

}  // namespace qm
