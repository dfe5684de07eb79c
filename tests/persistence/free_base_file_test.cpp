/*
 * Tests the reader and writer of the database file format against images built byte by byte with
 * FBImage. Every truncation and each hostile length, type, depth or header must be refused with
 * EFreeBase, and unusual but valid headers must still read. The nesting limit must hold both ways,
 * and written images must match the expected bytes. Nested and OneEntry build shared images, and
 * Parse discards the header when only the tree matters.
 */
#include "persistence/free_base_file.h"

#include <gtest/gtest.h>

#include "fb_dump.h"
#include "fb_image.h"

namespace halvane {
namespace {

using testing::Dump;
using testing::FBImage;

std::unique_ptr<TFBRoot> Parse(const std::vector<uint8_t>& bytes) {
  TFBHeader header;
  return ParseFreeBase(bytes, header);
}

// n nested nodes "n", the innermost holding an integer.
FBImage Nested(size_t n) {
  FBImage image;
  image.Header("deep", 0);
  for (size_t i = 0; i < n; ++i) image.Entry(1, "n");
  image.Entry(2, "v").U32(1);
  // n + 1 zero bytes end the n node lists and the top-level list; the End after them is the extra
  // byte after the top-level list.
  for (size_t i = 0; i <= n; ++i) image.End();
  image.End();
  return image;
}

FBImage OneEntry() {
  FBImage image;
  image.Header("db", 0).Entry(2, "x").U32(5).End().End();
  return image;
}

TEST(FreeBaseFile, EveryTruncationIsCorrupt) {
  FBImage image;
  // The image holds one entry of each type 1 to 6, so cuts land inside every payload as well as in
  // names, the header and list ends.
  image.Header("db", 0).Entry(1, "Node").Entry(3, "Text").U32(3).Text("abc");
  image.Entry(5, "F").Zeros(10).End().Entry(4, "B").U32(2).U8(1).U8(2);
  image.Entry(6, "W").U32(2).U8(0).U8(0).End().End();
  const auto& full = image.bytes;
  // Every prefix up to two bytes short must fail; one byte short is the readable case after the
  // loop.
  for (size_t size = 0; size + 1 < full.size(); ++size) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(Parse(cut), EFreeBase) << "size " << size;
  }
  // The extra zero byte after the top-level list is not needed to read it.
  std::vector<uint8_t> without_extra(full.begin(), full.end() - 1);
  EXPECT_NO_THROW(Parse(without_extra));
}

TEST(FreeBaseFile, HostileLengthsAndStructureAreCorrupt) {
  auto header = [] {
    FBImage image;
    image.Header("db", 0);
    return image;
  };
  struct Case {
    const char* what;
    FBImage image;
  };
  // Lengths far beyond the data must be refused. Header size 7 is below the 8 bytes that magic,
  // size and version take, and version 2 is refused while version 0 in the next test reads.
  const Case cases[] = {
      {"name length 4 GiB", header().U8(2).U32(0xFFFFFFFF).Text("abc").End().End()},
      {"name length 2 GiB", header().U8(3).U32(0x7FFFFFFF).Zeros(20)},
      {"string length 4 GiB", header().Entry(3, "s").U32(0xFFFFFFFF).Text("x").End().End()},
      {"string one past the end", header().Entry(3, "s").U32(3).Text("ab")},
      {"binary size 4 GiB", header().Entry(4, "b").U32(0xFFFFFFF0).Zeros(8)},
      {"wide count 4 GiB", header().Entry(6, "w").U32(0xFFFFFFFF).Zeros(8)},
      {"float cut short", header().Entry(5, "f").Zeros(9)},
      {"type 7", header().Entry(7, "x").U32(0).End().End()},
      {"type 255", header().U8(255).End().End()},
      {"nesting 65 deep", Nested(65)},
      {"header size 0", FBImage().Text("RRFB").U16(0).U16(1).Zeros(60).End().End()},
      {"header size 7", FBImage().Text("RRFB").U16(7).U16(1).Zeros(60).End().End()},
      {"header size 100, file shorter", FBImage().Text("RRFB").U16(100).U16(1).Zeros(80)},
      {"wrong magic", FBImage().Text("RRFA").U16(64).U16(1).Zeros(56).End().End()},
      {"version 2", FBImage().Header("db", 0, 1, 1, 64, 2).End().End()},
      {"8 bytes", FBImage().Text("RRFB").U16(64).U16(1)},
      {"empty", FBImage()},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(Parse(c.image.bytes), EFreeBase) << c.what;
  }
}

TEST(FreeBaseFile, UnusualButReadableHeaders) {
  struct Case {
    const char* what;
    FBImage image;
    std::string root_name;
    double created;
  };
  FBImage wide;  // a 100-byte header: the 36 bytes after the known record are skipped
  wide.Header("big", 0, 3.5, 4.5, 100).Zeros(36).Entry(2, "x").U32(5).End().End();
  FBImage short_header;  // 8 bytes: no times, no name; the body follows at once
  short_header.Text("RRFB").U16(8).U16(1).Entry(2, "x").U32(5).End().End();
  FBImage version0;
  version0.Header("old", 0, 2.0, 2.0, 64, 0).Entry(2, "x").U32(5).End().End();
  FBImage long_name;  // 32 name bytes without a terminator: 31 are taken
  long_name.Text("RRFB").U16(64).U16(1).U16(0).F64(1).F64(1).Text(std::string(32, 'n'));
  long_name.U32(0).U16(0).Entry(2, "x").U32(5).End().End();
  const Case cases[] = {
      {"header of 100 bytes", wide, "big", 3.5},
      {"header of 8 bytes", short_header, "", 0},
      {"version 0", version0, "old", 2.0},
      {"unterminated root name", long_name, std::string(31, 'n'), 1},
  };
  for (const Case& c : cases) {
    TFBHeader header;
    std::unique_ptr<TFBRoot> root;
    ASSERT_NO_THROW(root = ParseFreeBase(c.image.bytes, header)) << c.what;
    EXPECT_EQ(root->Name(), c.root_name) << c.what;
    EXPECT_EQ(header.Created, c.created) << c.what;
    // Asking for "X" finds the entry "x", so the lookup ignores case.
    auto* x = dynamic_cast<TFBInteger*>(root->FindChild("X", TFBEntryType::Integer));
    ASSERT_NE(x, nullptr) << c.what;
    EXPECT_EQ(x->Value(), 5) << c.what;
  }
}

TEST(FreeBaseFile, NestingLimitIsTheSameForReadingAndWriting) {
  TFBHeader header;
  std::unique_ptr<TFBRoot> root;
  // kFBMaxDepth - 1 nested nodes reads, and the image written from it reads back with the same
  // dump.
  ASSERT_NO_THROW(root = ParseFreeBase(Nested(kFBMaxDepth - 1).bytes, header));
  auto image = SerializeFreeBase(header, *root);
  EXPECT_EQ(Dump(*Parse(image)), Dump(*root));

  // One level more than a file may hold is refused on the way out as well.
  auto* deepest = static_cast<TFBContainer*>(root->FirstChild());
  while (auto* next = dynamic_cast<TFBContainer*>(deepest->FirstChild())) deepest = next;
  // The added node, with an integer inside, makes kFBMaxDepth nested nodes, one more than the
  // image read above.
  deepest->Append(std::make_unique<TFBNode>("too deep"));
  static_cast<TFBContainer*>(deepest->LastChild())->Append(std::make_unique<TFBInteger>("v"));
  EXPECT_THROW(SerializeFreeBase(header, *root), EFreeBase);
}

TEST(FreeBaseFile, SerializedRootNameIsCutTo31AndFlagsKept) {
  TFBHeader header;
  header.Created = 1.25;
  header.Saved = 2.5;
  TFBRoot root(std::string(40, 'r'));
  root.SetEntryFlags(0xA1B2C3D4);
  auto bytes = SerializeFreeBase(header, root);

  FBImage expected;
  // 31 name characters and a terminator fill the 32-byte field; the two End bytes give the empty
  // top-level list and the extra byte.
  expected.Header(std::string(31, 'r'), 0xA1B2C3D4, 1.25, 2.5).End().End();
  EXPECT_EQ(bytes, expected.bytes);

  // Parsed and written again, an image comes back byte for byte.
  TFBHeader parsed;
  auto one = ParseFreeBase(OneEntry().bytes, parsed);
  // The header written back is the one parsed, times included, so the image must match exactly.
  EXPECT_EQ(SerializeFreeBase(parsed, *one), OneEntry().bytes);
}

}  // namespace
}  // namespace halvane
