/*
 * Tests the driver by calling its entry points and control codes directly, with other stations on
 * the same bus. A DeviceFile turns each call into a control request, while a Peer acknowledges
 * frames and records what it hears. Timing, loopback and the transmit mailboxes belong to the
 * controller and are shared by its files; filters and received frames belong to one file. To keep
 * frames queued, a test starts its peer at 250 kbit/s, where it acknowledges nothing, and later
 * switches it to the power-up rate. Tests of reception wait until a second station has heard the
 * traffic before they look at what a file received.
 */
#include <atomic>
#include <future>
#include <thread>

#include "blocked_thread.h"
#include "talven_fixture.h"

namespace can::testing {
namespace {

using namespace std::chrono_literals;

// A bit has 1 + 2 + 6 + 3 = 12 quanta, the 1 being the fixed synchronization quantum, so 24 MHz
// over prescaler 4 gives 24000000 / (4 * 12) = 500000 bit/s. The caller passes in the reserved
// word it has read, which keeps that word out of the comparison.
CAN_TIMING powerUpTiming(WORD reserved) {
  return {24000000, 4, 2, 6, 3, 1, reserved};
}

// Compares all bytes of the record, the reserved word included.
bool sameTiming(const CAN_TIMING& a, const CAN_TIMING& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(TalvenTest, StartsFromThePowerUpTimingOnEveryActivation) {
  {
    DeviceFile file(device_);
    const CAN_TIMING timing = file.timing();
    EXPECT_TRUE(sameTiming(timing, powerUpTiming(timing.reserved)));
    DWORD bitrate = 0;
    ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_GET_BITRATE, nullptr, 0, &bitrate, sizeof bitrate));
    EXPECT_EQ(bitrate, 500000u);
    // This rate and the loopback below differ from the power-up state, so the second activation
    // has something to undo.
    EXPECT_EQ(file.setBitrate(125000), 125000u);
    EXPECT_TRUE(file.ioControl(TALVEN_IOCTL_ENABLE_LOOPBACK));
  }
  EXPECT_EQ(TLV_Init(u"Drivers\\Active\\02", &bus_), 0u) << "one controller, one activation";
  // The controller must be released first: while it is active, TLV_Init returns 0.
  ASSERT_TRUE(TLV_Deinit(device_));
  device_ = TLV_Init(u"Drivers\\Active\\03", &bus_);
  ASSERT_NE(device_, 0u);
  DeviceFile file(device_);
  const CAN_TIMING timing = file.timing();
  EXPECT_TRUE(sameTiming(timing, powerUpTiming(timing.reserved)));
  // Loopback is off again: with nobody to acknowledge, the frame is not sent.
  EXPECT_EQ(file.write(dataFrame(0x10, {}), 20), CAN_ERR_TIMEOUT);
}

// The rate is 2000000 / prescaler, rounded down. For 300000 the choice is between 6 (333333) and 7
// (285714), and 7 is nearer. Requests above 2 Mbit/s end at prescaler 1; those too low, 0
// included, end at 256, which gives 7812.
TEST_F(TalvenTest, SetBitrateMovesOnlyThePrescalerToTheNearestRate) {
  struct Case {
    DWORD requested;
    DWORD reached;
  };
  // 24 MHz and 12 quanta: 2 Mbit/s over the prescaler 1 to 256.
  const Case cases[] = {{1000000, 1000000}, {125000, 125000},   {10000, 10000}, {300000, 285714},
                        {2000000, 2000000}, {5000000, 2000000}, {7000, 7812},   {0, 7812}};
  DeviceFile setter(device_);
  const CAN_TIMING before = setter.timing();
  for (const auto& c : cases) {
    EXPECT_EQ(setter.setBitrate(c.requested), c.reached) << c.requested;
    // Read back through a second file, because the rate belongs to the controller and not to the
    // file that set it.
    DeviceFile other(device_);
    DWORD bitrate = 0;
    ASSERT_TRUE(other.ioControl(TALVEN_IOCTL_GET_BITRATE, nullptr, 0, &bitrate, sizeof bitrate));
    EXPECT_EQ(bitrate, c.reached) << c.requested;
    CAN_TIMING now = other.timing();
    EXPECT_EQ(24000000u / (now.prescaler * 12u), c.reached);
    // With the old prescaler put back, the comparison covers all the other fields.
    now.prescaler = before.prescaler;
    EXPECT_TRUE(sameTiming(now, before)) << "only the prescaler changes";
  }
}

// The new timing has 1 + 2 + 7 + 6 = 16 quanta and still runs at 24000000 / (3 * 16) = 500000
// bit/s, so it differs from the power-up timing in its segments and not in its rate. Of the two
// rates near 1000000, 750000 is 250000 away and 1500000 is 500000 away.
TEST_F(TalvenTest, SetBitrateKeepsTheSegmentsOfTheTimingInForce) {
  DeviceFile file(device_);
  // Starting from the timing in force keeps the base clock, jump width and reserved word valid.
  CAN_TIMING timing = file.timing();
  timing.prescaler = 3;
  timing.propagation = 2;
  timing.phaseSeg1 = 7;
  timing.phaseSeg2 = 6;
  ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_SET_TIMING, &timing, sizeof timing));
  // 16 quanta: 1.5 Mbit/s with prescaler 1, 750 kbit/s with 2.
  EXPECT_EQ(file.setBitrate(1000000), 750000u);
}

