// The substring functions at their boundaries: buffer sizes, unset groups, group numbers at and
// beyond the count, the list block's layout, and failing allocations.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "alloc_hooks.h"

namespace {

// "hello world": the whole match, group 1 "world", group 2 unset, group 3 "hello", group 4 empty.
const char kSubject[] = "hello world";
// Pairs of start and end offsets, with group n at indexes 2n and 2n+1. Group 1 is 6 to 11, five
// bytes. Group 2 at -1, -1 and group 4 at 3, 3 both read as an empty string of length 0.
const int kVector[] = {0, 11, 6, 11, -1, -1, 0, 5, 3, 3};
// Counts pairs, not integers: the ten entries above make five, so 0 to 4 are the valid group
// numbers.
const int kCount = 5;

// A null text marks a call that must fail and leave the caller's output as it was.
struct PairCase {
  int number;
  int result;  // length, or a result code
  const char* text;
};

// Group numbers against the count of 5.
const PairCase kPairs[] = {
    {0, 11, "hello world"}, {1, 5, "world"}, {2, 0, ""}, {3, 5, "hello"}, {4, 0, ""},
    {5, ResultNoSuchGroup, nullptr}, {-1, ResultNoSuchGroup, nullptr},
    {1000, ResultNoSuchGroup, nullptr},
};

// The buffer is filled with # first, so a refused group number can be seen to write nothing, not
// even a zero byte.
TEST(Substrings, CopyIntoABuffer) {
  for (const PairCase& c : kPairs) {
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(vre_copy_substring(kSubject, kVector, kCount, c.number, buffer, sizeof buffer),
              c.result)
        << c.number;
    if (c.text != nullptr) {
      EXPECT_STREQ(buffer, c.text) << c.number;
    } else {
      EXPECT_EQ(buffer[0], '#') << c.number;
    }
  }
}

TEST(Substrings, CopyNeedsRoomForTheZeroByte) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  // "world" takes five bytes plus the zero byte, so a size of 5 is one short and 6 below is the
  // smallest that works. The unset group likewise needs 1 and fails with 0.
  EXPECT_EQ(vre_copy_substring(kSubject, kVector, kCount, 1, buffer, 5), ResultOutOfMemory);
  EXPECT_EQ(std::string(buffer, 8), "########");
  EXPECT_EQ(vre_copy_substring(kSubject, kVector, kCount, 2, buffer, 0), ResultOutOfMemory);
  EXPECT_EQ(vre_copy_substring(kSubject, kVector, kCount, 1, buffer, 6), 5);
  // The explicit length 8 takes the comparison past the zero byte and shows that the two bytes
  // after it are still #.
  EXPECT_EQ(std::string(buffer, 8), std::string("world\0##", 8));
  EXPECT_EQ(vre_copy_substring(kSubject, kVector, kCount, 2, buffer, 1), 0);
  EXPECT_EQ(buffer[0], '\0');
}

TEST(Substrings, GetInABlockOfItsOwn) {
  for (const PairCase& c : kPairs) {
    // Fresh hooks for each group number, so the counts and sizes below belong to this one call.
    ScopedAllocHooks hooks;
    const char* sentinel = "untouched";
    const char* result = sentinel;
    EXPECT_EQ(vre_get_substring(kSubject, kVector, kCount, c.number, &result), c.result)
        << c.number;
    if (c.text == nullptr) {
      EXPECT_EQ(result, sentinel) << c.number;
      // The group number has to be rejected before any memory is requested.
      EXPECT_EQ(hooks.record().calls, 0) << c.number;
      continue;
    }
    EXPECT_STREQ(result, c.text) << c.number;
    // An unset or empty group still gets a block, of one byte for the zero.
    EXPECT_EQ(hooks.record().lastSize, strlen(c.text) + 1) << c.number;
    vre_free_substring(result);
    // The block is already released here; only its address is compared.
    EXPECT_EQ(hooks.record().lastFreed, result);
    EXPECT_TRUE(hooks.record().live.empty());
    EXPECT_FALSE(hooks.record().foreignFree);
  }
}

