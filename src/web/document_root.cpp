/*
 * Turns request and template paths into full paths below one root directory and checks that they
 * stay there. Join lexically glues a relative path onto the root, Resolve picks the file a request
 * names, and Contains compares the link-resolved result against the root. Every check queries the
 * filesystem afresh on each call, so a file added or removed later is seen at once.
 */
#include "web/document_root.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.h"

namespace fs = std::filesystem;

namespace halvane {

namespace {

// The root joined with a request or template path, lexically normalised:
// "/a/../../b" below "/srv/docs" is "/srv/b".
fs::path Join(const std::string& root, std::string_view relative) {
  // Leading separators are stripped because fs::path's operator/ with an absolute right side drops
  // the root entirely.
  while (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
    relative.remove_prefix(1);
  }
  return (fs::path(root) / fs::path(std::string(relative))).lexically_normal();
}

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool IsDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

TDocumentRoot::TDocumentRoot(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  // When weakly_canonical fails, the merely absolute path is kept. Trailing slashes are then cut,
  // so "/srv/docs/" becomes "/srv/docs" while "/" stays "/".
  root_ = (ec ? absolute : canonical).lexically_normal().string();
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

bool TDocumentRoot::Exists() const {
  return IsDirectory(root_);
}

bool TDocumentRoot::Contains(const std::string& full_path) const {
  std::error_code ec;
  const std::string real = fs::weakly_canonical(full_path, ec).string();
  if (ec) return false;
  if (real == root_) return true;
  // The added "/" keeps a sibling such as "/srv/docs2" from matching the root "/srv/docs".
  const std::string prefix = root_ == "/" ? root_ : root_ + "/";
  return real.compare(0, prefix.size(), prefix) == 0;
}

TDocumentRoot::TResolved TDocumentRoot::Resolve(std::string_view document_path) const {
  TResolved result;
  // A NUL would cut the name the system sees short of the one checked here.
  if (document_path.find('\0') != std::string_view::npos) {
    // IsFile, IsDirectory and Inside stay false, so the answer names no servable file.
    result.Path = root_ + "/.invalid";
    return result;
  }
  fs::path path = Join(root_, document_path);
  // A directory holding "index.html" resolves to that file. A bare "/" gets "index.html" appended
  // even when it is missing, so IsFile comes out false rather than IsDirectory true.
  if (!IsRegularFile(path) && IsDirectory(path)) {
    if (IsRegularFile(path / "index.html")) {
      path /= "index.html";
    } else if (Trim(document_path) == "/" || Trim(document_path) == "\\") {
      path /= "index.html";
    } else {
      result.IsDirectory = true;
    }
  }
  result.Path = path.string();
  result.IsFile = IsRegularFile(path);
  // Containment is checked on the final path, after "index.html" has been appended and with links
  // followed.
  result.Inside = Contains(result.Path);
  return result;
}

bool TDocumentRoot::TemplateExists(std::string_view name) const {
  const fs::path path = Join(root_, name);
  return IsRegularFile(path) && Contains(path.string());
}

std::string TDocumentRoot::LoadTemplate(std::string_view name) const {
  if (!TemplateExists(name)) return {};
  std::ifstream in(Join(root_, name), std::ios::binary);
  std::string text, line;
  while (std::getline(in, line)) {
    // A CR is stripped before CR LF is added, so LF and CR LF files both yield single CR LF
    // endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string TDocumentRoot::ReadBytes(const std::string& full_path) {
  std::ifstream in(full_path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace halvane