TEST_F(TalvenTest, SetTimingAppliesRunnableTimingsAndRefusesTheRest) {
  struct Case {
    const char* what;
    WORD prescaler;
    BYTE propagation, phaseSeg1, phaseSeg2, rjw;
    bool accepted;
  };
  // The rows sit on both sides of each limit: prescaler 1 to 256, time segment 1 (propagation plus
  // phase segment 1) 1 to 16, phase segment 2 1 to 8, jump width 1 to 4 and no more than phase
  // segment 2. So 8 + 8 = 16 is accepted and 9 + 8 = 17 refused. The first row samples after 1 + 2
  // + 7 = 10 of 16 quanta, which is 62.5 %.
  const Case cases[] = {
      {"16 quanta, sampled at 62 %", 3, 2, 7, 6, 1, true},
      {"largest segments", 256, 8, 8, 8, 4, true},
      {"smallest bit", 1, 0, 1, 1, 1, true},
      {"prescaler 0", 0, 2, 6, 3, 1, false},
      {"prescaler 257", 257, 2, 6, 3, 1, false},
      {"prescaler 300", 300, 2, 6, 3, 1, false},
      {"no time segment 1", 4, 0, 0, 3, 1, false},
      {"time segment 1 of 17", 4, 9, 8, 3, 1, false},
      {"no phase segment 2", 4, 2, 6, 0, 0, false},
      {"phase segment 2 of 9", 4, 2, 6, 9, 1, false},
      {"no jump width", 4, 2, 6, 3, 0, false},
      {"jump width above phase segment 2", 4, 2, 6, 2, 3, false},
      {"jump width above 4", 4, 2, 6, 8, 5, false},
  };
  for (const auto& c : cases) {
    DeviceFile file(device_);
    // The timing carries over from case to case: a refused row must leave in force what the last
    // accepted row set.
    const CAN_TIMING before = file.timing();
    CAN_TIMING requested = before;
    requested.prescaler = c.prescaler;
    requested.propagation = c.propagation;
    requested.phaseSeg1 = c.phaseSeg1;
    requested.phaseSeg2 = c.phaseSeg2;
    requested.rjw = c.rjw;
    SetLastError(0);
    EXPECT_EQ(file.ioControl(TALVEN_IOCTL_SET_TIMING, &requested, sizeof requested), c.accepted) << c.what;
    const CAN_TIMING after = file.timing();
    if (c.accepted) {
      EXPECT_TRUE(sameTiming(after, requested)) << c.what;
      EXPECT_EQ(after.reserved, before.reserved) << c.what;
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
      EXPECT_TRUE(sameTiming(after, before)) << c.what;
    }
  }
}

// The base clock in the record is not a setting: it has to match the controller's 24 MHz, or the
// whole timing is refused.
TEST_F(TalvenTest, TimingOfAnotherClockIsRefused) {
  DeviceFile file(device_);
  CAN_TIMING timing = file.timing();
  timing.baseClock = 66000000;
  EXPECT_FALSE(file.ioControl(TALVEN_IOCTL_SET_TIMING, &timing, sizeof timing));
  EXPECT_EQ(file.timing().baseClock, 24000000u);
}

