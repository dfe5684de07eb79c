#pragma once
// Text as a JSON string literal, for `halvane-client login --json`.

#include <string>

namespace halvane {

// The literal of `text` (quotes included), escaping what JSON needs; bytes
// outside ASCII are written as the Latin-1 code points they are.
std::string JsonString(const std::string& text);

}  // namespace halvane
