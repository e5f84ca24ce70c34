// The numbered tests as the console and the peer each know them: the same tests under the same ids and
// names, and the throughput streams on the same identifiers. (The command frame between them:
// runner_test.cpp, CommandFrame.)
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "peer_tests.h"
#include "test_catalog.h"
#include "text.h"
#include "throughput_stream.h"

namespace runner_test {
namespace {

TEST(Catalogs, HaveTheSameTestsUnderTheSameNames) {
  ASSERT_EQ(TEST_COUNT, peer::kTestCount);
  for (int id = 0; id < TEST_COUNT; ++id)
    EXPECT_EQ(ce::utf16ToUtf8(TestCatalog[id].name), peer::kTests[id].name) << "test " << id;
}

TEST(Catalogs, TheConsolesStreamsAreThePeers) {
  const std::set<std::pair<DWORD, bool>> peerStreams = {{peer::kStandardStream.id, peer::kStandardStream.extended},
                                                        {peer::kExtendedStream.id, peer::kExtendedStream.extended}};
  std::set<std::pair<DWORD, bool>> consoleStreams;
  for (const TEST_ENTRY& entry : TestCatalog)
    if (entry.shape == TEST_WITH_IDENTIFIER) consoleStreams.insert({entry.identifier, entry.extended != FALSE});
  EXPECT_EQ(consoleStreams, peerStreams);
}

}  // namespace
}  // namespace runner_test
