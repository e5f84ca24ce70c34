// Named events: they live in the board, so every process of the board sees the same event.
#include "board_object.h"
#include "thread_state.h"

using ce::BoardObject;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  ce::checkpoint();
  auto board = ce::port();
  if (!board) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  ce::Reply reply = board->createEvent(name ? name : u"", manualReset, initialState);
  // Stored on success too, so that a caller can read the board's status beside a valid handle.
  SetLastError(reply.error);
  // An id of 0 means that no event came back. Failure is null here, not INVALID_HANDLE_VALUE as
  // for files.
  if (!reply.value) return nullptr;
  return ce::insertHandle(std::make_shared<BoardObject>(board, BoardObject::Kind::Event, reply.value));
}

// SetEvent, ResetEvent and PulseEvent all end here and differ only in the function code.
BOOL EventModify(HANDLE event, DWORD function) {
  ce::checkpoint();
  ce::ObjectId id;
  auto board = BoardObject::resolve(event, BoardObject::Kind::Event, id);
  return board ? ce::finish(board->eventModify(id, function)) : FALSE;
}

BOOL SetEvent(HANDLE event) {
  return EventModify(event, EVENT_SET);
}
BOOL ResetEvent(HANDLE event) {
  return EventModify(event, EVENT_RESET);
}
BOOL PulseEvent(HANDLE event) {
  return EventModify(event, EVENT_PULSE);
}
