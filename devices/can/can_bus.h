// The CAN bus: one frame on the wire at a time, each for its exact bit time, in real time.
//
// Stations attach through a Port. When the bus frees, every station offers its best pending frame and the
// lowest arbitration field wins. A frame is sent when another station acknowledges it in time. Each
// port carries its station's bit timing, oscillator and transceiver (bit_timing.h): a receiver that
// loses step with the frame flags an error, a late round trip loses the acknowledgement or the
// arbitration. A frame that nobody acknowledges ends in an ACK error, which its transmitter signals with
// an error frame (flag, delimiter, intermission) that takes its bits on the wire, and retries; each port keeps the
// station's error counters and state (fault confinement, error_counters.h), and an error-passive station
// waits the suspend-transmission time after its own frames, so that others' waiting frames go first. The
// failed attempts of a frame that nobody hears follow from the bit counts alone: the bus works them out
// when something changes, not one by one. The bus keeps an absolute schedule: start and end times follow
// from bit counts, never from when a thread woke up, and whichever thread holds the lock may run the bus
// up to the present (advance), so a writer waiting for its own frame learns of its end without waiting for
// another thread. A receiver that cannot keep up holds the bus (Station::holdsUntil): no frame starts until
// it lets go, so a late host delays frames instead of losing them. The bus knows nothing of controllers.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bit_timing.h"
#include "board_clock.h"
#include "busy_time.h"
#include "can_frame.h"
#include "error_counters.h"
#include "error_frame.h"

namespace can {

using Clock = ce::clock::Clock;
using TimePoint = Clock::time_point;

// A frame offered for arbitration, with the station's own name for it.
struct Offer {
  CanFrame frame;
  std::uint64_t tag = 0;
};

// What the bus asks of a station and tells it. Called with the bus lock held; must neither block nor call
// back into the bus.
class Station {
 public:
  // The frame the station starts with if arbitration begins at `at`: its best frame queued by then, which
  // exists whenever firstQueued() is no later than `at`.
  virtual std::optional<Offer> offer(TimePoint at) = 0;
  // When its earliest pending frame was queued; nullopt when nothing is pending.
  virtual std::optional<TimePoint> firstQueued() = 0;
  // The frame `tag` is on the wire and acknowledged: it will be sent at `end`. True when a thread of the
  // station's will run the bus at `end` itself (CanBus::advance), so that the bus thread need not hurry.
  virtual bool sending(std::uint64_t tag, TimePoint end) = 0;
  // The frame `tag` has been sent.
  virtual void sent(std::uint64_t tag, TimePoint end) = 0;
  // The frame `tag`, announced by sending(), ends in an error frame after all; it waits to be sent again.
  virtual void notSent(std::uint64_t) {}
  // An error frame on the wire, at its end, if the station hears them (hearsErrorFrames; which ones:
  // Port::hearsErrorFrames).
  virtual void errorFrame(const ErrorFrameReport&, TimePoint /*end*/) {}
  virtual bool hearsErrorFrames() const { return false; }
  // Its error state changed (error_counters.h), with the counters that made it change.
  virtual void errorStateChanged(ErrorState, std::uint32_t /*tec*/, std::uint32_t /*rec*/) {}
  // After bus-off, how long it waits before it restarts (its recovery's 128 x 11 recessive bits follow).
  virtual std::chrono::nanoseconds restartDelay() const { return std::chrono::nanoseconds(0); }
  // A frame heard, at its end.
  virtual void receive(const CanFrame& frame, TimePoint end) = 0;
  // While its receiver is full, until when the station delays the next frame (as with overload frames);
  // nullopt when it takes frames.
  virtual std::optional<TimePoint> holdsUntil() { return std::nullopt; }
  // What a status display shows of the station itself: its name and what its registers hold.
  virtual std::string describe() const = 0;
  // Whether `boardsim fault` means it by `name` ("talven", "peer", "pid:N").
  virtual bool answersTo(std::string_view name) const = 0;

