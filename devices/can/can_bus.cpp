#include "can_bus.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "fine_timing.h"
#include "stage_trace.h"

namespace can {

namespace {

// The bus thread ends a frame this long after its end: a writer waiting for its own frame ends it first,
// without meeting the bus thread at the lock. Only delivery waits; the schedule does not move.
constexpr std::chrono::microseconds kBusThreadGrace{200};
// For a frame whose transmitter waits for its end and ends it itself, the bus thread only stands by: it
// wakes this late, once for many frames sent back to back, and ends the frame only if nobody did.
constexpr std::chrono::milliseconds kTransmitterEnds{2};

// The transmitter's count after `attempts` ACK errors, the first `activeFlags` of them with an active flag:
// an error-passive transmitter's ACK error without a dominant bit in its passive flag leaves it alone.
void countAckErrors(ErrorCounters& counters, std::uint64_t attempts, std::uint32_t activeFlags) {
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(attempts, activeFlags); ++i) counters.transmitError();
}

// Where receivers that destuff `wire` (from SOF) meet six equal bits: a stuff error.
std::uint32_t firstStuffViolation(const std::vector<bool>& wire) {
  int run = 0;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    run = (i > 0 && wire[i] == wire[i - 1]) ? run + 1 : 1;
    if (run == 6) return static_cast<std::uint32_t>(i);
  }
  return static_cast<std::uint32_t>(wire.size());
}

// The first bit after the arbitration field (from SOF, stuff bits not counted).
std::uint32_t afterArbitration(const CanFrame& frame) {
  return frame.extended ? 33 : 13;
}

}  // namespace

CanBus::CanBus(double busLengthMetres, std::chrono::nanoseconds loopDelay)
    : busLengthMetres_(busLengthMetres),
      loopDelay_(loopDelay),
      thread_(ce::clock::startParticipant([this] { run(); })) {}

