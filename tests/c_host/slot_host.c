/* A host written in C: it knows the filter only as a table of five slots and an object layout,
 * both written out here independently of the C++ header, so a change to either breaks it.
 *
 *   c_slot_host MODULE
 */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

/* Member functions are __thiscall on 32-bit Windows; elsewhere `this` is the first argument.
 * GCC's C front end applies thiscall to these pointer types but warns that C has no class
 * methods, so that one warning is off here. */
#if defined(_WIN32) && defined(__i386__)
#define SLOT __attribute__((thiscall))
#pragma GCC diagnostic ignored "-Wattributes"
#else
#define SLOT
#endif

struct Filter;
typedef uint32_t(SLOT* GetIdSlot)(struct Filter*);
typedef int32_t(SLOT* ApplySlot)(struct Filter*, int32_t, int32_t, const uint8_t*, uint8_t*,
                                 int32_t);
typedef void*(SLOT* DestroySlot)(struct Filter*, uint32_t);
typedef const char*(SLOT* GetIdListSlot)(struct Filter*);
typedef const char*(SLOT* FindNextSeparatorSlot)(struct Filter*, const char*);

struct Filter {
    void (**table)(void); /* the slots, cast to their types before a call */
    uint32_t reserved1;
    uint32_t reserved2;
    char* idListCache;
};
typedef struct Filter* (*CreateInstanceFunction)(void);

static int failures = 0;

#define CHECK(condition, ...)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

static uint32_t GetId(struct Filter* f) { return ((GetIdSlot)f->table[0])(f); }
static int32_t Apply(struct Filter* f, int32_t w, int32_t h, const uint8_t* s, uint8_t* d) {
    return ((ApplySlot)f->table[1])(f, w, h, s, d, 0);
}
static void* Destroy(struct Filter* f, uint32_t flags) {
    return ((DestroySlot)f->table[2])(f, flags);
}
static const char* GetIdList(struct Filter* f) { return ((GetIdListSlot)f->table[3])(f); }
static const char* FindNext(struct Filter* f, const char* t) {
    return ((FindNextSeparatorSlot)f->table[4])(f, t);
}

static void CheckLayoutAndIdentity(struct Filter* f) {
    CHECK(offsetof(struct Filter, idListCache) == sizeof(void*) + 8, "layout of this host");
    CHECK(f->reserved1 == 0 && f->reserved2 == 0, "reserved fields %u %u", (unsigned)f->reserved1,
          (unsigned)f->reserved2);
    CHECK(f->idListCache == NULL, "idListCache %p before GetIdList", (void*)f->idListCache);
    CHECK(GetId(f) == 0x4C504952u, "GetId 0x%08X", (unsigned)GetId(f));
    const char* list = GetIdList(f);
    CHECK(list != NULL && memcmp(list, "RIPL;", 6) == 0, "list \"%s\"", list ? list : "(null)");
    CHECK(f->idListCache == list, "idListCache %p, list %p", (void*)f->idListCache,
          (const void*)list);
    CHECK(GetIdList(f) == list, "second GetIdList gave another pointer");
}

static void CheckFindNextSeparator(struct Filter* f) {
    static const char two[] = "RIPL;WAVE;";
    static const char leading[] = ";RIPL";
    CHECK(FindNext(f, NULL) == NULL, "null text");
    CHECK(FindNext(f, "") == NULL, "empty text");
    CHECK(FindNext(f, "RIPL") == NULL, "no semicolon");
    CHECK(FindNext(f, "RIPL;") == NULL, "last entry");
    CHECK(FindNext(f, two) == two + 4, "two entries");
    CHECK(FindNext(f, leading) == leading, "leading semicolon");
}

/* 100 x 100: pixel (49, 50) receives (41, 50) and (45, 45) receives (25, 25). */
static void CheckApply(struct Filter* f) {
    enum { kSize = 100, kStride = 300 };
    uint8_t* source = malloc(kStride * kSize);
    uint8_t* destination = malloc(kStride * kSize);
    if (!source || !destination) {
        CHECK(0, "out of memory");
        free(source);
        free(destination);
        return;
    }
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = source + y * kStride + 3 * x;
            p[0] = (uint8_t)x;
            p[1] = (uint8_t)y;
            p[2] = 0x77;
        }
    }
    CHECK(Apply(f, kSize, kSize, source, destination) == 1, "Apply result");
    const uint8_t* a = destination + 50 * kStride + 3 * 49;
    const uint8_t* b = destination + 45 * kStride + 3 * 45;
    CHECK(a[0] == 41 && a[1] == 50, "(49, 50) received (%d, %d)", a[0], a[1]);
    CHECK(b[0] == 25 && b[1] == 25, "(45, 45) received (%d, %d)", b[0], b[1]);
    CHECK(Apply(f, 0, 5, NULL, NULL) == 1, "empty image");
    free(source);
    free(destination);
}

#if defined(_WIN32) && defined(__i386__)
/* Each slot called exactly as MSVC-compiled code calls a member function: `this` in ECX, the
 * arguments pushed right to left, nothing taken off the stack by the caller afterwards, and the
 * stack aligned to 4 bytes only. The callee must pop 4 bytes per argument, and must not need a
 * 16-byte aligned stack. */
struct MsvcCall {
    void (*slot)(void);
    struct Filter* self;
    uint32_t count;
    uint32_t args[5];
};