 protected:
  ~Station() = default;
};

// How a station takes part. off: unplugged; it neither sends, acknowledges nor receives, and its frames
// wait. on: sends, and acknowledges and receives the frames it hears. monitor: receives every frame sent on
// the bus, acknowledges none.
enum class Listening { off, on, monitor };

inline constexpr std::size_t kProtocolErrors = 5;

// Bits of an error frame and of what follows it.
inline constexpr std::uint32_t kErrorFlagBits = 6;
inline constexpr std::uint32_t kErrorDelimiterBits = 8;
// An error-passive transmitter waits this long after the intermission before it starts again.
inline constexpr std::uint32_t kSuspendTransmissionBits = 8;

// What the bus can tell about itself, for a status display: its stations and its frame counts.
struct BusReport {
  struct Attached {
    std::string station;  // as the station describes itself
    StationTiming timing;
    Listening listening;
    bool loopback;
    ErrorCounters counters;
  };
  std::vector<Attached> stations;                            // in attach order
  std::uint64_t sent = 0;                                    // frames that reached their end on the wire
  std::array<std::uint64_t, kProtocolErrors> errorFrames{};  // error frames on the wire, by what set them off
  std::vector<std::string> faults;                           // the faults set, as `boardsim fault list` says
  double busLengthMetres = kDefaultBusLengthMetres;
  std::vector<std::string> pairProblems;  // pairs of stations that cannot work together
  std::uint64_t cutShort = 0;             // frames cut short on the wire: their transmitter left
  std::uint64_t dropped = 0;              // frames heard that a receiver had no room for
  // The bus's own time: now, since it began, and how long the wire was busy meanwhile and in the last second
  // (busy_time.h).
  TimePoint at{};
  std::chrono::nanoseconds elapsed{0};
  BusyTime::Figures busy{};
};

// A fault that `boardsim fault corrupt` sets: bit `bit` (from SOF, stuff bits not counted) of the next
// `count` frames that `station` transmits, or of every `count`-th, is flipped on the wire.
struct Corruption {
  std::string station;  // empty: any station
  bool every = false;
  std::uint32_t count = 1;
  std::optional<std::uint32_t> bit;  // nullopt: the first bit after the control field
};

// The report as `boardsim status` shows it: a line for the bus, one for each station, which ends with
// the station's error state and counters, the faults set, and the bus load.
std::string describe(const BusReport& report);
// "0 error frames", "21 error frames (1 bit, 20 ACK)".
std::string describeErrorFrames(const std::array<std::uint64_t, kProtocolErrors>& errorFrames);

class CanBus {
 public:
  using Lock = std::unique_lock<std::mutex>;
  class Port;

  // Every port's transceiver starts with `loopDelay`.
  explicit CanBus(double busLengthMetres = kDefaultBusLengthMetres,
                  std::chrono::nanoseconds loopDelay = kDefaultLoopDelay);
  ~CanBus();
  CanBus(const CanBus&) = delete;
  CanBus& operator=(const CanBus&) = delete;

  // The lock under which stations and ports are used.
  Lock lock() { return Lock(mutex_); }

  // Unpaced, frames take no bus time: for measuring the software alone.
  void setPaced(bool paced, const Lock& held);

  // Runs the bus up to now: ends the frames whose time has come, delivers them, arbitrates the next.
  void advance(const Lock& held);

  BusReport report(const Lock& held) const;

