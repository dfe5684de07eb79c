#pragma once
// TBoundedString<N>: text of at most N characters. Longer text stored into it
// is cut to N, never refused, which is how every text field of the shared
// records behaves (nick names, channel names, server settings, ...).

#include <cstddef>
#include <string>
#include <string_view>

namespace halvane {

template <size_t N>
class TBoundedString {
 public:
  static constexpr size_t kMaxLength = N;

  TBoundedString() = default;
  TBoundedString(std::string_view text) : text_(text.substr(0, N)) {}
  TBoundedString(const char* text) : TBoundedString(std::string_view(text)) {}
  TBoundedString(const std::string& text) : TBoundedString(std::string_view(text)) {}

  TBoundedString& operator=(std::string_view text) {
    text_.assign(text.substr(0, N));
    return *this;
  }
  TBoundedString& operator=(const char* text) { return *this = std::string_view(text); }
  TBoundedString& operator=(const std::string& text) { return *this = std::string_view(text); }

  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }
  operator std::string_view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const TBoundedString& a, const TBoundedString& b) {
    return a.text_ == b.text_;
  }
  friend bool operator==(const TBoundedString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const TBoundedString& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const TBoundedString& a, const std::string& b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace halvane
