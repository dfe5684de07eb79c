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

void TFBEntry::SetName(std::string_view name) {
  TFBContainer* parent = parent_;
  if (parent && parent->index_) {
    // Rare (only the root is renamed in practice): the parent's index is
    // rebuilt, which keeps "first of that name in list order" exact.
    parent->index_->clear();
    name_.assign(name);
    parent->BuildIndex();
    return;
  }
  name_.assign(name);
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
  index_.reset();  // nothing looks names up any more
  // Each child unlinks itself, so the list shrinks from the front.
  while (first_) delete first_;
}

size_t TFBContainer::TFoldedHash::operator()(std::string_view name) const {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (char c : name) {
    hash ^= static_cast<uint8_t>(Fold(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool TFBContainer::TFoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return SameName(a, b);
}

void TFBContainer::BuildIndex() {
  if (!index_) index_ = std::make_unique<TNameIndex>();
  index_->clear();
  index_->reserve(count_);
  for (TFBEntry* entry = first_; entry; entry = entry->next_) IndexAdd(entry);
}

void TFBContainer::IndexAdd(TFBEntry* child) {
  // Children are only ever appended, so an existing slot's first entry stays
  // the first; the key views the name of the slot's first entry.
  auto it = index_->find(child->name_);
  if (it == index_->end()) {
    index_->emplace(std::string_view(child->name_), TNameSlot{child, 1});
  } else {
    ++it->second.Count;
  }
}

void TFBContainer::IndexRemove(TFBEntry* child) {
  auto it = index_->find(child->name_);
  if (it == index_->end()) return;
  TNameSlot slot = it->second;
  index_->erase(it);
  if (--slot.Count == 0) return;
  if (slot.First == child) {
    // The next of that name in list order takes the slot (and its key must
    // view a name that outlives `child`).
    TFBEntry* next = child->next_;
    while (next && !SameName(next->name_, child->name_)) next = next->next_;
    slot.First = next;
  }
  if (slot.First) index_->emplace(std::string_view(slot.First->name_), slot);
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
  if (index_) {
    IndexAdd(entry);
  } else if (count_ >= kIndexThreshold) {
    BuildIndex();
  }
  return entry;
}

TFBEntry* TFBContainer::FindChild(std::string_view name, TFBEntryType type) const {
  if (index_) {
    auto it = index_->find(name);
    if (it == index_->end()) return nullptr;
    // Only names borne by several children (of different types, as a rule)
    // walk on from the first of them.
    size_t left = it->second.Count;
    for (TFBEntry* entry = it->second.First; entry && left > 0; entry = entry->next_) {
      if (!SameName(entry->name_, name)) continue;
      if (entry->type_ == type) return entry;
      --left;
    }
    return nullptr;
  }
  for (TFBEntry* entry = first_; entry; entry = entry->next_) {
    if (entry->type_ == type && SameName(entry->name_, name)) return entry;
  }
  return nullptr;
}

void TFBContainer::Unlink(TFBEntry* child) {
  if (index_) IndexRemove(child);
  --count_;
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