TEST_F(TalvenTest, RequestsWithWrongBufferSizesFail) {
  DeviceFile file(device_);
  CAN_TRANSFER transfer{};
  CAN_TIMING timing{};
  CAN_FILTER filter{};
  // A rate that would be accepted, so the set bitrate rows can fail for their buffers alone.
  DWORD word = 500000, other = 0;
  struct Case {
    const char* what;
    DWORD code;
    void* in;
    DWORD inSize;
    void* out;
    DWORD outSize;
  };
  // Each row has one buffer that is too short or absent; input and output are checked separately,
  // so a good input does not make up for a missing output.
  const Case cases[] = {
      {"write from a record 4 bytes short", TALVEN_IOCTL_WRITE, &transfer, sizeof transfer - 4, nullptr, 0},
      {"read without a record", TALVEN_IOCTL_READ, nullptr, 0, nullptr, 0},
      {"get timing into 8 bytes", TALVEN_IOCTL_GET_TIMING, nullptr, 0, &timing, 8},
      {"set timing from 11 bytes", TALVEN_IOCTL_SET_TIMING, &timing, 11, nullptr, 0},
      {"get bitrate into 2 bytes", TALVEN_IOCTL_GET_BITRATE, nullptr, 0, &word, 2},
      {"set bitrate without output", TALVEN_IOCTL_SET_BITRATE, &word, 4, nullptr, 0},
      {"set bitrate from 2 bytes", TALVEN_IOCTL_SET_BITRATE, &word, 2, &other, 4},
      {"add filter without output", TALVEN_IOCTL_ADD_FILTER, &filter, sizeof filter, nullptr, 0},
      {"add filter from 28 bytes", TALVEN_IOCTL_ADD_FILTER, &filter, 28, &other, 4},
      {"remove filter from 2 bytes", TALVEN_IOCTL_REMOVE_FILTER, &word, 2, nullptr, 0},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(file.ioControl(c.code, c.in, c.inSize, c.out, c.outSize)) << c.what;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
  }
  EXPECT_EQ(file.timing().prescaler, 4) << "nothing was applied";
}

TEST_F(TalvenTest, WrittenFrameReachesThePeerBeforeTheWriteReturns) {
  // The frame on the wire can differ from the one written: identifiers are cut to their width, so
  // 0x805 & 0x7FF leaves 0x005, and 0xFFFFFFFF leaves 0x1FFFFFFF in 29 bits.
  struct Case {
    const char* what;
    CanFrame written;
    CanFrame onTheWire;
  };
  const Case cases[] = {
      {"standard data", dataFrame(0x2AA, {0xAA}), dataFrame(0x2AA, {0xAA})},
      {"extended, 8 bytes", dataFrame(0x33, {1, 2, 3, 4, 5, 6, 7, 8}, true),
       dataFrame(0x33, {1, 2, 3, 4, 5, 6, 7, 8}, true)},
      {"no data", dataFrame(0x7FF, {}), dataFrame(0x7FF, {})},
      {"remote announcing 5 bytes, no buffer", remoteFrame(0x123, 5), remoteFrame(0x123, 5)},
      {"identifier beyond 11 bits, reduced", dataFrame(0x805, {1}), dataFrame(0x005, {1})},
      {"identifier beyond 29 bits, reduced", dataFrame(0xFFFFFFFF, {}, true), dataFrame(0x1FFFFFFF, {}, true)},
  };
  Peer peer(bus_);
  DeviceFile file(device_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(file.write(cases[i].written), 0) << cases[i].what;
    // Read without waiting: a write that returns 0 promises that the peer already has the frame.
    // The peer keeps what it heard, so after case i there are i + 1 frames.
    const auto heard = peer.heard.frames();
    ASSERT_EQ(heard.size(), i + 1) << cases[i].what;
    EXPECT_EQ(heard.back().frame, cases[i].onTheWire) << cases[i].what;
  }
}

