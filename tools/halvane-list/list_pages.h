#pragma once
// The pages of the server list: an HTML table for people and JSON for
// programs. Announced text is 8-bit text of unknown encoding: valid UTF-8
// is kept, anything else is read as Latin-1, so both pages are UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/html_escape.h"
#include "halvane-list/list_directory.h"

namespace halvane {

std::string ToUtf8(std::string_view text);
std::string JsonString(std::string_view text);  // quoted and escaped

// `now_micros` on the directory's clock, for the age of each entry.
std::string ServerListHtml(const std::vector<TListedServer>& servers);
std::string ServerListJson(const std::vector<TListedServer>& servers, int64_t now_micros);

}  // namespace halvane