TEST(Substrings, GetFailsWhenTheAllocationFails) {
  ScopedAllocHooks hooks(1);
  const char* sentinel = "untouched";
  const char* result = sentinel;
  EXPECT_EQ(vre_get_substring(kSubject, kVector, kCount, 1, &result), ResultOutOfMemory);
  EXPECT_EQ(result, sentinel);
}

// List blocks: pointers, strings and the block's size for several counts.
struct ListCase {
  // How many pairs the call is told about, which may be fewer than kVector holds; the list then
  // stops at that group.
  int count;
  std::vector<std::string> strings;
};

const ListCase kLists[] = {
    {0, {}},
    {1, {"hello world"}},
    {2, {"hello world", "world"}},
    {5, {"hello world", "world", "", "hello", ""}},
};

// Checks that the whole list is one block with no gaps. For a count of 2 that is three pointers,
// the last one null, then 12 bytes for "hello world" and 6 for "world", each with its zero byte.
TEST(Substrings, ListBlock) {
  for (const ListCase& c : kLists) {
    ScopedAllocHooks hooks;
    const char** list = nullptr;
    ASSERT_EQ(vre_get_substring_list(kSubject, kVector, c.count, &list), 0) << c.count;
    EXPECT_EQ(hooks.record().calls, 1) << c.count;
    size_t size = sizeof(char*) * (c.strings.size() + 1);
    for (const std::string& s : c.strings) size += s.size() + 1;
    EXPECT_EQ(hooks.record().lastSize, size) << c.count;
    const char* blockEnd = reinterpret_cast<const char*>(list) + size;
    // Strings follow the pointers in group order, each right after the previous one's zero byte.
    const char* expectedAt = reinterpret_cast<const char*>(list + c.count + 1);
    for (int n = 0; n < c.count; ++n) {
      EXPECT_EQ(list[n], expectedAt) << c.count << " " << n;
      EXPECT_STREQ(list[n], c.strings[n].c_str()) << c.count << " " << n;
      expectedAt += c.strings[n].size() + 1;
    }
    // After the last string the position must be the end of the block, so there is neither padding
    // nor overrun.
    EXPECT_EQ(expectedAt, blockEnd) << c.count;
    EXPECT_EQ(list[c.count], nullptr) << c.count;
    vre_free_substring_list(list);
    // Freeing the list pointer is enough: the strings lie in the same block and must not be freed
    // one by one.
    EXPECT_EQ(hooks.record().lastFreed, static_cast<void*>(list));
    EXPECT_TRUE(hooks.record().live.empty());
  }
}

TEST(Substrings, ListFailsWhenTheAllocationFails) {
  ScopedAllocHooks hooks(1);
  // Any distinct non-null address will do as the marker; it is compared and never followed.
  const char** sentinel = reinterpret_cast<const char**>(&hooks);
  const char** list = sentinel;
  EXPECT_EQ(vre_get_substring_list(kSubject, kVector, kCount, &list), ResultOutOfMemory);
  EXPECT_EQ(list, sentinel);
}

// A subject with zero bytes in it: lengths come from the offsets, not from a terminator.
TEST(Substrings, ZeroBytesInsideTheSubject) {
  // The array has no terminator of its own, so the end offset 4 is the only thing that marks where
  // the subject stops.
  const char subject[] = {'a', '\0', 'b', 'c'};
  const int vector[] = {0, 4};
  char buffer[8];
  EXPECT_EQ(vre_copy_substring(subject, vector, 1, 0, buffer, sizeof buffer), 4);
  // Five bytes are compared: the four of the subject, including the zero inside, and the
  // terminator that the copy adds.
  EXPECT_EQ(std::string(buffer, 5), std::string("a\0bc\0", 5));
  const char** list = nullptr;
  ASSERT_EQ(vre_get_substring_list(subject, vector, 1, &list), 0);
  EXPECT_EQ(std::string(list[0], 5), std::string("a\0bc\0", 5));
  vre_free_substring_list(list);
}

}  // namespace
