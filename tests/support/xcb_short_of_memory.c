/* Loaded with LD_PRELOAD: libxcb's callocs of 16 KiB or more fail after the
 * first KALIVERO_XCB_CONNECTIONS of them (none when unset), as in a process
 * short of memory. Its one such call is for a new connection's record; every
 * other allocation goes on as before. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* glibc's own, which calloc here hands on to (dlsym itself may allocate). */
/* NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own name */
extern void* __libc_calloc(size_t count, size_t size);

void* calloc(size_t count, size_t size)
{
    static int made;
    Dl_info caller;
    if (count * size >= 16384 && dladdr(__builtin_return_address(0), &caller) != 0 &&
        caller.dli_fname != NULL && strstr(caller.dli_fname, "libxcb.so") != NULL) {
        const char* allowed = getenv("KALIVERO_XCB_CONNECTIONS");
        if (__atomic_fetch_add(&made, 1, __ATOMIC_SEQ_CST) >= (allowed ? atoi(allowed) : 0))
            return NULL;
    }
    return __libc_calloc(count, size);
}
