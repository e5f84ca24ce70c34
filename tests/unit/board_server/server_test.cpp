// The board's socket server: a server that cannot listen throws and keeps none of what it opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board.h"
#include "board_dir.h"
#include "server.h"
#include "test_board.h"

namespace {

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(Server, ThatCannotListenThrowsAndHoldsNoDescriptor) {
  testsupport::TestBoard host;
  // A folder (not empty, so it cannot be removed) where the socket goes: the bind fails.
  const auto socket = ce::boardSocketPath(host.directory());
  std::filesystem::create_directory(socket);
  std::ofstream(socket / "keep") << "x";
  const size_t before = openDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_THROW(board::Server{host.board()}, std::runtime_error);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
