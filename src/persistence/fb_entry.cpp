#include "persistence/fb_entry.h"

namespace halvane {

namespace {

// ASCII case folding, as SameText() does, without a locale call per
// character: lookups compare a name with every sibling before it.
inline char Fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

TFBEntry::~TFBEntry() {
  if (parent_) parent_->Unlink(this);
}

TFBEntry* TFBEntry::Previous() const {
  if (previous_) return previous_;
  return parent_;
}

std::unique_ptr<TFBEntry> TFBEntry::Make(TFBEntryType type, std::string_view name) {
  switch (type) {
    case TFBEntryType::Root:
      return std::make_unique<TFBRoot>(name);
    case TFBEntryType::Node:
      return std::make_unique<TFBNode>(name);
    case TFBEntryType::Integer:
      return std::make_unique<TFBInteger>(name);
    case TFBEntryType::String:
      return std::make_unique<TFBString>(name);
    case TFBEntryType::Binary:
      return std::make_unique<TFBBinary>(name);
    case TFBEntryType::Float:
      return std::make_unique<TFBFloat>(name);
    case TFBEntryType::WideString:
      return std::make_unique<TFBWideString>(name);
  }
  return nullptr;
}

TFBContainer::~TFBContainer() {
  // Each child unlinks itself, so the list shrinks from the front.
  while (first_) delete first_;
}

TFBEntry* TFBContainer::Append(std::unique_ptr<TFBEntry> child) {
  TFBEntry* entry = child.release();
  entry->parent_ = this;
  entry->previous_ = last_;
  entry->next_ = nullptr;
  if (last_) {
    last_->next_ = entry;
  } else {
    first_ = entry;
  }
  last_ = entry;
  return entry;
}

TFBEntry* TFBContainer::FindChild(std::string_view name, TFBEntryType type) const {
  for (TFBEntry* entry = first_; entry; entry = entry->next_) {
    if (entry->type_ == type && SameName(entry->name_, name)) return entry;
  }
  return nullptr;
}

void TFBContainer::Unlink(TFBEntry* child) {
  if (child->previous_) {
    child->previous_->next_ = child->next_;
  } else {
    first_ = child->next_;
  }
  if (child->next_) {
    child->next_->previous_ = child->previous_;
  } else {
    last_ = child->previous_;
  }
  child->parent_ = nullptr;
  child->previous_ = nullptr;
  child->next_ = nullptr;
}

}  // namespace halvane