TEST_F(TalvenTest, FrameThatCannotExistFailsTheRequestAndStaysOffTheWire) {
  Peer peer(bus_);
  DeviceFile file(device_);
  // Larger than a frame's 8 bytes, so the false lengths 9 and 15 still lie within real memory.
  std::array<BYTE, 16> data{};
  CAN_TRANSFER tooLong = DeviceFile::writeRecord(dataFrame(0x10, {}), data.data(), 1000, 1);
  tooLong.length = 9;
  CAN_TRANSFER badIdLength = DeviceFile::writeRecord(dataFrame(0x11, {1}), data.data(), 1000, 1);
  // Neither 11 nor 29, the two widths a CAN identifier can have.
  badIdLength.idLength = 12;
  CAN_TRANSFER remoteTooLong = DeviceFile::writeRecord(remoteFrame(0x12, 0), data.data(), 1000, 1);
  remoteTooLong.length = 15;
  for (CAN_TRANSFER* transfer : {&tooLong, &badIdLength, &remoteTooLong}) {
    EXPECT_FALSE(file.ioControl(TALVEN_IOCTL_WRITE, transfer, sizeof *transfer));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // Lower identifiers leave first, so if one of the refused frames 0x10 to 0x12 had been queued,
  // the peer would have heard it before this one.
  EXPECT_EQ(file.write(dataFrame(0x13, {})), 0);
  EXPECT_EQ(framesOf(peer.heard.frames()), std::vector{dataFrame(0x13, {})});
}

// Nobody acknowledges at 500 kbit/s until the peer switches to it.
TEST_F(TalvenTest, ThreeMailboxesQueueWithoutWaitingThenOverflow) {
  Peer peer(bus_, 250000);
  DeviceFile file(device_);
  // With timeout 0 the write does not wait: the frame takes a mailbox and the result says that it
  // is still to be sent.
  EXPECT_EQ(file.write(dataFrame(0x300, {3}), 0), CAN_ERR_PENDING);
  EXPECT_EQ(file.write(dataFrame(0x100, {1}), 0), CAN_ERR_PENDING);
  EXPECT_EQ(file.write(dataFrame(0x200, {2}), 0), CAN_ERR_PENDING);
  // All three mailboxes are taken, so this frame is not queued. Had it been, 0x050 would lead the
  // list heard below.
  EXPECT_EQ(file.write(dataFrame(0x050, {0}), 0), CAN_ERR_TX_OVERFLOW);
  EXPECT_EQ(file.write(dataFrame(0x050, {0}), 1000), CAN_ERR_TX_OVERFLOW) << "overflow never waits";
  peer.station.setBitrate(kPowerUpBitrate);
  // The frames leave by identifier, not in the order written: 0x300 was queued first and goes
  // last.
  EXPECT_EQ(framesOf(peer.heard.waitFor(3)),
            (std::vector{dataFrame(0x100, {1}), dataFrame(0x200, {2}), dataFrame(0x300, {3})}));
  // The three mailboxes are free again, so the frame that overflowed before now goes out.
  EXPECT_EQ(file.write(dataFrame(0x050, {0}), 1000), 0);
}

// The frames a test left queued go first, at the bit rate they were queued for: a new one waits for them.
TEST_F(TalvenTest, ANewBitrateWaitsForTheQueuedFrames) {
  Peer peer(bus_, 250000);
  DeviceFile file(device_);
  EXPECT_EQ(file.write(dataFrame(0x200, {2}), 0), CAN_ERR_PENDING);
  EXPECT_EQ(file.write(dataFrame(0x100, {1}), 0), CAN_ERR_PENDING);
  // Runs in a thread of its own, because the call returns only after the queued frames have left,
  // and this thread has to bring the peer to their rate.
  auto retimed = std::async(std::launch::async, [&] { return file.setBitrate(1000000); });
  EXPECT_EQ(retimed.wait_for(100ms), std::future_status::timeout);
  peer.station.setBitrate(kPowerUpBitrate);
  // The peer listens at 500 kbit/s here, so hearing both frames shows that the controller had not
  // yet changed its rate.
  EXPECT_EQ(framesOf(peer.heard.waitFor(2)), (std::vector{dataFrame(0x100, {1}), dataFrame(0x200, {2})}));
  EXPECT_EQ(retimed.get(), 1000000u);
}

TEST_F(TalvenTest, TimedOutFrameIsWithdrawnOrLeftQueuedAsItsAbortFlagSays) {
  Peer peer(bus_, 250000);
  DeviceFile file(device_);
  const TimePoint start = Clock::now();
  // With the abort flag 1 the frame is withdrawn at the timeout; with 0, as for the next frame, it
  // stays in its mailbox although the result is the same.
  EXPECT_EQ(file.write(dataFrame(1, {}), 50, 1), CAN_ERR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(file.write(dataFrame(2, {}), 50, 0), CAN_ERR_TIMEOUT);
  peer.station.setBitrate(kPowerUpBitrate);
  // Identifier 2 goes ahead of 3, so once this write returns both have been sent and the peer's
  // list can be read without waiting. Frame 1 would be in it too, had it not been withdrawn.
  EXPECT_EQ(file.write(dataFrame(3, {}), 1000), 0);
  EXPECT_EQ(framesOf(peer.heard.frames()), (std::vector{dataFrame(2, {}), dataFrame(3, {})}));
}

// The mailboxes belong to the controller: closing the file does not withdraw what it queued.
TEST_F(TalvenTest, QueuedFramesOutliveTheirFile) {
  Peer peer(bus_, 250000);
  {
    DeviceFile file(device_);
    EXPECT_EQ(file.write(dataFrame(0x44, {4}), 0), CAN_ERR_PENDING);
  }
  peer.station.setBitrate(kPowerUpBitrate);
  EXPECT_EQ(framesOf(peer.heard.waitFor(1)), std::vector{dataFrame(0x44, {4})});
}

TEST_F(TalvenTest, QueuedFramesLeaveByIdentifierOrByLocalPriority) {
  struct Queued {
    std::uint32_t id;
    BYTE localPriority;
  };
  struct Case {
    const char* what;
    bool localPriority;
    std::vector<Queued> queued;
    std::vector<std::uint32_t> order;  // by identifier; data byte 0 is the order of queueing
  };
  // The first row also sets local priorities, which must have no effect while that mode is off. In
  // the second, 0x5 << 18 is an extended identifier whose upper 11 bits are 0x5: it loses to the
  // standard frame 0x5 in arbitration but wins against 0x6. In the last row 0x300 and 0x100 are
  // equal, and 0x300 was queued first.
  const Case cases[] = {
      {"lowest identifier first", false, {{0x300, 0}, {0x100, 9}, {0x200, 5}}, {0x100, 0x200, 0x300}},
      {"extended after standard of the same base",
       false,
       {{0x5u << 18, 0}, {0x6, 0}, {0x5, 0}},
       {0x5, 0x5u << 18, 0x6}},
      {"lowest local priority first", true, {{0x100, 5}, {0x200, 1}, {0x300, 3}}, {0x200, 0x300, 0x100}},
      {"equal local priorities in queueing order", true, {{0x300, 2}, {0x100, 2}, {0x200, 1}}, {0x200, 0x300, 0x100}},
  };
  for (const auto& c : cases) {
    // Each case runs on a new activation, so that the local priority mode has to be enabled by the
    // case that needs it.
    TLV_Deinit(device_);
    device_ = TLV_Init(u"Drivers\\Active\\04", &bus_);
    Peer peer(bus_, 250000);
    DeviceFile file(device_);
    if (c.localPriority) {
      ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_ENABLE_LOCAL_PRIO));
    }
    for (std::size_t i = 0; i < c.queued.size(); ++i) {
      // The cases give no frame format: an identifier that does not fit in 11 bits is sent as
      // extended.
      const bool extended = c.queued[i].id > 0x7FF;
      EXPECT_EQ(
          file.write(dataFrame(c.queued[i].id, {static_cast<BYTE>(i)}, extended), 0, 0, c.queued[i].localPriority),
          CAN_ERR_PENDING);
    }
    // The peer acknowledges nothing until all the frames are queued, so the order heard is the
    // controller's choice and not that of the writes.
    peer.station.setBitrate(kPowerUpBitrate);
    std::vector<std::uint32_t> order;
    for (const auto& heard : peer.heard.waitFor(c.queued.size())) order.push_back(heard.frame.id);
    EXPECT_EQ(order, c.order) << c.what;
  }
}

