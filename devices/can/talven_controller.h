// The CAN controller under the TALVEN driver, as its registers present it: a bit timing derived from a
// 24 MHz clock, three transmit mailboxes sent in identifier order (or in local priority order), loopback,
// a receive interrupt for every frame it takes from the bus and a transmit interrupt when a mailbox's frame
// goes on the wire and when it has been sent. It attaches to the bus as a station. How long to wait for a
// frame, and whether to withdraw it, is the driver's business.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "can_bus.h"

namespace can {

class TalvenController final : private Station {
 public:
  static constexpr const char* kName = "TALVEN controller";  // on the bus's status report
  static constexpr int kMailboxes = 3;
  static constexpr std::uint32_t kBaseClock = 24'000'000;
  // 12 quanta per bit, 500000 bit/s, sampled at 75 %.
  static constexpr BitTiming kPowerUpTiming{kBaseClock, 4, 2, 6, 3, 1};

  // A loaded mailbox, until its frame has been sent.
  struct Ticket {
    int mailbox;
    std::uint64_t sequence;
  };
  enum class TxState { queued, onWire, sent };
  struct TxStatus {
    TxState state;
    TimePoint end;  // onWire: when it will have been sent
  };
  // The interrupts. Both run with the bus lock held and must neither block nor call the controller.
  // Receive: false when the frame found no room (it is counted as dropped).
  using Receiver = std::function<bool(const CanFrame& frame)>;
  // Transmit: a mailbox's frame went on the wire, to be sent at `sendsAt`, or has been sent (nullopt).
  using Transmitted = std::function<void(std::optional<TimePoint> sendsAt)>;
  // While the receive side is full, until when it holds the bus; nullopt when it takes frames.
  using Backlog = std::function<std::optional<TimePoint>()>;
  // Error state: the controller went from one to the other, with its counters then.
  using StateChanged = std::function<void(ErrorState from, ErrorState to, std::uint32_t tec, std::uint32_t rec)>;

  // After bus-off the controller restarts by itself after this much board time, as SocketCAN's restart-ms.
  static constexpr std::chrono::milliseconds kRestartDelay{100};

  TalvenController(CanBus& bus, Receiver receiver, Transmitted transmitted, Backlog backlog, StateChanged stateChanged);

  BitTiming timing() const;
  // Applies a timing that this controller can run, else changes nothing and returns false. Rules: the
  // controller's own clock, prescaler 1 to 256, propagation + phaseSeg1 1 to 16, phaseSeg2 1 to 8,
  // rjw 1 to min(4, phaseSeg2).
  bool setTiming(const BitTiming& timing);
  // Moves the prescaler alone to the value (1 to 256) whose bit rate comes nearest `requested`;
  // returns the bit rate reached.
  std::uint32_t setBitrate(std::uint32_t requested);
  void setLoopback(bool loopback);
  void enableLocalPriority();

  // Loads a free mailbox; nullopt when all are full. The frame must be valid. `awaited`: a thread will
  // most likely wait for the frame with status() until it is sent, and so end it on the bus itself.
  std::optional<Ticket> load(const CanFrame& frame, std::uint8_t localPriority, bool awaited);
  // The mailbox's state now (the bus is run up to now first, as reading the status register would see it).
  TxStatus status(Ticket ticket);
  // Empties the mailbox; false when its frame is on the wire or sent, and can no longer be stopped.
  bool withdraw(Ticket ticket);
  // Loaded mailboxes, whose frames are not sent yet.
  int queued();
  // Empties every mailbox whose frame is not on the wire; how many it emptied.
  int withdrawQueued();
  // The receive side has room again: the bus may go on.
  void receiveDrained();

 private:
  struct Mailbox {
    bool full = false;
    CanFrame frame;
    std::uint8_t localPriority = 0;
    TimePoint queued;
    std::uint64_t sequence = 0;
    std::optional<TimePoint> sendsAt;  // on the wire, acknowledged
    bool awaited = false;
  };

  bool holds(const Mailbox& box, Ticket ticket) const { return box.full && box.sequence == ticket.sequence; }
  bool before(const Mailbox& a, const Mailbox& b) const;

  std::optional<Offer> offer(TimePoint at) override;
  std::optional<TimePoint> firstQueued() override;
  bool sending(std::uint64_t tag, TimePoint end) override;
  void sent(std::uint64_t tag, TimePoint end) override;
  void receive(const CanFrame& frame, TimePoint end) override;
  std::optional<TimePoint> holdsUntil() override { return backlog_(); }
  std::string describe() const override;
  bool answersTo(std::string_view name) const override { return name == "talven"; }
  void notSent(std::uint64_t tag) override;
  void errorStateChanged(ErrorState state, std::uint32_t tec, std::uint32_t rec) override;
  std::chrono::nanoseconds restartDelay() const override { return kRestartDelay; }

  const Receiver receiver_;
  const Transmitted transmitted_;
  const StateChanged stateChanged_;
  ErrorState errorState_ = ErrorState::active;  // under the bus lock
  const Backlog backlog_;
  BitTiming timing_ = kPowerUpTiming;
  bool localPriority_ = false;
  std::uint64_t loaded_ = 0;
  std::array<Mailbox, kMailboxes> mailboxes_;
  CanBus::Port port_;
};

}  // namespace can
