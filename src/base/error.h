// The one failure type of the program. Its description is what the user reads,
// so every description we write is Japanese and names what failed.
#pragma once

#include <stdexcept>
#include <string>

namespace marrowfen {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& description) : std::runtime_error(description) {}
  std::string description() const { return what(); }
};

}  // namespace marrowfen
