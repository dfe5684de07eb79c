#pragma once
// TDocumentRoot: the folder the web pages are served from, and the only
// folder they may come from.
//
// Every path the web administration opens (a requested page or file, an
// included template, a list fragment) is resolved here: "." and ".." are
// taken out and symbolic links followed, and a path that then lies outside
// the root is refused. Immutable after construction; any thread may use it.

#include <string>
#include <string_view>

namespace halvane {

class TDocumentRoot {
 public:
  // `path` is made absolute and, when it exists, free of symbolic links.
  explicit TDocumentRoot(const std::string& path);

  const std::string& Path() const { return root_; }
  bool Exists() const;

  struct TResolved {
    std::string Path;          // the full path the request names
    bool Inside = false;       // Path lies in the root once links are followed
    bool IsFile = false;       // a regular file (links followed)
    bool IsDirectory = false;  // a directory without "index.html"
  };
  // The file a request's document path names: a directory holding
  // "index.html" names that file, and "/" names the root's "index.html".
  TResolved Resolve(std::string_view document_path) const;

  // Whether `name` (relative to the root) is a file inside the root.
  bool TemplateExists(std::string_view name) const;
  // The lines of that file, each ended by CR LF; empty when it is missing or
  // outside the root.
  std::string LoadTemplate(std::string_view name) const;
  // The bytes of a full path from Resolve(); empty when unreadable.
  static std::string ReadBytes(const std::string& full_path);

 private:
  bool Contains(const std::string& full_path) const;

  std::string root_;
};

}  // namespace halvane
