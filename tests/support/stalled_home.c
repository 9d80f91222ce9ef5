/* Loaded with LD_PRELOAD: the file KALIVERO_STALLED_FILE names answers the
 * first read with a few bytes and then never again, as a home on a network
 * share that stops answering in the middle of a read. Reads of every other
 * descriptor go on as before. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int IsStalledFile(int fd)
{
    const char *stalled = getenv("KALIVERO_STALLED_FILE");
    char link[64];
    char target[PATH_MAX];
    if (stalled == NULL)
        return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return 0;
    target[length] = '\0';
    return strcmp(target, stalled) == 0;
}

ssize_t read(int fd, void *buffer, size_t size)
{
    static int answered;
    ssize_t (*next)(int, void *, size_t);
    *(void **)&next = dlsym(RTLD_NEXT, "read"); /* as POSIX spells it */
    if (IsStalledFile(fd)) {
        if (__atomic_exchange_n(&answered, 1, __ATOMIC_SEQ_CST))
            for (;;)
                pause();
        if (size > 8)
            size = 8;
    }
    return next(fd, buffer, size);
}
