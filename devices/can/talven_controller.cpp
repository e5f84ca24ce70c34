#include "talven_controller.h"

#include <cmath>
#include <tuple>

#include "fine_timing.h"

namespace can {

namespace {

bool isRunnable(const BitTiming& timing) {
  const unsigned segment1 = timing.propagation + timing.phaseSeg1;
  return timing.baseClock == TalvenController::kBaseClock && timing.prescaler >= 1 && timing.prescaler <= 256 &&
         segment1 >= 1 && segment1 <= 16 && timing.phaseSeg2 >= 1 && timing.phaseSeg2 <= 8 && timing.rjw >= 1 &&
         timing.rjw <= std::min<unsigned>(4, timing.phaseSeg2);
}

}  // namespace

TalvenController::TalvenController(CanBus& bus, Receiver receiver)
    : receiver_(std::move(receiver)), port_(bus, *this, kPowerUpTiming.bitrate(), Listening::on) {
  port_.setName("TALVEN controller", 0, bus.lock());
}

BitTiming TalvenController::timing() const {
  const auto held = port_.bus().lock();
  return timing_;
}

bool TalvenController::setTiming(const BitTiming& timing) {
  if (!isRunnable(timing)) return false;
  const auto held = port_.bus().lock();
  timing_ = timing;
  port_.setBitrate(timing_.bitrate(), held);
  return true;
}

std::uint32_t TalvenController::setBitrate(std::uint32_t requested) {
  const auto held = port_.bus().lock();
  const double bitClock = double(timing_.baseClock) / timing_.quanta();
  std::uint16_t nearest = 1;
  for (std::uint16_t prescaler = 2; prescaler <= 256; ++prescaler) {
    if (std::abs(bitClock / prescaler - requested) < std::abs(bitClock / nearest - requested)) nearest = prescaler;
  }
  timing_.prescaler = nearest;
  port_.setBitrate(timing_.bitrate(), held);
  return timing_.bitrate();
}

void TalvenController::setLoopback(bool loopback) {
  port_.setLoopback(loopback, port_.bus().lock());
}

void TalvenController::enableLocalPriority() {
  const auto held = port_.bus().lock();
  localPriority_ = true;
  port_.changed(held);
}

std::optional<TalvenController::Ticket> TalvenController::load(const CanFrame& frame, std::uint8_t localPriority) {
  const auto held = port_.bus().lock();
  for (int index = 0; index < kMailboxes; ++index) {
    Mailbox& box = mailboxes_[index];
    if (box.full) continue;
    box = Mailbox{true, frame, localPriority, Clock::now(), ++loaded_, std::nullopt};
    port_.changed(held);
    return Ticket{index, box.sequence};
  }
  return std::nullopt;
}

bool TalvenController::isSent(Ticket ticket) const {
  const auto held = port_.bus().lock();
  return !holds(mailboxes_[ticket.mailbox], ticket);
}

TalvenController::TxWait TalvenController::waitSent(Ticket ticket, TimePoint deadline,
                                                    const std::atomic<bool>& released, bool withdraw) {
  useFineTimers();
  auto held = port_.bus().lock();
  for (;;) {
    port_.bus().advance(held);
    Mailbox& box = mailboxes_[ticket.mailbox];
    if (!holds(box, ticket)) return TxWait::sent;
    if (box.sendsAt) {
      // Its end is known: be there then, rather than wait for whoever runs the bus to say so.
      const TimePoint end = *box.sendsAt;
      if (mailboxChanged_.wait_until(held, end - kSpinMargin) == std::cv_status::timeout) {
        held.unlock();
        spinUntil(end);
        held.lock();
      }
      continue;
    }
    const bool expired = Clock::now() >= deadline;
    if (expired || released) {
      if (withdraw) {
        box.full = false;
        port_.changed(held);
      }
      return expired ? TxWait::timedOut : TxWait::released;
    }
    mailboxChanged_.wait_until(held, deadline);
  }
}

void TalvenController::releaseWaiters() {
  const auto held = port_.bus().lock();
  mailboxChanged_.notify_all();
}

bool TalvenController::before(const Mailbox& a, const Mailbox& b) const {
  if (localPriority_)
    return std::tie(a.localPriority, a.queued, a.sequence) < std::tie(b.localPriority, b.queued, b.sequence);
  const auto keyA = arbitrationKey(a.frame), keyB = arbitrationKey(b.frame);
  return std::tie(keyA, a.queued, a.sequence) < std::tie(keyB, b.queued, b.sequence);
}

std::optional<Offer> TalvenController::offer(TimePoint at) {
  const Mailbox* best = nullptr;
  for (const Mailbox& box : mailboxes_) {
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

void TalvenController::sending(std::uint64_t tag, TimePoint end) {
  mailboxes_[tag].sendsAt = end;
  mailboxChanged_.notify_all();
}

void TalvenController::sent(std::uint64_t tag, TimePoint) {
  mailboxes_[tag].full = false;
  mailboxes_[tag].sendsAt.reset();
  mailboxChanged_.notify_all();
}

void TalvenController::receive(const CanFrame& frame, TimePoint) {
  receiver_(frame);
}

}  // namespace can
