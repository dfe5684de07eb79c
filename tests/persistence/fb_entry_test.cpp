// The name index of large containers: every lookup answers what a walk of
// the child list answers (first in list order, name ignoring case, type
// matching), through appends, deletions, renames and a save and load.
#include "persistence/fb_entry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "persistence/free_base_file.h"

namespace halvane {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// What the lookup must answer: the list walked from the start.
TFBEntry* Walk(const TFBContainer& container, std::string_view name, TFBEntryType type) {
  for (TFBEntry* e = container.FirstChild(); e; e = e->Next()) {
    if (e->EntryType() == type && SameText(e->Name(), name)) return e;
  }
  return nullptr;
}

constexpr TFBEntryType kTypes[] = {TFBEntryType::Node, TFBEntryType::Integer, TFBEntryType::String};

// Every name the test may have used, in several spellings, against every type.
void ExpectLookupsMatchTheWalk(const TFBContainer& container, int names, const char* when) {
  for (int n = 0; n < names; ++n) {
    for (const std::string& name :
         {"user" + std::to_string(n), "USER" + std::to_string(n), "User" + std::to_string(n)}) {
      for (TFBEntryType type : kTypes) {
        ASSERT_EQ(container.FindChild(name, type), Walk(container, name, type))
            << when << ": " << name << " type " << static_cast<int>(type);
      }
    }
  }
}

TEST(FBContainerIndex, LookupsAnswerAsTheListWalkThroughEveryChange) {
  constexpr int kNames = 300;
  std::mt19937 random(15);
  TFBRoot root("r");
  TFBContainer& users =
      *static_cast<TFBContainer*>(root.Append(std::make_unique<TFBNode>("Users")));
  std::vector<TFBEntry*> live;
  auto spelling = [&](int n) {
    static const char* const prefixes[] = {"user", "USER", "User"};
    return prefixes[random() % 3] + std::to_string(n);
  };
  // Appends with names repeated in other cases and types, as a tree may
  // hold them (a node and a value of one name).
  for (int i = 0; i < 900; ++i) {
    live.push_back(users.Append(
        TFBEntry::Make(kTypes[random() % 3], spelling(static_cast<int>(random() % kNames)))));
    if (i == 5) {
      EXPECT_FALSE(users.Indexed());
      ExpectLookupsMatchTheWalk(users, kNames, "small list");
    }
  }
  EXPECT_TRUE(users.Indexed());
  ExpectLookupsMatchTheWalk(users, kNames, "after the appends");

  // Deletions from the front, middle and end, of first and later bearers of
  // a name; renames of some of the rest.
  std::shuffle(live.begin(), live.end(), random);
  for (int i = 0; i < 400; ++i) {
    delete live.back();
    live.pop_back();
  }
  EXPECT_EQ(users.ChildCount(), live.size());
  ExpectLookupsMatchTheWalk(users, kNames, "after the deletions");
  for (int i = 0; i < 50; ++i) live[i]->SetName(spelling(static_cast<int>(random() % kNames)));
  ExpectLookupsMatchTheWalk(users, kNames, "after the renames");
  for (int i = 0; i < 200; ++i) {
    live.push_back(users.Append(
        TFBEntry::Make(kTypes[random() % 3], spelling(static_cast<int>(random() % kNames)))));
  }
  ExpectLookupsMatchTheWalk(users, kNames, "after more appends");

  // A loaded tree is indexed as well, with the same answers.
  TFBHeader header;
  std::unique_ptr<TFBRoot> loaded = ParseFreeBase(SerializeFreeBase(header, root), header);
  auto* loaded_users = static_cast<TFBContainer*>(loaded->FindChild("users", TFBEntryType::Node));
  ASSERT_NE(loaded_users, nullptr);
  EXPECT_TRUE(loaded_users->Indexed());
  EXPECT_EQ(loaded_users->ChildCount(), users.ChildCount());
  ExpectLookupsMatchTheWalk(*loaded_users, kNames, "after a load");
  for (int n = 0; n < kNames; ++n) {
    const std::string name = "user" + std::to_string(n);
    for (TFBEntryType type : kTypes) {
      TFBEntry* here = users.FindChild(name, type);
      TFBEntry* there = loaded_users->FindChild(name, type);
      ASSERT_EQ(here == nullptr, there == nullptr) << name;
      if (here) {
        EXPECT_EQ(here->Name(), there->Name());
      }
    }
  }

  // Emptied, the container answers nothing.
  while (users.FirstChild()) delete users.FirstChild();
  EXPECT_EQ(users.ChildCount(), 0u);
  ExpectLookupsMatchTheWalk(users, kNames, "emptied");
}

}  // namespace
}  // namespace halvane
