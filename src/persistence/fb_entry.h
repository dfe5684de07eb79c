#pragma once
// The entries of the database tree: a root, nodes, and five kinds of value.
//
// Every entry has a type, a name (compared without regard to ASCII case by
// the lookups; names need not be unique) and 32 bits of flags that are kept
// with it in the file but mean nothing to this code. Containers (the root and
// nodes) hold their children in insertion order as a doubly linked list and
// own them: destroying a container destroys its children, first to last, and
// destroying any entry unlinks it from its container's list.
//
// A container that holds many children (a server's account list) also keeps
// an index of their names, folded to one case, so that a lookup by name costs
// the same for the first and the hundred-thousandth child. Append, unlinking
// (deletion) and SetName keep it in step; the load builds the tree through
// Append, so a loaded tree is indexed like one built in memory.
//
// Not thread-safe on their own: entries belong to a TFreeBase, and whoever
// keeps an entry pointer or walks a child list holds that database's lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "persistence/extended_float.h"

namespace halvane {

// The numbers are the type bytes of the file.
enum class TFBEntryType : uint8_t {
  Root = 0,
  Node = 1,
  Integer = 2,
  String = 3,
  Binary = 4,
  Float = 5,
  WideString = 6
};

class TFBContainer;

class TFBEntry {
 public:
  virtual ~TFBEntry();
  TFBEntry(const TFBEntry&) = delete;
  TFBEntry& operator=(const TFBEntry&) = delete;

  TFBEntryType EntryType() const { return type_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  uint32_t EntryFlags() const { return flags_; }
  void SetEntryFlags(uint32_t flags) { flags_ = flags; }

  // The previous sibling; for the first child of a container, the container
  // itself; null for the root and for an entry in no list.
  TFBEntry* Previous() const;
  // The next sibling; null for the last.
  TFBEntry* Next() const { return next_; }
  // The container whose list holds this entry; null for the root.
  TFBContainer* Parent() const { return parent_; }
  bool IsContainer() const { return type_ == TFBEntryType::Root || type_ == TFBEntryType::Node; }

  // A new, unlinked entry of `type` with a zero or empty value.
  static std::unique_ptr<TFBEntry> Make(TFBEntryType type, std::string_view name);

 protected:
  TFBEntry(TFBEntryType type, std::string_view name) : type_(type), name_(name) {}

 private:
  friend class TFBContainer;

  TFBEntryType type_;
  std::string name_;
  uint32_t flags_ = 0;
  TFBContainer* parent_ = nullptr;
  TFBEntry* previous_ = nullptr;  // previous sibling only; null for the first child
  TFBEntry* next_ = nullptr;
};

// The common part of TFBRoot and TFBNode: an owned child list.
class TFBContainer : public TFBEntry {
 public:
  ~TFBContainer() override;

  TFBEntry* FirstChild() const { return first_; }
  TFBEntry* LastChild() const { return last_; }
  // Links `child` at the end of the list and takes ownership of it.
  TFBEntry* Append(std::unique_ptr<TFBEntry> child);
  // The first child in list order of that type whose name equals `name`
  // without regard to ASCII case.
  TFBEntry* FindChild(std::string_view name, TFBEntryType type) const;
  size_t ChildCount() const { return count_; }
  // Whether lookups in this container go through the name index.
  bool Indexed() const { return index_ != nullptr; }

  // A container indexes its names from this many children on.
  static constexpr size_t kIndexThreshold = 16;

 protected:
  using TFBEntry::TFBEntry;

 private:
  friend class TFBEntry;
  // Per folded name: the first child of that name in list order (whose own
  // name the key views) and how many children bear it.
  struct TNameSlot {
    TFBEntry* First = nullptr;
    size_t Count = 0;
  };
  struct TFoldedHash {
    size_t operator()(std::string_view name) const;
  };
  struct TFoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using TNameIndex = std::unordered_map<std::string_view, TNameSlot, TFoldedHash, TFoldedEqual>;

  void Unlink(TFBEntry* child);
  void BuildIndex();
  void IndexAdd(TFBEntry* child);
  void IndexRemove(TFBEntry* child);

  TFBEntry* first_ = nullptr;
  TFBEntry* last_ = nullptr;
  size_t count_ = 0;
  std::unique_ptr<TNameIndex> index_;  // null below kIndexThreshold children
};

class TFBRoot : public TFBContainer {
 public:
  explicit TFBRoot(std::string_view name = {}) : TFBContainer(TFBEntryType::Root, name) {}
};

class TFBNode : public TFBContainer {
 public:
  explicit TFBNode(std::string_view name) : TFBContainer(TFBEntryType::Node, name) {}
};

class TFBInteger : public TFBEntry {
 public:
  explicit TFBInteger(std::string_view name) : TFBEntry(TFBEntryType::Integer, name) {}
  int32_t Value() const { return value_; }
  void SetValue(int32_t value) { value_ = value; }

 private:
  int32_t value_ = 0;
};

// Bytes of 8-bit text; any byte value, zero included.
class TFBString : public TFBEntry {
 public:
  explicit TFBString(std::string_view name) : TFBEntry(TFBEntryType::String, name) {}
  const std::string& Value() const { return value_; }
  void SetValue(std::string_view value) { value_.assign(value); }

 private:
  std::string value_;
};

class TFBBinary : public TFBEntry {
 public:
  explicit TFBBinary(std::string_view name) : TFBEntry(TFBEntryType::Binary, name) {}
  std::span<const uint8_t> Data() const { return data_; }
  void SetData(std::span<const uint8_t> data) { data_.assign(data.begin(), data.end()); }

 private:
  std::vector<uint8_t> data_;
};

// Keeps the ten bytes as loaded, so that a value nobody set is written back
// bit for bit even where a double cannot hold it.
class TFBFloat : public TFBEntry {
 public:
  explicit TFBFloat(std::string_view name) : TFBEntry(TFBEntryType::Float, name) {}
  double Value() const { return ExtendedToDouble(raw_); }
  void SetValue(double value) { raw_ = DoubleToExtended(value); }
  const TExtended& Raw() const { return raw_; }
  void SetRaw(const TExtended& raw) { raw_ = raw; }

 private:
  TExtended raw_{};
};

// An opaque payload, kept as read and written back unchanged.
class TFBWideString : public TFBEntry {
 public:
  explicit TFBWideString(std::string_view name) : TFBEntry(TFBEntryType::WideString, name) {}
  std::span<const uint8_t> Payload() const { return payload_; }
  void SetPayload(std::span<const uint8_t> payload) {
    payload_.assign(payload.begin(), payload.end());
  }

 private:
  std::vector<uint8_t> payload_;
};

}  // namespace halvane
