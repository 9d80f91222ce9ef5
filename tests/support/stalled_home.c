/* Loaded with LD_PRELOAD: the file KALIVERO_STALLED_FILE names answers the
 * first read with a few bytes and then never again, as a home on a network
 * share that stops answering in the middle of a read. Reads of every other
 * descriptor go on as before. */
/* glibc's fortified read is an inline wrapper, which would stand in the way
 * of the one defined here. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static int IsStalledFile(int fd)
{
    const char* stalled = getenv("KALIVERO_STALLED_FILE");
    struct stat named;
    struct stat opened;
    return stalled != NULL && stat(stalled, &named) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    static int answered;
    ssize_t (*next)(int, void*, size_t);
    *(void**)&next = dlsym(RTLD_NEXT, "read"); /* as POSIX spells it */
    if (IsStalledFile(fd)) {
        if (__atomic_exchange_n(&answered, 1, __ATOMIC_SEQ_CST))
            for (;;)
                pause();
        if (size > 8)
            size = 8;
    }
    return next(fd, buffer, size);
}