CanBus::~CanBus() {
  {
    Lock held(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CanBus::setPaced(bool paced, const Lock& held) {
  paced_ = paced;
  changed(held);
}

void CanBus::changed(const Lock& held) {
  // A retrying frame occupies the bus without anyone watching each attempt; the change ends the
  // attempt in progress, after which the bus arbitrates again.
  ++changes_;
  if (current_ && !current_->acknowledged && !current_->errorFrame && !retryChange_) retryChange_ = Clock::now();
  // A setting changed at the instant an attempt starts applies to it: the order of one instant's events
  // must not decide what becomes of a frame.
  if (current_ && current_->failsByTiming && Clock::now() <= current_->start) {
    busFree_ = current_->start;
    current_.reset();
  }
  advance(held);
}

void CanBus::advance(const Lock&) {
  const TimePoint now = Clock::now();
  recover(now);
  for (;;) {
    if (short_) {
      if (short_->end > now) break;
      endShort();
      continue;
    }
    if (current_) {
      if (current_->errorFrame) {
        if (current_->errorFrame->busFree > now) break;
        finishErrorFrame();
        continue;
      }
      if (current_->acknowledged) {
        if (current_->end > now) break;
        finish();
        continue;
      }
      if (paced_) showAckErrors(UINT64_MAX, now);
      if (!retryChange_) {
        // The run ends where its transmitter turns error passive, so that the station learns of it then;
        // the next run goes on from there on the same schedule.
        std::optional<TimePoint> change;
        if (current_->activeFlags > 0) {
          const TimePoint passive = attemptStart(*current_, current_->activeFlags);
          if (passive <= now) change = passive;
        }
        // A frame that another station queued meanwhile ends the attempt in progress, as a change would,
        // also when it was queued before this attempt began (the bus ran late) but after the arbitration.
        const auto other = firstQueued(current_->transmitter);
        if (other && *other <= now) {
          // A frame that was there when this attempt was arbitrated, with nothing changed since, lost that
          // arbitration or sat it out: it ends the attempt only at its end. Else two frames that nobody
          // acknowledges would take turns at one instant for ever.
          const bool seenAtStart = *other <= current_->start && changes_ == current_->changesAtStart;
          const TimePoint byOther = seenAtStart ? current_->slotEnd : std::max(*other, current_->start);
          change = change ? std::min(*change, byOther) : byOther;
        }
        if (!change) break;
        retryChange_ = change;
      }
      endAttempts();
      continue;
    }
    const auto earliest = firstQueued();
    if (!earliest) break;
    if (heldUntil(now)) {
      held_ = true;
      break;
    }
    if (held_) {
      // Overload frames filled the bus until now.
      held_ = false;
      busFree_ = std::max(busFree_, now);
    }
    const TimePoint start = std::max(busFree_, *earliest);
    if (start > now || !arbitrate(start)) break;
  }
  if (sleepingUntil_) {
    const auto next = nextEvent(now);
    if (next && *next < *sleepingUntil_) {
      wake_.bringForward(*next);
      sleepingUntil_ = next;
    }
  }
}

std::optional<TimePoint> CanBus::firstQueued(const Port* besides) const {
  std::optional<TimePoint> earliest;
  for (Port* port : ports_) {
    if (port == besides || !port->takesPart()) continue;
    auto queued = port->station_.firstQueued();
    if (queued && port->suspendedUntil_ > *queued) queued = port->suspendedUntil_;
    if (queued && (!earliest || *queued < *earliest)) earliest = queued;
  }
  return earliest;
}

std::optional<TimePoint> CanBus::heldUntil(TimePoint now) const {
  std::optional<TimePoint> latest;
  for (Port* port : ports_) {
    if (!port->takesPart()) continue;
    const auto until = port->station_.holdsUntil();
    if (until && *until > now && (!latest || *until > *latest)) latest = until;
  }
  return latest;
}

bool CanBus::arbitrate(TimePoint start) {
  Port* winner = nullptr;
  Offer best;
  contenders_.clear();
  for (Port* port : ports_) {
    if (!port->takesPart() || port->suspendedUntil_ > start) continue;
    auto offer = port->station_.offer(start);
    if (!offer) continue;
    contenders_.emplace_back(port, offer->frame);
    if (!winner || arbitrationKey(offer->frame) < arbitrationKey(best.frame)) {
      winner = port;
      best = *offer;
    }
  }
  if (!winner) return false;
  const std::uint32_t bits = frameBits(best.frame);
  const auto rate = winner->bitrate();
  Transmission frame{winner, best.tag, best.frame, start, start, start, winner->loopback_, {}, {}, false,
                     false,  changes_, 0,          {},    {},    0,     std::nullopt};
  if (paced_) {
    // Sent and received at the end of EOF; the bus is free after the intermission.
    frame.end = start + bitsTime(bits - kIntermissionBits, rate);
    frame.slotEnd = start + bitsTime(bits, rate);
  }
  applyTiming(frame);
  if (!frame.acknowledged && !frame.errorFrame && paced_) {
    // Nobody acknowledges: the transmitter's error flag starts after the ACK slot; no other station
    // flags, so the flag is not superposed.
    const ErrorCounters& counters = winner->counters_;
    if (counters.state() == ErrorState::active) frame.activeFlags = (ErrorCounters::kPassive - counters.tec() + 7) / 8;
    frame.toAckSlot = bitsTime(bits - kIntermissionBits - kAckDelimiterAndEofBits, rate);
    frame.slotEnd = start + bitsTime(bits - kIntermissionBits - kAckDelimiterAndEofBits + kErrorFlagBits +
                                         kErrorDelimiterBits + kIntermissionBits,
                                     rate);
    frame.suspension = bitsTime(kSuspendTransmissionBits, rate);
  }
  if (paced_ && !corruptions_.empty() && !frame.errorFrame) {
    if (const auto bit = corruptionOf(*winner, best.frame)) {
      const StuffedBits stuffed = stuffedBits(best.frame);
      const std::uint32_t at = stuffed.position[*bit];
      // The transmitter reads back the bit it did not send and flags from the next bit on; receivers
      // meet a stuff error in the flipped bit or the flag (recessive from an error-passive transmitter).
      std::vector<bool> wire(stuffed.wire.begin(), stuffed.wire.begin() + at + 1);
      wire[at] = !wire[at];
      wire.insert(wire.end(), kErrorFlagBits, winner->counters_.state() != ErrorState::active);
      const bool inData = *bit >= firstDataBit(best.frame) && *bit < firstDataBit(best.frame) + 8u * best.frame.length;
      endInErrorFrame(frame, ProtocolError::bit, firstStuffViolation(wire), true, inData && !best.frame.remote);
    }
  }
  ce::stages::mark(ce::stages::Step::busStarts, start);
  ce::stages::mark(ce::stages::Step::busArbitrated);
  ce::stages::mark(ce::stages::Step::endScheduled, frame.end);
  current_ = std::move(frame);
  if (current_->acknowledged) current_->endedByTransmitter = winner->station_.sending(best.tag, current_->end);
  if (current_->errorFrame) ce::stages::mark(ce::stages::Step::endScheduled, current_->errorFrame->busFree);
  return true;
}

void CanBus::applyTiming(Transmission& frame) {
  Port& winner = *frame.transmitter;
  std::optional<StuffedBits> stuffed;
  const auto wire = [&]() -> const std::vector<bool>& {
    if (!stuffed) stuffed = stuffedBits(frame.frame);
    return stuffed->wire;
  };
  // Receivers that read the frame as sent, and whether their acknowledgement reaches the transmitter
  // before it samples the ACK slot. A pair in step reads every frame right; only the others are sampled
  // bit by bit.
  std::vector<Port*>& reading = reading_;
  reading.clear();
  bool acknowledged = winner.loopback_;
  std::optional<SyncLoss> first;  // the earliest error flag of an error-active receiver that lost step
  std::vector<Port*> lost;        // the receivers that lost step
  for (Port* port : ports_) {
    if (!port->detects(winner)) continue;
    if (paced_ && !inStep(port->timing_, winner.timing_)) {
      if (const auto loss = syncLoss(wire(), winner.timing_, port->timing_)) {
        lost.push_back(port);
        if (port->counters_.state() != ErrorState::active) {
          frame.missed.push_back(port);
        } else if (!first || loss->flagStartNs < first->flagStartNs) {
          first = loss;
        }
        continue;
      }
    }
    reading.push_back(port);
    if (!paced_ || hearsInTime(winner.timing_, port->timing_, busLengthMetres_)) acknowledged = true;
  }
  if (paced_) {
    for (const auto& [rival, rivalFrame] : contenders_) {
      if (rival == &winner || hearsInTime(rival->timing_, winner.timing_, busLengthMetres_)) continue;
      // It samples each bit before the winner's reaches it, so it does not see that it lost: both go on and
      // read back bits they did not send.
      const std::vector<bool> rivalWire = stuffedBits(rivalFrame).wire;
      const auto differs = static_cast<std::uint32_t>(
          std::mismatch(wire().begin(), wire().end(), rivalWire.begin(), rivalWire.end()).first - wire().begin());
      if (differs >= std::min(wire().size(), rivalWire.size())) continue;
      endInErrorFrame(frame, ProtocolError::bit, differs + 1, true);
      frame.failsByTiming = true;
      std::erase(frame.errorFrame->detectors, rival);
      frame.errorFrame->alsoTransmitting = rival;
      return;
    }
  }
  // A receiver out of step sends no acknowledgement: unless another does, the transmitter meets its ACK
  // error before a flag that comes after the ACK slot.
  const auto beforeAckSlot = [&](double ns) {
    return ns <=
           static_cast<double>(wire().size() + 1) * winner.timing_.bitNs() + winner.timing_.timing.samplePointNs();
  };
  if (first && (acknowledged || beforeAckSlot(first->flagStartNs))) {
    // The transmitter reads the flag back over a recessive bit of its own.
    static constexpr ProtocolError kKinds[] = {ProtocolError::stuff, ProtocolError::crc, ProtocolError::form};
    endInErrorFrame(frame, kKinds[static_cast<std::size_t>(first->error)],
                    bitErrorAt(wire(), winner.timing_, first->flagStartNs), true);
    frame.failsByTiming = true;
    return;
  }
  const auto receives = [&](Port* port) {
    return port->listening_ == Listening::monitor || std::find(reading.begin(), reading.end(), port) != reading.end();
  };
  if (acknowledged) {
    frame.acknowledged = true;
    for (Port* port : ports_) {
      if (port == &winner ? port->loopback_ : receives(port)) frame.receivers.push_back(port);
    }
    return;
  }
  // Nobody on the wire: the run of ACK errors that nobody watches.
  if (reading.empty() && lost.empty()) return;
  // The acknowledgements come too late, or the receivers lost step. An error-active transmitter's flag at
  // the ACK delimiter is a form error for the receivers; an error-passive one's goes unseen, and they take
  // the frame, unless a receiver that lost step flags: then the transmitter sees dominant bits in its
  // passive flag and counts its error.
  const bool active = winner.counters_.state() == ErrorState::active;
  const bool flagged = active || first;
  endInErrorFrame(frame, ProtocolError::ack, static_cast<std::uint32_t>(wire().size()) + 1, flagged);
  frame.failsByTiming = true;
  if (!flagged) {
    frame.errorFrame->detectors = lost;
    for (Port* port : ports_) {
      if (!reading.empty() && port != &winner && receives(port)) frame.errorFrame->receivers.push_back(port);
    }
  }
}

void CanBus::finish() {
  Transmission done = std::move(*current_);
  current_.reset();
  busFree_ = done.slotEnd;
  ++sent_;
  busy_.add({done.start, done.slotEnd - done.start}, Clock::now());
  // Receivers first: once a writer learns its frame is sent, every receiver already has it.
  for (Port* port : done.receivers) {
    if (port != done.transmitter && port->listening_ == Listening::on) {
      const ErrorState before = port->counters_.state();
      port->counters_.received();
      tellState(*port, before);
    }
    port->station_.receive(done.frame, done.end);
  }
  for (Port* port : done.missed) {
    const ErrorState before = port->counters_.state();
    port->counters_.receiveError(1);
    tellState(*port, before);
  }
  Port& transmitter = *done.transmitter;
  const ErrorState before = transmitter.counters_.state();
  transmitter.counters_.transmitted();
  tellState(transmitter, before);
  afterOwnFrame(transmitter, done.slotEnd);
  transmitter.station_.sent(done.tag, done.end);
}

TimePoint CanBus::attemptStart(const Transmission& run, std::uint64_t k) {
  const auto attempt = run.slotEnd - run.start;
  const std::uint64_t unsuspended = run.activeFlags > 0 ? run.activeFlags - 1 : 0;
  if (k <= unsuspended) return run.start + k * attempt;
  return run.start + unsuspended * attempt + (k - unsuspended) * (attempt + run.suspension);
}

std::uint64_t CanBus::attemptsBefore(const Transmission& run, TimePoint t) {
  if (t <= run.start) return 0;
  const auto attempt = run.slotEnd - run.start;
  const std::uint64_t unsuspended = run.activeFlags > 0 ? run.activeFlags - 1 : 0;
  const auto elapsed = t - run.start;
  const auto ceilDiv = [](std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    return static_cast<std::uint64_t>((a + b - std::chrono::nanoseconds(1)) / b);
  };
  if (elapsed <= unsuspended * attempt) return ceilDiv(elapsed, attempt);
  return unsuspended + ceilDiv(elapsed - unsuspended * attempt, attempt + run.suspension);
}

std::uint64_t CanBus::errorsBy(const Transmission& run, TimePoint t) {
  return attemptsBefore(run, t - run.toAckSlot + std::chrono::nanoseconds(1));
}

std::vector<BusySpans> CanBus::attemptSpans(const Transmission& run, std::uint64_t attempts) {
  const auto attempt = run.slotEnd - run.start;
  // Those before the first suspended one follow each other at once.
  const std::uint64_t unsuspended = run.activeFlags > 0 ? run.activeFlags : 1;
  std::vector<BusySpans> spans{{run.start, attempt, std::min(attempts, unsuspended), attempt}};
  if (attempts > unsuspended)
    spans.push_back({attemptStart(run, unsuspended), attempt, attempts - unsuspended, attempt + run.suspension});
  return spans;
}

void CanBus::endAttempts() {
  Port& transmitter = *current_->transmitter;
  const std::uint64_t attempts = paced_ ? attemptsBefore(*current_, *retryChange_) : 0;
  if (!paced_) {
    // Unpaced, attempts take no time and count for nothing: the bus is free at the change.
    busFree_ = *retryChange_;
  } else if (attempts == 0) {
    busFree_ = current_->start;
  } else {
    const TimePoint last = attemptStart(*current_, attempts - 1);
    busFree_ = last + (current_->slotEnd - current_->start);
    for (const BusySpans& spans : attemptSpans(*current_, attempts)) busy_.add(spans, Clock::now());
    showAckErrors(attempts, busFree_);
    const ErrorState before = transmitter.counters_.state();
    countAckErrors(transmitter.counters_, attempts, current_->activeFlags);
    tellState(transmitter, before);
    errorFrames_[static_cast<std::size_t>(ProtocolError::ack)] += attempts;
    if (transmitter.counters_.state() == ErrorState::passive)
      transmitter.suspendedUntil_ = busFree_ + current_->suspension;
  }
  current_.reset();
  retryChange_.reset();
}

void CanBus::afterOwnFrame(Port& transmitter, TimePoint busFree) {
  switch (transmitter.counters_.state()) {
    case ErrorState::active:
      break;
    case ErrorState::passive:
      transmitter.suspendedUntil_ = busFree + bitsTime(kSuspendTransmissionBits, transmitter.bitrate());
      break;
    case ErrorState::busOff:
      transmitter.recoversAt_ = busFree + transmitter.station_.restartDelay() +
                                bitsTime(std::uint64_t{ErrorCounters::kRecoverySequences} * 11, transmitter.bitrate());
      break;
  }
}

bool CanBus::Port::hearsErrorFrames(bool ofAnAckRun) const {
  const bool heard = listening_ == Listening::monitor || (!ofAnAckRun && takesPart());
  return heard && station_.hearsErrorFrames();
}

void CanBus::tellErrorFrame(const ErrorFrameReport& report, TimePoint end, bool ofAnAckRun) const {
  for (Port* port : ports_) {
    if (port->hearsErrorFrames(ofAnAckRun)) port->station_.errorFrame(report, end);
  }
}

bool CanBus::ackRunsMonitored() const {
  return std::any_of(ports_.begin(), ports_.end(), [](const Port* p) { return p->hearsErrorFrames(true); });
}

void CanBus::showAckErrors(std::uint64_t upTo, TimePoint until) {
  // Nobody to show them to: the bus does as it would without taps.
  if (!ackRunsMonitored()) return;
  Transmission& run = *current_;
  const auto attempt = run.slotEnd - run.start;
  for (; run.shownErrors < upTo && attemptStart(run, run.shownErrors) + attempt <= until; ++run.shownErrors) {
    ErrorCounters counters = run.transmitter->counters_;
    countAckErrors(counters, run.shownErrors + 1, run.activeFlags);
    tellErrorFrame({ProtocolError::ack, false, counters}, attemptStart(run, run.shownErrors) + attempt, true);
  }
}

void CanBus::tellState(Port& port, ErrorState before) {
  const ErrorCounters& counters = port.counters_;
  if (counters.state() != before) port.station_.errorStateChanged(counters.state(), counters.tec(), counters.rec());
}

void CanBus::endInErrorFrame(Transmission& attempt, ProtocolError kind, std::uint32_t detectedAt,
                             bool transmitterCounts, bool inData) {
  Transmission::ErrorFrame error{
      kind,
      inData,
      attempt.start + bitsTime(detectedAt + 1 + kErrorFlagBits + kErrorDelimiterBits + kIntermissionBits,
                               attempt.transmitter->bitrate()),
      transmitterCounts,
      {},
      nullptr,
      {}};
  for (Port* port : ports_) {
    if (port->detects(*attempt.transmitter)) error.detectors.push_back(port);
  }
  attempt.acknowledged = false;
  attempt.receivers.clear();
  attempt.errorFrame = std::move(error);
}

void CanBus::finishErrorFrame() {
  Port& transmitter = *current_->transmitter;
  const Transmission::ErrorFrame error = std::move(*current_->errorFrame);
  busy_.add({current_->start, error.busFree - current_->start}, Clock::now());
  const CanFrame frame = current_->frame;
  const TimePoint frameEnd = current_->end;
  current_.reset();
  busFree_ = error.busFree;
  ++errorFrames_[static_cast<std::size_t>(error.kind)];
  for (Port* port : error.receivers) {
    const ErrorState before = port->counters_.state();
    if (port->listening_ == Listening::on) port->counters_.received();
    tellState(*port, before);
    port->station_.receive(frame, frameEnd);
  }
  for (Port* port : error.detectors) {
    const ErrorState before = port->counters_.state();
    port->counters_.receiveError(1);
    tellState(*port, before);
  }
  if (Port* rival = error.alsoTransmitting) {
    const ErrorState before = rival->counters_.state();
    rival->counters_.transmitError();
    tellState(*rival, before);
    afterOwnFrame(*rival, busFree_);
  }
  const ErrorState before = transmitter.counters_.state();
  if (error.transmitterCounts) transmitter.counters_.transmitError();
  tellState(transmitter, before);
  // An ACK error is a frame nobody acknowledged in time (a receiver out of step, or gone): each retry meets it
  // again, a run of ACK errors as any other.
  tellErrorFrame({error.kind, error.inData, transmitter.counters_}, error.busFree, error.kind == ProtocolError::ack);
  afterOwnFrame(transmitter, busFree_);
}

std::optional<std::uint32_t> CanBus::corruptionOf(const Port& transmitter, const CanFrame& frame) {
  const StuffedBits stuffed = stuffedBits(frame);
  std::optional<std::uint32_t> flipped;
  for (auto it = corruptions_.begin(); it != corruptions_.end();) {
    const Corruption& c = it->corruption;
    if (!c.station.empty() && !transmitter.station_.answersTo(c.station)) {
      ++it;
      continue;
    }
    const std::uint32_t bit = c.bit.value_or(firstDataBit(frame));
    // The bit and the flag after it must lie before the CRC delimiter, and the bit after arbitration.
    const bool fits = bit >= afterArbitration(frame) && bit < stuffed.position.size() &&
                      stuffed.position[bit] + kErrorFlagBits < stuffed.wire.size();
    if (!fits) {
      ++it;
      continue;
    }
    const std::uint64_t seen = ++it->frames;
    const bool hits = c.every ? seen % c.count == 0 : true;
    if (hits && !flipped) flipped = bit;
    if (!c.every && seen >= c.count) {
      it = corruptions_.erase(it);
    } else {
      ++it;
    }
  }
  return flipped;
}

void CanBus::recover(TimePoint now) {
  for (Port* port : ports_) {
    if (port->counters_.state() != ErrorState::busOff || port->recoversAt_ > now) continue;
    for (std::uint32_t i = 0; i < ErrorCounters::kRecoverySequences; ++i) port->counters_.recessiveSequence();
    tellState(*port, ErrorState::busOff);
    // Its frames start no earlier than it is back.
    port->suspendedUntil_ = port->recoversAt_;
  }
}

std::optional<TimePoint> CanBus::nextRecovery() const {
  std::optional<TimePoint> next;
  for (const Port* port : ports_) {
    if (port->counters_.state() == ErrorState::busOff && (!next || port->recoversAt_ < *next)) next = port->recoversAt_;
  }
  return next;
}

CanBus::Port* CanBus::find(std::string_view station) const {
  for (Port* port : ports_) {
    if (port->station_.answersTo(station)) return port;
  }
  return nullptr;
}

bool CanBus::unplug(std::string_view station, bool unplugged, const Lock& held) {
  Port* port = find(station);
  if (!port) return false;
  if (port->unplugged_ == unplugged) return true;
  if (!unplugged) {
    plugBack(*port);
    changed(held);
    return true;
  }
  port->unplugged_ = true;
  if (paced_ && current_ && current_->acknowledged) {
    Transmission& frame = *current_;
    const StuffedBits stuffed = stuffedBits(frame.frame);
    const auto bit = bitsTime(1, frame.transmitter->bitrate());
    const auto elapsed = static_cast<std::uint32_t>((Clock::now() - frame.start) / bit);
    const auto crcDelimiter = static_cast<std::uint32_t>(stuffed.wire.size());
    if (frame.transmitter == port && elapsed < crcDelimiter) {
      // Its bits stop: the receivers see recessive bits from here and meet a stuff error. It counts
      // nothing, being off the wire, and its frame waits to be sent.
      std::vector<bool> wire(stuffed.wire.begin(), stuffed.wire.begin() + elapsed);
      wire.insert(wire.end(), kErrorFlagBits + 1, true);
      frame.transmitter->station_.notSent(frame.tag);
      endInErrorFrame(frame, ProtocolError::stuff, firstStuffViolation(wire), false);
    } else if (frame.transmitter != port && elapsed <= crcDelimiter + 1) {
      std::erase(frame.receivers, port);
      const bool acknowledged =
          std::any_of(ports_.begin(), ports_.end(), [&](const Port* p) { return p->detects(*frame.transmitter); });
      if (!acknowledged && !frame.transmitter->loopback_) {
        // The one station that would acknowledge has gone before the ACK slot.
        frame.transmitter->station_.notSent(frame.tag);
        const bool active = frame.transmitter->counters_.state() == ErrorState::active;
        endInErrorFrame(frame, ProtocolError::ack, crcDelimiter + 1, active);
      }
    }
  }
  changed(held);
  return true;
}

void CanBus::plugBack(Port& port) {
  port.unplugged_ = false;
  // Its frames start no earlier than now.
  port.suspendedUntil_ = std::max(port.suspendedUntil_, Clock::now());
}

bool CanBus::corrupt(Corruption corruption, const Lock&) {
  if (!corruption.station.empty() && !find(corruption.station)) return false;
  corruptions_.push_back({std::move(corruption), 0});
  return true;
}

void CanBus::holdDominant(std::chrono::milliseconds duration, const Lock& held) {
  advance(held);
  const TimePoint now = Clock::now();
  Port* transmitter = nullptr;
  if (short_) {
    transmitter = short_->transmitter;
  } else if (current_ && !current_->acknowledged && !current_->errorFrame) {
    // The attempts of a run until now; the one on the wire is the short's.
    retryChange_ = now;
    endAttempts();
  } else if (current_) {
    transmitter = current_->transmitter;
    if (current_->acknowledged) transmitter->station_.notSent(current_->tag);
    busy_.add({current_->start, now - current_->start}, now);
    current_.reset();
  }
  short_ = Short{duration, now + duration, transmitter};
  changed(held);
}

void CanBus::endShort() {
  const Short ended = *short_;
  short_.reset();
  busy_.add({ended.end - ended.duration, ended.duration}, Clock::now());
  ++errorFrames_[static_cast<std::size_t>(ended.transmitter ? ProtocolError::bit : ProtocolError::stuff)];
  if (!ended.transmitter) tellErrorFrame({ProtocolError::stuff, false, {}}, ended.end);
  busFree_ = std::max(busFree_, ended.end);
  for (Port* port : ports_) {
    if (port->listening_ != Listening::on || !port->takesPart()) continue;
    const auto bit = bitsTime(1, port->bitrate());
    const auto dominant = static_cast<std::uint64_t>(ended.duration / bit);
    const bool transmits = port == ended.transmitter;
    const ErrorState before = port->counters_.state();
    // The transmitter meets a bit error at once; the others a stuff error at the sixth dominant bit. After
    // its flag a station tolerates 14 dominant bits (8 after a passive flag), then counts 8 for each 8 more.
    const std::uint64_t detected = transmits ? 0 : 6;
    const std::uint64_t tolerated = before == ErrorState::active ? 14 : 8;
    const std::uint64_t afterFlag = dominant > detected + kErrorFlagBits ? dominant - detected - kErrorFlagBits : 0;
    const std::uint64_t eights = afterFlag >= tolerated ? 1 + (afterFlag - tolerated) / 8 : 0;
    if (transmits) {
      port->counters_.transmitError();
      for (std::uint64_t i = 0; i < eights && port->counters_.state() != ErrorState::busOff; ++i)
        port->counters_.transmitError();
      afterOwnFrame(*port, ended.end);
    } else {
      port->counters_.receiveError(1);
      for (std::uint64_t i = 0; i < eights && port->counters_.rec() < 255; ++i) port->counters_.receiveError(8);
    }
    tellState(*port, before);
    if (transmits) tellErrorFrame({ProtocolError::bit, false, port->counters_}, ended.end);
    // Each station's delimiter and intermission follow once the bus is recessive again.
    port->suspendedUntil_ =
        std::max(port->suspendedUntil_, ended.end + bitsTime(kErrorDelimiterBits + kIntermissionBits, port->bitrate()));
  }
}

bool CanBus::drift(std::string_view station, std::int32_t ppm, const Lock& held) {
  Port* port = find(station);
  if (!port) return false;
  port->timing_.driftPpm = ppm;
  changed(held);
  return true;
}

void CanBus::clearFaults(const Lock& held) {
  if (short_) short_->end = std::min(short_->end, Clock::now());
  corruptions_.clear();
  for (Port* port : ports_) {
    if (port->unplugged_) plugBack(*port);
    port->timing_.driftPpm = 0;
  }
  changed(held);
}

std::optional<TimePoint> CanBus::nextEvent(TimePoint now) const {
  const auto next = nextFrameEvent(now);
  const auto recovery = nextRecovery();
  if (!recovery) return next;
  return next ? std::min(*next, *recovery) : recovery;
}

std::optional<TimePoint> CanBus::nextFrameEvent(TimePoint now) const {
  if (short_) return short_->end;
  if (current_) {
    if (current_->errorFrame) return current_->errorFrame->busFree;
    if (current_->acknowledged) {
      // The grace and the stand-by only spare the host a meeting at the lock; in virtual time they cost
      // nothing and would deliver late, by however late the transmitter comes.
      if (ce::clock::isVirtual()) return current_->end;
      return current_->end + (current_->endedByTransmitter ? kTransmitterEnds : kBusThreadGrace);
    }
    if (retryChange_) return now;
    std::optional<TimePoint> next;
    if (current_->activeFlags > 0) next = attemptStart(*current_, current_->activeFlags);
    // A monitor hears each error frame as it ends. Not in virtual time: there the wake-ups alone would run
    // the clock on as fast as the host goes; the run's error frames reach the monitor when it ends.
    if (paced_ && !ce::clock::isVirtual() && ackRunsMonitored()) {
      const TimePoint shown = attemptStart(*current_, current_->shownErrors) + (current_->slotEnd - current_->start);
      next = next ? std::min(*next, shown) : shown;
    }
    return next;
  }
  const auto earliest = firstQueued();
  if (!earliest) return std::nullopt;
  if (const auto held = heldUntil(now)) return held;
  return std::max(busFree_, *earliest);
}

void CanBus::run() {
  ce::clock::useFineTimers();
  Lock held(mutex_);
  while (!stopping_) {
    advance(held);
    const auto next = nextEvent(Clock::now());
    sleepingUntil_ = next.value_or(TimePoint::max());
    if (next) {
      wake_.wait_until(held, *next);
    } else {
      wake_.wait(held);
    }
    sleepingUntil_.reset();
  }
}

BusReport CanBus::report(const Lock&) const {
  const TimePoint now = Clock::now();
  BusReport report{{},
                   sent_,
                   errorFrames_,
                   {},
                   busLengthMetres_,
                   {},
                   cutShort_,
                   dropped_.load(std::memory_order_relaxed),
                   now,
                   now - busy_.since(),
                   busy_.figures(now, ongoing(now))};
  for (const Port* port : ports_) {
    report.stations.push_back(
        {port->station_.describe(), port->timing_, port->listening_, port->loopback_, port->counters_});
    if (port->unplugged_) report.faults.push_back("unplugged: " + port->station_.describe());
    if (port->timing_.driftPpm != 0)
      report.faults.push_back("drift " + std::to_string(port->timing_.driftPpm) + " ppm: " + port->station_.describe());
  }
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    if (ports_[i]->listening_ != Listening::on) continue;
    for (std::size_t j = i + 1; j < ports_.size(); ++j) {
      if (ports_[j]->listening_ != Listening::on) continue;
      const auto problems = pairProblems(ports_[i]->timing_, ports_[i]->station_.describe(), ports_[j]->timing_,
                                         ports_[j]->station_.describe(), busLengthMetres_);
      report.pairProblems.insert(report.pairProblems.end(), problems.begin(), problems.end());
    }
  }
  if (short_) report.faults.push_back("dominant --for " + std::to_string(short_->duration.count()));
  for (const CorruptionState& state : corruptions_) {
    const Corruption& c = state.corruption;
    report.faults.push_back("corrupt" + (c.station.empty() ? "" : " --station " + c.station) +
                            (c.every ? " --every " : " --next ") + std::to_string(c.count) +
                            (c.bit ? " --bit " + std::to_string(*c.bit) : "") + ": " + std::to_string(state.frames) +
                            (state.frames == 1 ? " frame" : " frames") + " seen");
  }
  if (current_ && !current_->acknowledged && !current_->errorFrame && paced_) {
    // The attempts of the run so far, which the bus works out only when it ends.
    const std::uint64_t errors = errorsBy(*current_, now);
    report.errorFrames[static_cast<std::size_t>(ProtocolError::ack)] += errors;
    const auto at = std::find(ports_.begin(), ports_.end(), current_->transmitter) - ports_.begin();
    countAckErrors(report.stations[at].counters, errors, current_->activeFlags);
  }
  return report;
}

std::vector<BusySpans> CanBus::ongoing(TimePoint now) const {
  if (short_) return {{short_->end - short_->duration, short_->duration}};
  if (!current_ || !paced_) return {};
  if (current_->errorFrame) return {{current_->start, current_->errorFrame->busFree - current_->start}};
  if (current_->acknowledged) return {{current_->start, current_->slotEnd - current_->start}};
  const TimePoint until = retryChange_ ? std::min(now, *retryChange_) : now;
  return attemptSpans(*current_, attemptsBefore(*current_, until));
}

std::string describeErrorFrames(const std::array<std::uint64_t, kProtocolErrors>& errorFrames) {
  static constexpr const char* kNames[kProtocolErrors] = {"bit", "stuff", "CRC", "form", "ACK"};
  std::uint64_t total = 0;
  std::string kinds;
  for (std::size_t kind = 0; kind < kProtocolErrors; ++kind) {
    if (errorFrames[kind] == 0) continue;
    total += errorFrames[kind];
    kinds += (kinds.empty() ? " (" : ", ") + std::to_string(errorFrames[kind]) + " " + kNames[kind];
  }
  return std::to_string(total) + (total == 1 ? " error frame" : " error frames") + (kinds.empty() ? "" : kinds + ")");
}

std::string describe(const BusReport& report) {
  std::ostringstream out;
  out << "CAN bus: " << report.sent << " frames sent, " << describeErrorFrames(report.errorFrames) << ", "
      << report.cutShort << " cut short, " << report.dropped << " dropped by a full receiver, "
      << report.stations.size() << (report.stations.size() == 1 ? " station" : " stations") << ", "
      << report.busLengthMetres << " m long\n";
  for (const BusReport::Attached& station : report.stations) {
    out << "  " << station.station;
    switch (station.listening) {
      case Listening::off:
        out << ": off the bus, " << station.timing.timing.bitrate() << " bit/s, "
            << describeTiming(station.timing.timing);
        break;
      case Listening::on:
        out << ": " << station.timing.timing.bitrate() << " bit/s, " << describeTiming(station.timing.timing);
        break;
      case Listening::monitor:
        out << ": listening to every bit rate";
        break;
    }
    if (station.loopback) out << ", loopback";
    out << ", " << name(station.counters.state()) << ", TEC " << station.counters.tec() << ", REC "
        << station.counters.rec() << "\n";
  }
  for (const std::string& fault : report.faults) out << "  fault " << fault << "\n";
  for (const std::string& problem : report.pairProblems) out << "  cannot work together: " << problem << "\n";
  // Within its first second, the bus's last second is its whole time.
  const auto percent = [](std::chrono::nanoseconds busy, std::chrono::nanoseconds time) {
    return time.count() > 0 ? 100.0 * static_cast<double>(busy.count()) / static_cast<double>(time.count()) : 0.0;
  };
  char load[96];
  std::snprintf(load, sizeof load, "CAN bus load: %.1f %% over the last second, %.1f %% since start\n",
                percent(report.busy.lastWindow, std::min<std::chrono::nanoseconds>(report.elapsed, BusyTime::kWindow)),
                percent(report.busy.total, report.elapsed));
  out << load;
  return out.str();
}

void CanBus::attach(Port& port) {
  Lock held(mutex_);
  ports_.push_back(&port);
  changed(held);
}

void CanBus::detach(Port& port) {
  Lock held(mutex_);
  std::erase(ports_, &port);
  if (current_) {
    std::erase(current_->missed, &port);
    if (current_->errorFrame) {
      std::erase(current_->errorFrame->detectors, &port);
      std::erase(current_->errorFrame->receivers, &port);
      if (current_->errorFrame->alsoTransmitting == &port) current_->errorFrame->alsoTransmitting = nullptr;
    }
    if (current_->transmitter == &port && !current_->acknowledged && !current_->errorFrame) {
      // Its run of failed attempts ends here: they took the wire, and their error frames count.
      if (!retryChange_) retryChange_ = Clock::now();
      endAttempts();
    } else if (current_->transmitter == &port) {
      // Its frame is cut short: the bus is free from now.
      busy_.add({current_->start, Clock::now() - current_->start}, Clock::now());
      busFree_ = std::max(busFree_, Clock::now());
      ++cutShort_;
      current_.reset();
      retryChange_.reset();
    } else {
      std::erase(current_->receivers, &port);
    }
  }
  changed(held);
}

CanBus::Port::Port(CanBus& bus, Station& station, const BitTiming& timing, Listening listening)
    : bus_(bus), station_(station), timing_{timing, 0, bus.loopDelay_}, listening_(listening) {
  bus_.attach(*this);
}

CanBus::Port::~Port() {
  bus_.detach(*this);
}

void CanBus::Port::setTiming(const BitTiming& timing, const Lock& held) {
  timing_.timing = timing;
  bus_.changed(held);
}

void CanBus::Port::setListening(Listening listening, const Lock& held) {
  listening_ = listening;
  bus_.changed(held);
}

void CanBus::Port::setLoopback(bool loopback, const Lock& held) {
  loopback_ = loopback;
  bus_.changed(held);
}

}  // namespace can
