// A failed system call as an exception: errno, with what was being done.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace posix {

[[noreturn]] inline void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace posix