TEST_F(TalvenTest, LoopbackDeliversToEveryFileWithoutAcknowledgementAndOutlivesItsFile) {
  {
    DeviceFile setter(device_);
    ASSERT_TRUE(setter.ioControl(TALVEN_IOCTL_ENABLE_LOOPBACK));
  }
  DeviceFile writer(device_), reader(device_);
  // There is no peer on the bus; the write succeeds because in loopback the controller needs no
  // acknowledgement.
  EXPECT_EQ(writer.write(dataFrame(0x2AA, {0xFE, 0xFF, 0, 1}), 100), 0);
  EXPECT_EQ(reader.drain(), std::vector{dataFrame(0x2AA, {0xFE, 0xFF, 0, 1})});
  // The file that wrote the frame receives it like any other.
  EXPECT_EQ(writer.drain(), std::vector{dataFrame(0x2AA, {0xFE, 0xFF, 0, 1})});
  ASSERT_TRUE(writer.ioControl(TALVEN_IOCTL_DISABLE_LOOPBACK));
  EXPECT_EQ(writer.write(dataFrame(0x2AA, {}), 20), CAN_ERR_TIMEOUT);
  EXPECT_TRUE(reader.drain().empty());
}

TEST_F(TalvenTest, EachFileReceivesWhatItsFiltersPass) {
  // The last six fields are pairs of value and mask for identifier, extended and remote; a frame
  // passes if it equals the value in the bits the mask sets. With 0x100 and mask 0x700, 0x1AB &
  // 0x700 = 0x100 passes and 0x2AB & 0x700 = 0x200 does not. A zero mask asks nothing, so this
  // filter takes 0x33 in either format, data or remote.
  const CAN_FILTER id33{0, 0, 0x33, 0xFFFFFFFF, 0, 0, 0, 0};
  const CAN_FILTER remote{0, 0, 0, 0, 0, 0, 1, 1};
  const CAN_FILTER extended{0, 0, 0, 0, 1, 1, 0, 0};
  const CAN_FILTER range100{0, 0, 0x100, 0x700, 0, 1, 0, 1};  // standard data frames 0x100..0x1FF
  const CAN_FILTER everything{};
  const std::vector<CanFrame> traffic = {
      dataFrame(0x33, {1}),        dataFrame(0x33, {2}, true), remoteFrame(0x33, 1),
      remoteFrame(0x44, 2),        dataFrame(0x44, {3}, true), dataFrame(0x1AB, {4}),
      dataFrame(0x1AB, {5}, true), remoteFrame(0x1AB, 0),      dataFrame(0x2AB, {6})};
  struct Case {
    const char* what;
    std::vector<CAN_FILTER> filters;
    std::vector<std::size_t> passed;  // indexes into traffic
  };
  const Case cases[] = {
      {"no filter", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"identifier 0x33 in any form", {id33}, {0, 1, 2}},
      {"remote frames", {remote}, {2, 3, 7}},
      {"extended frames", {extended}, {1, 4, 6}},
      {"masked identifier, standard data only", {range100}, {5}},
      {"any of several", {id33, remote, extended}, {0, 1, 2, 3, 4, 6, 7}},
      {"all masks zero", {everything}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // All files are open with their filters set before the traffic starts, so one run of it serves
  // all cases.
  std::vector<std::unique_ptr<DeviceFile>> files;
  for (const auto& c : cases) {
    files.push_back(std::make_unique<DeviceFile>(device_));
    for (const auto& filter : c.filters) files.back()->addFilter(filter);
  }
  Peer peer(bus_);
  Peer sender(bus_);
  for (const auto& frame : traffic) sender.station.send(frame);
  ASSERT_EQ(peer.heard.waitFor(traffic.size()).size(), traffic.size());  // every file has its share too
  // A frame passes if at least one of the file's filters admits it, and comes once even if several
  // do: frame 2 is both identifier 0x33 and remote, yet is expected a single time.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<CanFrame> expected;
    for (std::size_t index : cases[i].passed) expected.push_back(traffic[index]);
    EXPECT_EQ(files[i]->drain(), expected) << cases[i].what;
  }
}

TEST_F(TalvenTest, FiltersBelongToTheirFileAndEndWithIt) {
  Peer sender(bus_);
  Peer witness(bus_);
  DWORD handle = 0;
  {
    DeviceFile first(device_);
    handle = first.addFilter({0, 0, 0x33, 0xFFFFFFFF, 0, 0, 0, 0});
    ASSERT_NE(handle, 0u);
    DeviceFile second(device_);
    EXPECT_FALSE(second.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &handle, sizeof handle)) << "another file's filter";
    EXPECT_TRUE(first.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &handle, sizeof handle));
    EXPECT_FALSE(first.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &handle, sizeof handle)) << "removed already";
    // Added again so that the file closes with a filter in place; the handle is then tried from a
    // later file.
    handle = first.addFilter({0, 0, 0x33, 0xFFFFFFFF, 0, 0, 0, 0});
  }
  DeviceFile later(device_);
  EXPECT_FALSE(later.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &handle, sizeof handle));
  sender.station.send(dataFrame(0x44, {}));
  witness.heard.waitFor(1);
  // The new file has no filter and takes everything; a filter for 0x33 left over from the closed
  // file would have kept 0x44 out.
  EXPECT_EQ(later.drain(), std::vector{dataFrame(0x44, {})});
}

