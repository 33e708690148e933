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

/* Member functions are __thiscall on 32-bit Windows; elsewhere `this` is the first argument. */
#if defined(_WIN32) && defined(__i386__)
#define SLOT __attribute__((thiscall))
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
