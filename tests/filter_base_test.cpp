// The framework's shared operations, on the ripple filter: identifier list and list walking.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "image_filter.h"
#include "ripple_filter.h"

namespace {

std::unique_ptr<FilterBase> NewFilter() { return std::unique_ptr<FilterBase>(CreateInstance()); }

TEST(IdList, IsCodeSemicolonNulAndBuiltOnce) {
    auto filter = NewFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetId(), 0x4C504952u);
    const char* list = filter->GetIdList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::memcmp(list, "RIPL;\0", 6), 0) << "list is \"" << std::string(list, 6) << "\"";
    EXPECT_EQ(filter->GetIdList(), list) << "a second call must return the identical buffer";
}

TEST(IdList, SeparateFiltersHaveSeparateLists) {
    auto first = NewFilter();
    auto second = NewFilter();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    const char* first_list = first->GetIdList();
    EXPECT_NE(first_list, second->GetIdList());
    EXPECT_EQ(first->GetIdList(), first_list);
}

// GetIdList asks GetId through the table, so a derived filter's code is the one listed.
class OtherFilter final : public FilterBase {
  public:
    std::uint32_t GetId() noexcept override { return 0x54534554; }  // "TEST"
    std::int32_t Apply(std::int32_t, std::int32_t, const std::uint8_t*, std::uint8_t*,
                       std::int32_t) noexcept override {
        return 1;
    }
    void* Destroy(std::uint32_t flags) noexcept override { return DestroyAs(this, flags); }
};

TEST(IdList, UsesTheMostDerivedCode) {
    std::unique_ptr<ImageFilter> filter(new OtherFilter);
    EXPECT_STREQ(static_cast<FilterBase*>(filter.get())->GetIdList(), "TEST;");
}

struct SeparatorCase {
    const char* name;
    const char* text;
    std::ptrdiff_t expected;  // offset of the answer in text, or -1 for null
};

class FindNextSeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(FindNextSeparatorTest, Answers) {
    const SeparatorCase& c = GetParam();
    auto fresh = NewFilter();
    auto used = NewFilter();
    ASSERT_NE(used->GetIdList(), nullptr);
    // Any filter, in any state, gives the same answer.
    for (FilterBase* filter : {fresh.get(), used.get()}) {
        const char* answer = filter->FindNextSeparator(c.text);
        if (c.expected < 0) {
            EXPECT_EQ(answer, nullptr) << c.name;
        } else {
            EXPECT_EQ(answer, c.text + c.expected) << c.name;
        }
    }
}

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
                             return info.param.name;
                         });

TEST(FindNextSeparator, WalksAList) {
    auto filter = NewFilter();
    const char* list = "RIPL;WAVE;TWRL;";
    std::string seen;
    for (const char* entry = list;;) {
        seen += std::string(entry, entry + 4) + "|";
        const char* separator = filter->FindNextSeparator(entry);
        if (separator == nullptr) {
            break;
        }
        entry = separator + 1;
    }
    EXPECT_EQ(seen, "RIPL|WAVE|TWRL|");
}

TEST(Lifecycle, FieldsStartZeroAndDestroyReturnsTheObject) {
    FilterBase* filter = CreateInstance();
    ASSERT_NE(filter, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(filter);
    std::uint32_t reserved[2];
    std::memcpy(reserved, bytes + FilterBaseLayout::kReserved1Offset, sizeof reserved);
    char* cache = nullptr;
    std::memcpy(&cache, bytes + FilterBaseLayout::kIdListCacheOffset, sizeof cache);
    EXPECT_EQ(reserved[0], 0u);
    EXPECT_EQ(reserved[1], 0u);
    EXPECT_EQ(cache, nullptr);
    const char* list = filter->GetIdList();
    std::memcpy(&cache, bytes + FilterBaseLayout::kIdListCacheOffset, sizeof cache);
    EXPECT_EQ(cache, list);
    EXPECT_EQ(filter->Destroy(kDestroyFreeStorage), static_cast<void*>(filter));
}

TEST(Lifecycle, DeleteWorksThroughEveryStaticType) {
    // Leaks here show up under LeakSanitizer and valgrind.
    ImageFilter* as_interface = CreateInstance();
    FilterBase* as_base = CreateInstance();
    auto* as_ripple = static_cast<RippleFilter*>(CreateInstance());
    as_base->GetIdList();
    as_ripple->GetIdList();
    // GCC and Clang warn about a non-virtual destructor here without noticing that the
    // destroying operator delete never calls it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
#pragma GCC diagnostic ignored "-Wdelete-abstract-non-virtual-dtor"
    delete as_interface;
    delete as_base;
    delete as_ripple;
#pragma GCC diagnostic pop
    std::unique_ptr<RippleFilter> owned(static_cast<RippleFilter*>(CreateInstance()));
    EXPECT_NE(owned->GetIdList(), nullptr);
}

}  // namespace
