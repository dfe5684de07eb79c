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

// The index key of a child: its type, then its name folded.
std::string IndexKey(TFBEntryType type, std::string_view name) {
  std::string key(1, static_cast<char>(type));
  key.reserve(name.size() + 1);
  for (char c : name) key.push_back(Fold(c));
  return key;
}

}  // namespace

void TFBEntry::SetName(std::string_view name) {
  name_.assign(name);
  if (parent_ != nullptr && parent_->indexed_) {
    // Rare (the root's name): the next lookup builds the index afresh.
    parent_->indexed_ = false;
    parent_->index_.clear();
  }
}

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
  // Each child unlinks itself, so the list shrinks from the front; without
  // the index, which would only slow that down.
  indexed_ = false;
  index_.clear();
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
  ++count_;
  if (indexed_) index_.emplace(IndexKey(entry->type_, entry->name_), entry);  // first one stays
  return entry;
}

void TFBContainer::BuildIndex() const {
  index_.clear();
  index_.reserve(count_);
  for (TFBEntry* entry = first_; entry; entry = entry->next_) {
    index_.emplace(IndexKey(entry->type_, entry->name_), entry);
  }
  indexed_ = true;
}

TFBEntry* TFBContainer::FindChild(std::string_view name, TFBEntryType type) const {
  if (!indexed_ && count_ >= kIndexFrom) BuildIndex();
  if (indexed_) {
    auto it = index_.find(IndexKey(type, name));
    return it == index_.end() ? nullptr : it->second;
  }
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
  --count_;
  if (indexed_) {
    const std::string key = IndexKey(child->type_, child->name_);
    auto it = index_.find(key);
    if (it != index_.end() && it->second == child) {
      index_.erase(it);
      // Another child of the same name and type, if any, is found from now.
      for (TFBEntry* entry = first_; entry; entry = entry->next_) {
        if (entry->type_ == child->type_ && SameName(entry->name_, child->name_)) {
          index_.emplace(key, entry);
          break;
        }
      }
    }
  }
}

}  // namespace halvane
