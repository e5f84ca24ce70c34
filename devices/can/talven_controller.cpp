/*
 * Models the transmit and receive side of a three-mailbox CAN controller as a station on a
 * simulated bus. Driver calls such as load() and withdraw() take the bus lock, change the
 * mailboxes and tell the port that something changed. The bus then asks offer() for the best frame
 * and reports its fate through sending(), then sent() or notSent(), naming the mailbox by the tag
 * from the offer. Mailboxes, timing and error state are all shared under that one bus lock.
 */
#include "talven_controller.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>

namespace can {

namespace {

// Power-up timing as an example: propagation 2 and phaseSeg1 6 give segment1 = 8, and phaseSeg2 3
// caps rjw at 3 rather than 4.
bool isRunnable(const BitTiming& timing) {
  const unsigned segment1 = timing.propagation + timing.phaseSeg1;
  return timing.baseClock == TalvenController::kBaseClock && timing.prescaler >= 1 && timing.prescaler <= 256 &&
         segment1 >= 1 && segment1 <= 16 && timing.phaseSeg2 >= 1 && timing.phaseSeg2 <= 8 && timing.rjw >= 1 &&
         timing.rjw <= std::min<unsigned>(4, timing.phaseSeg2);
}

}  // namespace

TalvenController::TalvenController(CanBus& bus, Receiver receiver, Transmitted transmitted, Backlog backlog,
                                   StateChanged stateChanged)
    : receiver_(std::move(receiver)),
      transmitted_(std::move(transmitted)),
      stateChanged_(std::move(stateChanged)),
      backlog_(std::move(backlog)),
      port_(bus, *this, kPowerUpTiming, Listening::on) {}

std::string TalvenController::describe() const {
  // Local priority lasts as long as the controller: the status says so where an engineer looks for the
  // changed order.
  return localPriority_ ? std::string(kName) + " (local priority on)" : kName;
}

BitTiming TalvenController::timing() const {
  const auto held = port_.bus().lock();
  return timing_;
}

bool TalvenController::setTiming(const BitTiming& timing) {
  if (!isRunnable(timing)) return false;
  const auto held = port_.bus().lock();
  timing_ = timing;
  port_.setTiming(timing_, held);
  return true;
}

// Tries each prescaler against the present quanta. With 12 quanta the bit clock is 2000000, so a
// request for 300000 gets prescaler 7 (285714), as 6 gives 333333. On a tie the smaller prescaler,
// hence the faster rate, stays.
std::uint32_t TalvenController::setBitrate(std::uint32_t requested) {
  const auto held = port_.bus().lock();
  const double bitClock = double(timing_.baseClock) / timing_.quanta();
  std::uint16_t nearest = 1;
  for (std::uint16_t prescaler = 2; prescaler <= 256; ++prescaler) {
    if (std::abs(bitClock / prescaler - requested) < std::abs(bitClock / nearest - requested)) nearest = prescaler;
  }
  timing_.prescaler = nearest;
  port_.setTiming(timing_, held);
  return timing_.bitrate();
}

// The temporary lock lives until the end of the full expression, so it covers the whole call.
void TalvenController::setLoopback(bool loopback) {
  port_.setLoopback(loopback, port_.bus().lock());
}

void TalvenController::enableLocalPriority() {
  const auto held = port_.bus().lock();
  localPriority_ = true;
  port_.changed(held);
}

std::optional<TalvenController::Ticket> TalvenController::load(const CanFrame& frame, std::uint8_t localPriority,
                                                               bool awaited) {
  const auto held = port_.bus().lock();
  for (int index = 0; index < kMailboxes; ++index) {
    Mailbox& box = mailboxes_[index];
    if (box.full) continue;
    // The fresh sequence number makes any ticket from this mailbox's earlier use stop matching.
    box = Mailbox{true, frame, localPriority, Clock::now(), ++loaded_, std::nullopt, awaited};
    port_.changed(held);
    return Ticket{index, box.sequence};
  }
  return std::nullopt;
}

TalvenController::TxStatus TalvenController::status(Ticket ticket) {
  const auto held = port_.bus().lock();
  port_.bus().advance(held);
  const Mailbox& box = mailboxes_[ticket.mailbox];
  // A ticket that no longer matches reads as sent, also when its frame was withdrawn, so a caller
  // must remember its own withdrawals.
  if (!holds(box, ticket)) return {TxState::sent, {}};
  if (box.sendsAt) return {TxState::onWire, *box.sendsAt};
  return {TxState::queued, {}};
}

bool TalvenController::withdraw(Ticket ticket) {
  const auto held = port_.bus().lock();
  port_.bus().advance(held);
  Mailbox& box = mailboxes_[ticket.mailbox];
  // Checked under the same lock as the emptying, so the frame cannot go on the wire in between.
  if (!holds(box, ticket) || box.sendsAt) return false;
  box.full = false;
  port_.changed(held);
  return true;
}

int TalvenController::queued() {
  const auto held = port_.bus().lock();
  port_.bus().advance(held);
  return static_cast<int>(
      std::count_if(mailboxes_.begin(), mailboxes_.end(), [](const Mailbox& box) { return box.full; }));
}

int TalvenController::withdrawQueued() {
  const auto held = port_.bus().lock();
  port_.bus().advance(held);
  int emptied = 0;
  for (Mailbox& box : mailboxes_) {
    if (!box.full || box.sendsAt) continue;
    box.full = false;
    ++emptied;
  }
  if (emptied) port_.changed(held);
  return emptied;
}

void TalvenController::receiveDrained() {
  port_.changed(port_.bus().lock());
}

// The lower value goes first, then the earlier load. Sequence numbers differ between loaded
// mailboxes, so there is always a strict winner.
bool TalvenController::before(const Mailbox& a, const Mailbox& b) const {
  if (localPriority_)
    return std::tie(a.localPriority, a.queued, a.sequence) < std::tie(b.localPriority, b.queued, b.sequence);
  const auto keyA = arbitrationKey(a.frame), keyB = arbitrationKey(b.frame);
  return std::tie(keyA, a.queued, a.sequence) < std::tie(keyB, b.queued, b.sequence);
}

std::optional<Offer> TalvenController::offer(TimePoint at) {
  const Mailbox* best = nullptr;
  for (const Mailbox& box : mailboxes_) {
    // A frame loaded after `at` takes no part in an arbitration held at that time.
    if (box.full && box.queued <= at && (!best || before(box, *best))) best = &box;
  }
  if (!best) return std::nullopt;
  return Offer{best->frame, static_cast<std::uint64_t>(best - mailboxes_.data())};
}

std::optional<TimePoint> TalvenController::firstQueued() {
  std::optional<TimePoint> earliest;
  for (const Mailbox& box : mailboxes_) {
    if (box.full && (!earliest || box.queued < *earliest)) earliest = box.queued;
  }
  return earliest;
}

// The mailbox stays full while its frame is on the wire, so load() cannot reuse it and status()
// can report the end time.
bool TalvenController::sending(std::uint64_t tag, TimePoint end) {
  mailboxes_[tag].sendsAt = end;
  transmitted_(end);
  return mailboxes_[tag].awaited;
}

void TalvenController::sent(std::uint64_t tag, TimePoint) {
  mailboxes_[tag].full = false;
  mailboxes_[tag].sendsAt.reset();
  transmitted_(std::nullopt);
}

// The mailbox stays full with its original queue time and sequence, so the frame keeps its place
// and is offered again.
void TalvenController::notSent(std::uint64_t tag) {
  mailboxes_[tag].sendsAt.reset();
  transmitted_(std::nullopt);
}

void TalvenController::errorStateChanged(ErrorState state, std::uint32_t tec, std::uint32_t rec) {
  const ErrorState from = errorState_;
  errorState_ = state;
  stateChanged_(from, state, tec, rec);
}

void TalvenController::receive(const CanFrame& frame, TimePoint) {
  if (!receiver_(frame)) port_.bus().countDropped();
}

}  // namespace can
