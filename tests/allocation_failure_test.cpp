// Out of memory at the module boundary: CreateInstance returns null, GetIdList returns null and
// can try again. The program replaces glibc's malloc so that it fails on demand.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "image_filter.h"

extern "C" void* __libc_malloc(std::size_t size);

namespace {
bool fail_allocations = false;

struct FailingAllocations {
    FailingAllocations() { fail_allocations = true; }
    ~FailingAllocations() { fail_allocations = false; }
};
}  // namespace

extern "C" void* malloc(std::size_t size) {
    return fail_allocations ? nullptr : __libc_malloc(size);
}

namespace {

TEST(OutOfMemory, CreateInstanceReturnsNull) {
    FilterBase* filter;
    {
        FailingAllocations failing;
        filter = CreateInstance();
    }
    EXPECT_EQ(filter, nullptr);
}

TEST(OutOfMemory, GetIdListReturnsNullThenRecovers) {
    FilterBase* filter = CreateInstance();
    ASSERT_NE(filter, nullptr);
    const char* list;
    {
        FailingAllocations failing;
        list = filter->GetIdList();
    }
    EXPECT_EQ(list, nullptr);
    char* cache = reinterpret_cast<char*>(1);
    std::memcpy(&cache,
                reinterpret_cast<const char*>(filter) + FilterBaseLayout::kIdListCacheOffset,
                sizeof cache);
    EXPECT_EQ(cache, nullptr) << "a failed GetIdList must leave idListCache null";
    list = filter->GetIdList();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list, "RIPL;");
    filter->Destroy(kDestroyFreeStorage);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