// The filter test removes a filter while frames it admitted may still wait, and reads at once.
TEST_F(TalvenTest, AFilterChangeDropsTheQueuedFramesThatNoFilterNowAdmits) {
  // One frame for each filter used below, and a last one, 0x34, that none of them admits.
  const std::vector<CanFrame> traffic = {dataFrame(0x33, {1}), remoteFrame(0x44, 2), dataFrame(0x55, {3}, true),
                                         dataFrame(0x34, {4})};
  DeviceFile file(device_);
  Peer sender(bus_);
  Peer witness(bus_);
  std::size_t heard = 0;
  // The witness keeps all it has heard, so the count to wait for grows with each round: 4, 8, 12.
  auto send = [&] {
    for (const auto& frame : traffic) sender.station.send(frame);
    heard += traffic.size();
    ASSERT_EQ(witness.heard.waitFor(heard).size(), heard);
  };
  send();  // queued without a filter
  DWORD id33 = file.addFilter({0, 0, 0x33, 0xFFFFFFFF, 0, 0, 0, 0});
  // Setting the first filter ends the state in which everything passes, so the three waiting
  // frames other than 0x33 are dropped.
  EXPECT_EQ(file.drain(), std::vector{traffic[0]}) << "the first filter";
  file.addFilter({0, 0, 0, 0, 0, 0, 1, 1});
  send();
  // The extended frame of this round was turned away on arrival, and adding its filter now does
  // not bring it back.
  DWORD extended = file.addFilter({0, 0, 0, 0, 1, 1, 0, 0});
  ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &id33, sizeof id33));
  EXPECT_EQ(file.drain(), std::vector{traffic[1]}) << "a filter added drops nothing, one removed what only it admitted";
  send();
  // The queue holds the remote and the extended frame; with this filter gone, the remote filter
  // alone is left and keeps the first of them.
  ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_REMOVE_FILTER, &extended, sizeof extended));
  EXPECT_EQ(file.drain(), std::vector{traffic[1]});
}