/* Returns the slot's EAX; *popped receives the bytes the callee took off the stack. */
static uint32_t CallAsMsvc(struct MsvcCall call, int32_t* popped) {
    const struct MsvcCall* block = &call;
    uint32_t result;
    int32_t delta;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        /* ESP 4 mod 16 at the call: MSVC keeps the stack 4-byte aligned, no more. */
        "andl $-16, %%esp\n\t"
        "movl 8(%%esi), %%edx\n\t"
        "shll $2, %%edx\n\t"
        "negl %%edx\n\t"
        "addl $12, %%edx\n\t"
        "andl $15, %%edx\n\t"
        "subl %%edx, %%esp\n\t"
        "movl 8(%%esi), %%edx\n"
        "1:\n\t"
        "testl %%edx, %%edx\n\t"
        "jz 2f\n\t"
        "decl %%edx\n\t"
        "pushl 12(%%esi,%%edx,4)\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "movl (%%esi), %%eax\n\t"
        "movl 4(%%esi), %%ecx\n\t"
        "movl %%esp, %%esi\n\t"
        "call *%%eax\n\t"
        "movl %%esp, %%edx\n\t"
        "subl %%esi, %%edx\n\t"
        "movl %%edi, %%esp\n\t"
        : "=a"(result), "=d"(delta), "+S"(block)
        :
        : "ecx", "edi", "memory", "cc");
    *popped = delta;
    return result;
}

static void CheckMsvcCallingShape(CreateInstanceFunction create) {
    static const char two[] = "RIPL;WAVE;";
    uint8_t source[12 * 12 * 3] = {0};
    uint8_t destination[sizeof source];
    struct Filter* f = create();
    if (!f) {
        CHECK(0, "out of memory");
        return;
    }
    int32_t popped = -1;
    uint32_t result;

    result = CallAsMsvc((struct MsvcCall){f->table[0], f, 0, {0}}, &popped);
    CHECK(result == 0x4C504952u && popped == 0, "GetId: 0x%08X, popped %d", (unsigned)result,
          (int)popped);
    result = CallAsMsvc((struct MsvcCall){f->table[1],
                                          f,
                                          5,
                                          {12, 12, (uint32_t)(uintptr_t)source,
                                           (uint32_t)(uintptr_t)destination, 0}},
                        &popped);
    CHECK(result == 1 && popped == 20, "Apply: %u, popped %d (expected 20)", (unsigned)result,
          (int)popped);
    result = CallAsMsvc((struct MsvcCall){f->table[3], f, 0, {0}}, &popped);
    CHECK(result == (uint32_t)(uintptr_t)f->idListCache && result != 0 && popped == 0,
          "GetIdList: 0x%08X, popped %d", (unsigned)result, (int)popped);
    result = CallAsMsvc((struct MsvcCall){f->table[4], f, 1, {(uint32_t)(uintptr_t)two}}, &popped);
    CHECK(result == (uint32_t)(uintptr_t)(two + 4) && popped == 4,
          "FindNextSeparator: 0x%08X, popped %d (expected 4)", (unsigned)result, (int)popped);
    /* What MSVC emits for `delete filter` through a virtual destructor: slot 2, flags 1. */
    result = CallAsMsvc((struct MsvcCall){f->table[2], f, 1, {1}}, &popped);
    CHECK(result == (uint32_t)(uintptr_t)f && popped == 4, "Destroy(1): 0x%08X, popped %d",
          (unsigned)result, (int)popped);
}
#endif

#if defined(__GLIBC__)
/* Slot 2 with flags 1 frees the object and its list: the heap in use returns to where it was. */
static void CheckDestroyFreesEverything(CreateInstanceFunction create) {
    struct Filter* warm = create();
    GetIdList(warm);
    Destroy(warm, 1);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 1000; ++i) {
        struct Filter* f = create();
        if (i % 2 == 0) {
            GetIdList(f);
        }
        void* address = Destroy(f, 1);
        if (address != (void*)f) {
            CHECK(0, "Destroy returned %p for %p", address, (void*)f);
            break;
        }
    }
    const size_t after = mallinfo2().uordblks;
    CHECK(after == before, "heap in use %zu bytes before 1000 cycles, %zu after", before, after);
}
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: c_slot_host MODULE\n");
        return 2;
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        fprintf(stderr, "c_slot_host: %s: LoadLibrary failed, error %lu\n", argv[1],
                GetLastError());
        return 1;
    }
    CreateInstanceFunction create =
        (CreateInstanceFunction)(void (*)(void))GetProcAddress(module, "CreateInstance");
#else
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "c_slot_host: %s: %s\n", argv[1], dlerror());
        return 1;
    }
    CreateInstanceFunction create;
    *(void**)&create = dlsym(module, "CreateInstance");
#endif
    if (!create) {
        fprintf(stderr, "c_slot_host: %s: no CreateInstance\n", argv[1]);
        return 1;
    }

    struct Filter* first = create();
    struct Filter* second = create();
    CHECK(first != NULL && second != NULL && first != second, "two distinct filters");
    if (first && second) {
        CHECK(first->table == second->table, "filters of one class share a table");
        CheckLayoutAndIdentity(first);
        CHECK(second->idListCache == NULL, "the other filter's list was built too");
        CheckFindNextSeparator(second);
        CheckApply(second);
        CHECK(Destroy(first, 1) == (void*)first, "Destroy result");
        CHECK(Destroy(second, 1) == (void*)second, "Destroy result");
    }
#if defined(_WIN32) && defined(__i386__)
    CheckMsvcCallingShape(create);
#endif
#if defined(__GLIBC__)
    CheckDestroyFreesEverything(create);
#endif

#if defined(_WIN32)
    FreeLibrary(module);
#else
    dlclose(module);
#endif
    if (failures) {
        fprintf(stderr, "c_slot_host: %d check(s) failed\n", failures);
        return 1;
    }
    printf("c_slot_host: all slots behave\n");
    return 0;
}
