// The framework's shared operations, on the ripple filter: identifier list and list walking.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "image_filter.h"
#include "ripple_filter.h"

namespace {

// Drives filters from CreateInstance, plus small local subclasses, through the framework's base
// interface: building the identifier list, walking it, and ending an object's life. Tests make
// their own filters because GetIdList stores its buffer in the object, so an earlier call leaves
// state behind. NewFilter hands the object to a std::unique_ptr, so it relies on delete through
// FilterBase* working, which the last test checks by counting destructor runs in a static counter.
std::unique_ptr<FilterBase> NewFilter() { return std::unique_ptr<FilterBase>(CreateInstance()); }

TEST(IdList, IsCodeSemicolonNulAndBuiltOnce) {
    auto filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    // The code holds its letters low byte first: 0x52 'R', 0x49 'I', 0x50 'P', 0x4C 'L'.
    EXPECT_EQ(filter->GetId(), 0x4C504952u);
    const char* list = filter->GetIdList();
    ASSERT_NE(list, nullptr);
    // Six bytes are compared, so the NUL after the semicolon is checked too; a string comparison
    // would stop before it.
    EXPECT_EQ(std::memcmp(list, "RIPL;\0", 6), 0) << "list is \"" << std::string(list, 6) << "\"";
    EXPECT_EQ(filter->GetIdList(), list) << "a second call must return the identical buffer";
}

TEST(IdList, SeparateFiltersHaveSeparateLists) {
    auto first = NewFilter();
    auto second = NewFilter();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both filters are alive at once, so their addresses, and those of their lists, can be told
    // apart.
    EXPECT_NE(first.get(), second.get());
    const char* first_list = first->GetIdList();
    EXPECT_NE(first_list, second->GetIdList());
    // Asked again after the second list was built, which would expose one buffer shared by both
    // filters.
    EXPECT_EQ(first->GetIdList(), first_list);
}

// GetIdList asks GetId through the table, so a derived filter's code is the one listed.
class OtherFilter final : public FilterImplementation {
  public:
    std::uint32_t GetId() noexcept override { return 0x54534554; }  // "TEST"
    std::int32_t Apply(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*,
                       std::int32_t) noexcept override {
        return 1;
    }
    // Here `this` has the concrete type, and that is what DestroyAs receives; an override
    // inherited from a base would pass the base's type instead.
    void* Destroy(std::uint32_t flags) noexcept override { return DestroyAs(this, flags); }
};

TEST(IdList, UsesTheMostDerivedCode) {
    std::unique_ptr<ImageFilter> filter(new OtherFilter);
    // The override's 0x54534554 read low byte first gives T, E, S, T, and then the semicolon.
    EXPECT_STREQ(static_cast<FilterBase*>(filter.get())->GetIdList(), "TEST;");
}

// One row of the table. The pointers refer to string literals, so they outlive the copies the test
// framework makes.
struct SeparatorCase {
    const char* name;
    const char* text;
    std::ptrdiff_t expected;  // offset of the answer in text, or -1 for null
};

// Test names and messages show the case by its name, not its pointers.
void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

// Adds nothing of its own; TEST_P needs a class that carries the parameter type.
class FindNextSeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(FindNextSeparatorTest, Answers) {
    const SeparatorCase& c = GetParam();
    auto fresh = NewFilter();
    auto used = NewFilter();
    // Building the list fills this filter's cache, while `fresh` keeps an empty one, so the loop
    // covers both states.
    ASSERT_NE(used->GetIdList(), nullptr);
    // Any filter, in any state, gives the same answer.
    for (FilterBase* filter : {fresh.get(), used.get()}) {
        const char* answer = filter->FindNextSeparator(c.text);
        if (c.expected < 0) {
            EXPECT_EQ(answer, nullptr) << c.name;
        } else {
            // Compares addresses, so the answer must point into the caller's text. Offset 0 is a
            // real answer, which is why null is coded as -1.
            EXPECT_EQ(answer, c.text + c.expected) << c.name;
        }
    }
}

// A semicolon counts as a separator when something follows it: "RIPL;WAVE" gives 4, but "RIPL;"
// and ";" give null.
INSTANTIATE_TEST_SUITE_P(Table, FindNextSeparatorTest,
                         testing::Values(SeparatorCase{"null", nullptr, -1},
                                         SeparatorCase{"empty", "", -1},
                                         SeparatorCase{"no_semicolon", "RIPL", -1},
                                         SeparatorCase{"one_entry", "RIPL;", -1},
                                         SeparatorCase{"two_entries", "RIPL;WAVE;", 4},
                                         SeparatorCase{"unterminated_second", "RIPL;WAVE", 4},
                                         SeparatorCase{"leading_semicolon", ";RIPL", 0},
                                         SeparatorCase{"only_semicolon", ";", -1}),
                         [](const testing::TestParamInfo<SeparatorCase>& info) {
                             // These become part of the test names, so they must be unique and
                             // hold just letters, digits and underscores.
                             return info.param.name;
                         });

TEST(FindNextSeparator, WalksAList) {
    auto filter = NewFilter();
    const char* list = "RIPL;WAVE;TWRL;";
    std::string seen;
    // Entries start at offsets 0, 5 and 10, with separators at 4 and 9. The semicolon at 14 ends
    // the text, so the third search gives null and the loop stops.
    for (const char* entry = list;;) {
        seen += std::string(entry, entry + 4) + "|";
        const char* separator = filter->FindNextSeparator(entry);
        if (separator == nullptr) {
            break;
        }
        // Steps over the semicolon. Searching from the semicolon itself would find it again at
        // offset 0 and never advance.
        entry = separator + 1;
    }
    EXPECT_EQ(seen, "RIPL|WAVE|TWRL|");
}

TEST(Lifecycle, FieldsStartZeroAndDestroyReturnsTheObject) {
    // Held by a raw pointer because the Destroy call at the end disposes of it; an owning pointer
    // would free it a second time.
    FilterBase* filter = CreateInstance();
    ASSERT_NE(filter, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(filter);
    std::uint32_t reserved[2];
    // Copies raw bytes at the layout's offset, which checks where the fields lie as well as their
    // values. Two adjacent 32-bit fields are read at once.
    std::memcpy(reserved, bytes + FilterBaseLayout::kReserved1Offset, sizeof reserved);
    char* cache = nullptr;
    std::memcpy(&cache, bytes + FilterBaseLayout::kIdListCacheOffset, sizeof cache);
    EXPECT_EQ(reserved[0], 0u);
    EXPECT_EQ(reserved[1], 0u);
    EXPECT_EQ(cache, nullptr);
    const char* list = filter->GetIdList();
    // Copies the stored pointer again, now that GetIdList has had reason to set it.
    std::memcpy(&cache, bytes + FilterBaseLayout::kIdListCacheOffset, sizeof cache);
    EXPECT_EQ(cache, list);
    EXPECT_EQ(filter->Destroy(kDestroyFreeStorage), static_cast<void*>(filter));
}

// Counts the runs of its destructor, so a way of freeing that skips the chain fails here and
// not only under LeakSanitizer or valgrind.
class CountedFilter final : public FilterImplementation {
  public:
    static inline int destroyed = 0;
    ~CountedFilter() { ++destroyed; }
    std::uint32_t GetId() noexcept override { return 0x544E4E43; }  // "CNNT"
    std::int32_t Apply(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*,
                       std::int32_t) noexcept override {
        return 1;
    }
    void* Destroy(std::uint32_t flags) noexcept override { return DestroyAs(this, flags); }
};

TEST(Lifecycle, DeleteWorksThroughEveryStaticType) {
    // The counter is shared by all CountedFilter objects, so it restarts here for the totals below
    // to hold on a repeated run.
    CountedFilter::destroyed = 0;
    ImageFilter* as_interface = new CountedFilter;
    FilterBase* as_base = new CountedFilter;
    auto* as_counted = new CountedFilter;
    // Two of the three get a list to release; `as_interface` is deleted without one, so both
    // states are covered.
    as_base->GetIdList();
    as_counted->GetIdList();
    // GCC and Clang warn about a non-virtual destructor here without noticing that the
    // destroying operator delete never calls it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#pragma GCC diagnostic ignored "-Wdelete-abstract-non-virtual-dtor"
    delete as_interface;
    EXPECT_EQ(CountedFilter::destroyed, 1) << "delete through ImageFilter*";
    delete as_base;
    EXPECT_EQ(CountedFilter::destroyed, 2) << "delete through FilterBase*";
    delete as_counted;
    EXPECT_EQ(CountedFilter::destroyed, 3) << "delete through the filter's own type";
    // The module's filter the same way; its identifier lists leak under LeakSanitizer and
    // valgrind if its chain is cut short.
    ImageFilter* ripple_as_interface = CreateInstance();
    FilterBase* ripple_as_base = CreateInstance();
    ripple_as_base->GetIdList();
    delete ripple_as_interface;
    delete ripple_as_base;
#pragma GCC diagnostic pop
    {
        // The inner scope ends these three owners before the count is read: 3 earlier deletes plus
        // 3 here make 6.
        std::unique_ptr<ImageFilter> owned_interface(new CountedFilter);
        std::unique_ptr<FilterBase> owned_base(new CountedFilter);
        std::unique_ptr<CountedFilter> owned(new CountedFilter);
        EXPECT_NE(owned_base->GetIdList(), nullptr);
        EXPECT_NE(owned->GetIdList(), nullptr);
    }
    EXPECT_EQ(CountedFilter::destroyed, 6) << "std::unique_ptr of each type";
    std::unique_ptr<RippleFilter> owned_ripple(static_cast<RippleFilter*>(CreateInstance()));
    EXPECT_NE(owned_ripple->GetIdList(), nullptr);
}

}  // namespace
