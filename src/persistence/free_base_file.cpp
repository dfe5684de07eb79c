/*
 * Converts between a database file image and a TFBRoot tree. ParseFreeBase checks the fixed
 * prefix, copies the header into a zeroed record of kFBHeaderSize bytes and reads the entry lists
 * through the bounds-checked TReader. SerializeFreeBase builds the same record and writes the
 * lists through TWriter. A list is a run of entries (type byte, length-prefixed name, u32 flags,
 * then a value or a nested list) ended by a zero byte. Malformed input and values too large to
 * store are thrown as EFreeBase.
 */
#include "persistence/free_base_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/little_endian.h"

namespace halvane {

namespace {

constexpr char kMagic[4] = {'R', 'R', 'F', 'B'};
// The record is zeroed and a saved name has at most kFBMaxRootName bytes, fewer than this field
// holds, so a saved name is always followed by a zero.
constexpr size_t kNameOffset = 26;
constexpr size_t kNameField = 32;
constexpr size_t kRootFlagsOffset = 58;

// A cursor over the untrusted image; every read checks what is left first.
class TReader {
 public:
  explicit TReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t Left() const { return bytes_.size() - pos_; }
  // Compares against what is left rather than adding to pos_, so a huge count cannot wrap around
  // and pass the check.
  const uint8_t* Take(size_t count) {
    if (count > Left()) throw EFreeBase("short read");
    const uint8_t* p = bytes_.data() + pos_;
    pos_ += count;
    return p;
  }
  uint8_t U8() { return *Take(1); }
  uint32_t U32() { return GetU32(Take(4), 0); }
  int32_t I32() { return GetI32(Take(4), 0); }
  // A u32 length followed by that many bytes.
  std::span<const uint8_t> Block() {
    // A length of up to 4 GiB is taken from the file as it stands; Take() rejects it when fewer
    // bytes remain.
    uint32_t length = U32();
    return {Take(length), length};
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Depth is 1 for the root's children and one more per nested node. It is checked only once an
// entry is present, so an empty list one level too deep still loads, while any entry in it throws.
void ReadList(TReader& in, TFBContainer& container, size_t depth) {
  while (true) {
    uint8_t type = in.U8();
    if (type == 0) return;
    if (type > static_cast<uint8_t>(TFBEntryType::WideString)) throw EFreeBase("unknown type");
    if (depth > kFBMaxDepth) throw EFreeBase("nesting too deep");

    std::span<const uint8_t> name = in.Block();
    auto owned = TFBEntry::Make(static_cast<TFBEntryType>(type),
                                {reinterpret_cast<const char*>(name.data()), name.size()});
    // Appended before its flags and value are read; when a later read throws, the partial tree is
    // freed with the root's unique_ptr in ParseFreeBase.
    TFBEntry* entry = container.Append(std::move(owned));
    entry->SetEntryFlags(in.U32());

    switch (entry->EntryType()) {
      case TFBEntryType::Node:
        ReadList(in, static_cast<TFBContainer&>(*entry), depth + 1);
        break;
      case TFBEntryType::Integer:
        static_cast<TFBInteger*>(entry)->SetValue(in.I32());
        break;
      case TFBEntryType::String: {
        std::span<const uint8_t> text = in.Block();
        static_cast<TFBString*>(entry)->SetValue(
            {reinterpret_cast<const char*>(text.data()), text.size()});
        break;
      }
      case TFBEntryType::Binary:
        static_cast<TFBBinary*>(entry)->SetData(in.Block());
        break;
      case TFBEntryType::Float: {
        TExtended raw;
        // The value's raw bytes are copied as stored, with no conversion.
        std::memcpy(raw.data(), in.Take(raw.size()), raw.size());
        static_cast<TFBFloat*>(entry)->SetRaw(raw);
        break;
      }
      case TFBEntryType::WideString:
        static_cast<TFBWideString*>(entry)->SetPayload(in.Block());
        break;
      case TFBEntryType::Root:
        break;  // type 0 ended the list above
    }
  }
}

class TWriter {
 public:
  std::vector<uint8_t> bytes;

  void U8(uint8_t value) { bytes.push_back(value); }
  void U32(uint32_t value) {
    uint8_t raw[4];
    PutU32(raw, 0, value);
    Raw(raw, 4);
  }
  void Raw(const void* data, size_t size) {
    // Returns early so that memcpy never gets the null pointer an empty value may give.
    if (size == 0) return;
    const size_t old_size = bytes.size();
    bytes.resize(old_size + size);
    std::memcpy(bytes.data() + old_size, data, size);
  }
  void Block(const void* data, size_t size) {
    // Keeps every length within the u32 that TReader::Block() reads back.
    if (size > UINT32_MAX) throw EFreeBase("value too large for the file");
    U32(static_cast<uint32_t>(size));
    Raw(data, size);
  }
};

void WriteList(TWriter& out, const TFBContainer& container, size_t depth) {
  for (const TFBEntry* entry = container.FirstChild(); entry; entry = entry->Next()) {
    // The same limit and depths as ReadList(), so any tree that saves also loads.
    if (depth > kFBMaxDepth) throw EFreeBase("nesting too deep");
    out.U8(static_cast<uint8_t>(entry->EntryType()));
    out.Block(entry->Name().data(), entry->Name().size());
    out.U32(entry->EntryFlags());
    switch (entry->EntryType()) {
      case TFBEntryType::Node:
        WriteList(out, static_cast<const TFBContainer&>(*entry), depth + 1);
        break;
      case TFBEntryType::Integer:
        out.U32(static_cast<uint32_t>(static_cast<const TFBInteger*>(entry)->Value()));
        break;
      case TFBEntryType::String: {
        const std::string& text = static_cast<const TFBString*>(entry)->Value();
        out.Block(text.data(), text.size());
        break;
      }
      case TFBEntryType::Binary: {
        auto data = static_cast<const TFBBinary*>(entry)->Data();
        out.Block(data.data(), data.size());
        break;
      }
      case TFBEntryType::Float: {
        const TExtended& raw = static_cast<const TFBFloat*>(entry)->Raw();
        out.Raw(raw.data(), raw.size());
        break;
      }
      case TFBEntryType::WideString: {
        auto payload = static_cast<const TFBWideString*>(entry)->Payload();
        out.Block(payload.data(), payload.size());
        break;
      }
      case TFBEntryType::Root:
        // Only the top of the tree may be a root; finding one as a child aborts the save.
        throw EFreeBase("a root inside the tree");
    }
  }
  out.U8(0);
}

}  // namespace

std::unique_ptr<TFBRoot> ParseFreeBase(std::span<const uint8_t> image, TFBHeader& header) {
  // The 8-byte prefix plus at least one byte, so a file holding only a prefix is rejected.
  if (image.size() <= 8) throw EFreeBase("file too short");
  TReader in(image);
  const uint8_t* start = in.Take(8);
  if (std::memcmp(start, kMagic, 4) != 0) throw EFreeBase("not a database file");
  uint16_t header_size = GetU16(start, 4);
  uint16_t version = GetU16(start, 6);
  if (version > kFBVersion) throw EFreeBase("unknown version");
  if (header_size < 8) throw EFreeBase("bad header size");

  std::array<uint8_t, kFBHeaderSize> record{};
  std::memcpy(record.data(), start, 8);
  // A shorter header leaves the rest of the record zero. For example, with header_size 8, Take(0)
  // reads nothing, Created and Saved come out as 0 and the root name is empty. A longer header has
  // its extra bytes skipped unread.
  size_t stored = std::min<size_t>(header_size, kFBHeaderSize);
  std::memcpy(record.data() + 8, in.Take(stored - 8), stored - 8);
  if (header_size > kFBHeaderSize) in.Take(header_size - kFBHeaderSize);

  header.HeaderSize = header_size;
  header.Version = version;
  header.Created = GetF64(record.data(), 10);
  header.Saved = GetF64(record.data(), 18);
  const char* name = reinterpret_cast<const char*>(record.data() + kNameOffset);
  // The name ends at its first zero or after kFBMaxRootName bytes, whichever comes first.
  size_t name_length = 0;
  while (name_length < kFBMaxRootName && name[name_length] != 0) ++name_length;

  auto root = std::make_unique<TFBRoot>(std::string_view(name, name_length));
  root->SetEntryFlags(GetU32(record.data(), kRootFlagsOffset));
  // Bytes after the top-level list's terminator are never read, so the extra zero written by
  // SerializeFreeBase is ignored.
  ReadList(in, *root, 1);
  return root;
}

std::vector<uint8_t> SerializeFreeBase(const TFBHeader& header, const TFBRoot& root) {
  std::array<uint8_t, kFBHeaderSize> record{};
  std::memcpy(record.data(), kMagic, 4);
  // Always writes this build's header size and version, whatever was loaded.
  PutU16(record.data(), 4, kFBHeaderSize);
  PutU16(record.data(), 6, kFBVersion);
  PutF64(record.data(), 10, header.Created);
  PutF64(record.data(), 18, header.Saved);
  std::string_view name = root.Name();
  // The cut counts bytes, not characters.
  name = name.substr(0, std::min(name.size(), kFBMaxRootName));
  std::memcpy(record.data() + kNameOffset, name.data(), name.size());
  static_assert(kFBMaxRootName < kNameField);
  PutU32(record.data(), kRootFlagsOffset, root.EntryFlags());

  TWriter out;
  out.Raw(record.data(), record.size());
  WriteList(out, root, 1);
  out.U8(0);  // the extra zero byte after the top-level list
  return std::move(out.bytes);
}

}  // namespace halvane