TEST_F(TalvenTest, FrameTooBigForTheReadBufferIsRefusedAndDropped) {
  DeviceFile file(device_);
  Peer sender(bus_);
  Peer witness(bus_);
  for (const auto& frame : {dataFrame(1, {}), dataFrame(2, {1, 2, 3}), remoteFrame(3, 8), dataFrame(4, {4, 5, 6})}) {
    sender.station.send(frame);
  }
  witness.heard.waitFor(4);
  EXPECT_EQ(file.read(0).frame, dataFrame(1, {}));
  // Three bytes do not fit into two: the read reports it, and the frame is used up all the same.
  EXPECT_EQ(file.read(2).result, CAN_ERR_INSUFFICIENT_SPACE);
  EXPECT_EQ(file.read(0).frame, remoteFrame(3, 8)) << "a remote frame carries no data";
  EXPECT_EQ(file.read(3).frame, dataFrame(4, {4, 5, 6})) << "the refused frame is gone";
  const TimePoint start = Clock::now();
  // The queue is empty by now, so this read waits its full 30 ms.
  EXPECT_EQ(file.read(8, 30).result, CAN_ERR_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 30ms);
}

// A read without a buffer takes a frame that carries no data (under the sanitizers, copying none from it
// into no buffer was undefined and ended the board).
TEST_F(TalvenTest, AFrameWithoutDataReadsIntoNoBuffer) {
  DeviceFile file(device_);
  Peer sender(bus_);
  Peer witness(bus_);
  const std::vector<CanFrame> sent = {remoteFrame(3, 8), dataFrame(4, {})};
  for (const auto& frame : sent) sender.station.send(frame);
  witness.heard.waitFor(2);
  for (const CanFrame& frame : sent) {
    // The zeroed record has a null data pointer and length 0.
    CAN_TRANSFER transfer{};
    transfer.timeout = 1000;
    ASSERT_TRUE(file.ioControl(TALVEN_IOCTL_READ, &transfer, sizeof transfer));
    EXPECT_EQ(transfer.result, 0);
    EXPECT_EQ(transfer.id, frame.id);
    EXPECT_EQ(transfer.remote != 0, frame.remote);
    // The length is the one the frame announces, 8 for the remote frame, although no byte is
    // copied and the buffer had no room.
    EXPECT_EQ(transfer.length, frame.length);
  }
}

