/*
 * Loads a mime.types style file into a map keyed by lower-case extension, and answers lookups from
 * the last dotted part of a file's base name.
 */
#include "web/mime_table.h"

#include <fstream>
#include <sstream>

#include "common/text.h"

namespace halvane {

bool TMimeTable::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    // Everything from the first "#" is cut, so a comment-only line leaves no words and is skipped.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type)) continue;
    while (words >> extension) Add(extension, type);
  }
  return true;
}

void TMimeTable::Add(std::string_view extension, std::string_view type) {
  // emplace leaves an existing key untouched, which is how the first type listed for an extension
  // wins.
  types_.emplace(LowerCase(extension), std::string(type));
}

std::string TMimeTable::TypeOf(std::string_view file_name) const {
  const size_t slash = file_name.find_last_of('/');
  // Only the base name counts, so "a.d/readme" has no extension, while "x.tar.GZ" looks up "gz".
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return kUnknownContentType;
  auto it = types_.find(LowerCase(file_name.substr(dot + 1)));
  return it == types_.end() ? kUnknownContentType : it->second;
}

}  // namespace halvane