  // Faults on demand. A station is named as Station::answersTo takes it; false when none answers.
  // Unplugged, a station leaves the wire (neither sends, acknowledges nor hears) until plugged again.
  bool unplug(std::string_view station, bool unplugged, const Lock& held);
  // False when a station is named and none answers.
  bool corrupt(Corruption corruption, const Lock& held);
  // The bus is held dominant (a shorted line) for `duration`: the frame on the wire fails, every station
  // flags and counts its errors as the dominant bits go on; nothing starts before it ends.
  void holdDominant(std::chrono::milliseconds duration, const Lock& held);
  // The station's oscillator runs `ppm` parts per million fast (negative: slow); false when none answers.
  bool drift(std::string_view station, std::int32_t ppm, const Lock& held);
  void clearFaults(const Lock& held);
  // A station dropped a frame it heard, for want of room. Needs no lock.
  void countDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Transmission {
    Port* transmitter;
    std::uint64_t tag;
    CanFrame frame;
    TimePoint start;
    TimePoint end;      // end of EOF: the frame is sent and received
    TimePoint slotEnd;  // after the intermission: the bus is free (unacknowledged: after the first attempt)
    bool acknowledged;
    std::vector<Port*> receivers;
    std::vector<Port*> missed;         // error-passive receivers that lost step: their flag hides it
    bool failsByTiming = false;        // its error frame follows from the stations' timings alone
    bool endedByTransmitter = false;   // its transmitter runs the bus at its end
    std::uint64_t changesAtStart = 0;  // changes_ when it was arbitrated
    // Unacknowledged: attempts follow each other from `start`, the first activeFlags with an active error
    // flag (the last of them already error passive after it, and so suspended), every later one suspended.
    std::uint32_t activeFlags = 0;
    std::chrono::nanoseconds suspension{0};
    std::chrono::nanoseconds toAckSlot{0};  // from SOF to the end of the ACK slot
    std::uint64_t shownErrors = 0;          // error frames of the run that monitors heard
    // Set when the attempt ends in an error that is not the missing ACK of a frame nobody hears.
    struct ErrorFrame {
      ProtocolError kind;                // what its first detector saw
      bool inData;                       // found in the data field
      TimePoint busFree;                 // after its delimiter and intermission
      bool transmitterCounts;            // the transmitter flagged an error of its own
      std::vector<Port*> detectors;      // receivers that count a receive error
      Port* alsoTransmitting = nullptr;  // a station that lost arbitration too late to notice: it flags too
      // An error-passive transmitter's late ACK: its passive flag goes unseen, so these take the frame.
      std::vector<Port*> receivers;
    };
    std::optional<ErrorFrame> errorFrame;
  };

  struct Short {
    std::chrono::milliseconds duration;
    TimePoint end;
    Port* transmitter;  // of the frame it cut, if any
  };
  void endShort();

  struct CorruptionState {
    Corruption corruption;
    std::uint64_t frames = 0;  // frames of its station seen
  };

  // The bit of this attempt that a corruption flips, if one applies; counts the frame.
  std::optional<std::uint32_t> corruptionOf(const Port& transmitter, const CanFrame& frame);
  // The attempt ends in an error frame.
  // `detectedAt` is the bit after which the flags begin.
  void endInErrorFrame(Transmission& attempt, ProtocolError kind, std::uint32_t detectedAt, bool transmitterCounts,
                       bool inData = false);
  void finishErrorFrame();
  // After the transmitter's own frame, sent or not: an error-passive one waits the suspend-transmission
  // time, a bus-off one counts its recovery from `busFree`.
  void afterOwnFrame(Port& transmitter, TimePoint busFree);
  // Tells the station when its error state is no longer `before`.
  static void tellState(Port& port, ErrorState before);
  // To the stations that hear it (Port::hearsErrorFrames).
  void tellErrorFrame(const ErrorFrameReport& report, TimePoint end, bool ofAnAckRun = false) const;
  // An ACK error run's error frames to the monitors, those that ended by `until`.
  void showAckErrors(std::uint64_t upTo, TimePoint until);
  // A monitor hears the current ACK error run's error frames.
  bool ackRunsMonitored() const;
  // Brings bus-off stations whose recovery time has come back, error active.
  void recover(TimePoint now);
  std::optional<TimePoint> nextRecovery() const;
  Port* find(std::string_view station) const;
  void plugBack(Port& port);

  // The failed attempts of an unacknowledged frame: when the k-th starts, how many start before `t`, and
  // how many detected their ACK error by `t`.
  static TimePoint attemptStart(const Transmission& run, std::uint64_t k);
  static std::uint64_t attemptsBefore(const Transmission& run, TimePoint t);
  static std::uint64_t errorsBy(const Transmission& run, TimePoint t);
  // The wire's busy time of the first `attempts` attempts of a run.
  static std::vector<BusySpans> attemptSpans(const Transmission& run, std::uint64_t attempts);
  // What is on the wire now, for the busy time.
  std::vector<BusySpans> ongoing(TimePoint now) const;
  // Ends the run of failed attempts at the change that ends it (retryChange_): counts the error frames
  // of the attempts begun by then and the transmitter's errors, and frees the bus where the last ends.
  void endAttempts();

