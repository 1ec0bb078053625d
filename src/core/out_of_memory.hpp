#pragma once
// The allocation failure that says what it was for.
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace gapwright {

// Memory that an input sized (the data, the blob count) and that could not
// be had. A std::bad_alloc, so every catch of those still holds; its text
// names what was being allocated and how much, so the caller learns which
// input to make smaller.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  const char* what() const noexcept override { return text_->c_str(); }

 private:
  // Shared: copying an exception must not allocate.
  std::shared_ptr<const std::string> text_;
};

}  // namespace gapwright
