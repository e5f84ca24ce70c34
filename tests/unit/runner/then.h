// The frames or lines that tests expect, built up from parts.
#pragma once

#include <vector>

namespace runner_test {

// `first`, then `more`.
template <class T>
std::vector<T> Then(std::vector<T> first, const std::vector<T>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

}  // namespace runner_test