  void changed(const Lock& held);
  void attach(Port& port);
  void detach(Port& port);
  // When the earliest pending frame of the stations on the bus (but `besides`) was queued.
  std::optional<TimePoint> firstQueued(const Port* besides = nullptr) const;
  std::optional<TimePoint> heldUntil(TimePoint now) const;
  bool arbitrate(TimePoint start);
  // What the stations' timings make of the frame just arbitrated: who acknowledges and receives it, or
  // the error frame it ends in.
  void applyTiming(Transmission& frame);
  void finish();
  std::optional<TimePoint> nextEvent(TimePoint now) const;
  std::optional<TimePoint> nextFrameEvent(TimePoint now) const;
  void run();

  const double busLengthMetres_;
  const std::chrono::nanoseconds loopDelay_;
  std::mutex mutex_;
  ce::clock::Condition wake_;
  std::vector<Port*> ports_;  // in attach order, which breaks ties between equal frames
  // Of the arbitration in hand, kept between frames so that the path of a sound frame allocates nothing
  // more: the stations that offered a frame, and the receivers that read it as sent.
  std::vector<std::pair<Port*, CanFrame>> contenders_;
  std::vector<Port*> reading_;
  bool paced_ = true;
  TimePoint busFree_{};
  std::optional<Transmission> current_;
  std::optional<TimePoint> retryChange_;    // first change seen while the current frame retries
  std::uint64_t changes_ = 0;               // stations' pending frames or settings changed
  std::optional<TimePoint> sleepingUntil_;  // the bus thread's wake-up; nullopt while it runs
  bool held_ = false;                       // a receiver holds the bus: it is busy until the hold ends
  bool stopping_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t cutShort_ = 0;
  std::array<std::uint64_t, kProtocolErrors> errorFrames_{};
  std::vector<CorruptionState> corruptions_;
  std::optional<Short> short_;
  std::atomic<std::uint64_t> dropped_{0};
  BusyTime busy_{Clock::now()};
  std::thread thread_;
};

// A station's attachment to the bus. Attaches on construction and detaches on destruction (both take the
// lock); the rest is called with the lock held. Declare it after everything the station's callbacks use.
class CanBus::Port {
 public:
  Port(CanBus& bus, Station& station, const BitTiming& timing, Listening listening);
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  CanBus& bus() const { return bus_; }
  void setTiming(const BitTiming& timing, const Lock& held);
  void setListening(Listening listening, const Lock& held);
  // Loopback: the station receives its own frames, which need no acknowledgement.
  void setLoopback(bool loopback, const Lock& held);
  // The station's pending frames changed (queued or withdrawn).
  void changed(const Lock& held) { bus_.changed(held); }

 private:
  friend class CanBus;
  std::uint32_t bitrate() const { return timing_.timing.bitrate(); }
  // On the wire and not bus-off: it sends, and acknowledges or receives as it listens.
  bool takesPart() const {
    return listening_ != Listening::off && !unplugged_ && counters_.state() != ErrorState::busOff;
  }
  // Is told of an error frame (Station::hearsErrorFrames): a monitor of every one, a station of those while
  // it is on the wire, but not of a run of ACK errors (a transmitter's retries that nobody acknowledges,
  // which in real time cost the bus a wake-up each and in virtual time come in one piece at the run's end).
  bool hearsErrorFrames(bool ofAnAckRun) const;
  // Sees the frames of `transmitter` (at whatever bit rate) and answers errors in them with its own flags.
  bool detects(const Port& transmitter) const {
    return this != &transmitter && listening_ == Listening::on && takesPart();
  }

  CanBus& bus_;
  Station& station_;
  StationTiming timing_;
  Listening listening_;
  bool loopback_ = false;
  ErrorCounters counters_;
  TimePoint suspendedUntil_{};  // an error-passive transmitter starts no frame before
  bool unplugged_ = false;      // by `boardsim fault unplug`
  TimePoint recoversAt_{};      // bus-off: when 128 sequences of 11 recessive bits have passed
};

}  // namespace can
