#pragma once
// TMimeTable: file extension to content type, read once from the system's
// registered types (/etc/mime.types, Debian package media-types).
//
// Immutable after Load(); any thread may look types up.

#include <string>
#include <string_view>
#include <unordered_map>

namespace halvane {

inline constexpr const char* kSystemMimeTypes = "/etc/mime.types";
inline constexpr const char* kUnknownContentType = "application/octet-stream";

class TMimeTable {
 public:
  // Reads "type ext ext ..." lines ("#" starts a comment); the first type
  // named for an extension wins. false when the file cannot be read (the
  // table is then empty).
  bool Load(const std::string& path = kSystemMimeTypes);
  void Add(std::string_view extension, std::string_view type);
  // The type of the file name's extension, compared without case;
  // kUnknownContentType when the extension is not registered.
  std::string TypeOf(std::string_view file_name) const;
  size_t Size() const { return types_.size(); }

 private:
  std::unordered_map<std::string, std::string> types_;  // lower-case extension
};

}  // namespace halvane