TEST_F(TalvenTest, ReadBlockedInOneThreadHoldsUpNoWriteInAnother) {
  Peer peer(bus_);
  DeviceFile reader(device_), writer(device_);
  // With this filter, 0x77 is the one identifier that can end the blocked read.
  reader.addFilter({0, 0, 0x77, 0xFFFFFFFF, 0, 0, 0, 0});
  std::atomic<bool> readDone{false};
  Received got;
  std::thread blocked([&] {
    got = reader.read(8, 10000);
    readDone = true;
  });
  // Each write must be acknowledged within its second while the read is pending; if the driver
  // held a common lock during the read, they would fail.
  for (std::uint8_t i = 0; i < 20; ++i) EXPECT_EQ(writer.write(dataFrame(0x10, {i}), 1000), 0);
  EXPECT_EQ(peer.heard.frames().size(), 20u);
  EXPECT_FALSE(readDone);
  peer.station.send(dataFrame(0x77, {7}));
  // got is not atomic, so it is read after the join.
  blocked.join();
  EXPECT_EQ(got.frame, dataFrame(0x77, {7}));
}

TEST_F(TalvenTest, PreCloseAndPreDeinitReleaseBlockedCalls) {
  Peer peer(bus_, 250000);  // nobody acknowledges
  // Two files, so that closing one releases the read while the write on the other is left for the
  // deactivation.
  DeviceFile reader(device_), writer(device_);
  BOOL readDone = TRUE, writeDone = TRUE;
  DWORD readError = 0, writeError = 0;
  std::atomic<pid_t> readerThread{0}, writerThread{0};
  std::thread blockedRead([&] {
    readerThread = testsupport::currentThreadId();
    CAN_TRANSFER transfer{};
    std::array<BYTE, 8> data{};
    transfer.data = data.data();
    transfer.length = 8;
    transfer.timeout = INFINITE;
    readDone = reader.ioControl(TALVEN_IOCTL_READ, &transfer, sizeof transfer);
    // The last error is kept per thread, so it has to be fetched here, in the thread that made the
    // call.
    readError = GetLastError();
  });
  std::thread blockedWrite([&] {
    writerThread = testsupport::currentThreadId();
    std::array<BYTE, 8> data{};
    // The peer's rate keeps the frame from being acknowledged and the timeout is infinite, so the
    // write cannot end by itself. The abort flag is set, which is what the last check relies on.
    CAN_TRANSFER transfer = DeviceFile::writeRecord(dataFrame(0x10, {}), data.data(), INFINITE, 1);
    writeDone = writer.ioControl(TALVEN_IOCTL_WRITE, &transfer, sizeof transfer);
    writeError = GetLastError();
  });
  while (!readerThread || !writerThread) std::this_thread::yield();
  // Both threads must really be blocked, or the release could come before there is a call to
  // release.
  ASSERT_TRUE(testsupport::waitUntilBlocked(readerThread));
  ASSERT_TRUE(testsupport::waitUntilBlocked(writerThread));
  ASSERT_TRUE(TLV_PreClose(reader.context()));
  // Joined before TLV_PreDeinit is called, so it is TLV_PreClose that must have ended the read.
  blockedRead.join();
  EXPECT_FALSE(readDone);
  EXPECT_EQ(readError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ASSERT_TRUE(TLV_PreDeinit(device_));
  blockedWrite.join();
  EXPECT_FALSE(writeDone);
  EXPECT_EQ(writeError, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  // A released write withdraws its frame as a timeout would: else 0x10 would leave before 0x20.
  peer.station.setBitrate(kPowerUpBitrate);
  // The controller still sends after TLV_PreDeinit, which ends waiting calls but not the
  // activation.
  DeviceFile later(device_);
  EXPECT_EQ(later.write(dataFrame(0x20, {})), 0);
  EXPECT_EQ(framesOf(peer.heard.frames()), std::vector{dataFrame(0x20, {})});
}

}  // namespace
}  // namespace can::testing
