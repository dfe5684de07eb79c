// Feeds arbitrary bytes to the database loader. Whatever it accepts must be
// writable, and the written image must read back and write again to the same
// bytes; floats must survive a trip through double. Anything else, a crash, a
// hang or an unbounded allocation, is a finding.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "persistence/free_base_file.h"

namespace {

using halvane::TFBContainer;
using halvane::TFBEntry;
using halvane::TFBEntryType;
using halvane::TFBFloat;

void CheckFloats(const TFBContainer& container) {
  for (const TFBEntry* e = container.FirstChild(); e; e = e->Next()) {
    if (e->IsContainer()) CheckFloats(static_cast<const TFBContainer&>(*e));
    if (e->EntryType() != TFBEntryType::Float) continue;
    double value = static_cast<const TFBFloat*>(e)->Value();
    if (std::isnan(value)) continue;
    double back = halvane::ExtendedToDouble(halvane::DoubleToExtended(value));
    if (std::memcmp(&back, &value, sizeof value) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  halvane::TFBHeader header;
  std::unique_ptr<halvane::TFBRoot> root;
  try {
    root = halvane::ParseFreeBase({data, size}, header);
  } catch (const halvane::EFreeBase&) {
    return 0;
  }
  CheckFloats(*root);
  std::vector<uint8_t> image = halvane::SerializeFreeBase(header, *root);
  halvane::TFBHeader again;
  auto reread = halvane::ParseFreeBase(image, again);
  if (halvane::SerializeFreeBase(again, *reread) != image) __builtin_trap();
  return 0;
}
