// Debug output: one whole line on the board's debug channel, or on standard error without a board.
#include <unistd.h>

#include "board_port.h"
#include "console.h"
#include "format.h"
#include "text.h"
#include "thread_state.h"

void NKDbgPrintfW(LPCWSTR format, ...) {
  ce::checkpoint();
  va_list args;
  va_start(args, format);
  const std::u16string line = ce::formatWide(format, args);
  va_end(args);
  if (auto p = ce::port())
    p->debugPrint(line);
  else
    ce::writeOutput(STDERR_FILENO, ce::utf16ToUtf8(line));
}
