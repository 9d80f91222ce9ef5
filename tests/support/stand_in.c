#include "stand_in.h"

#include <stdarg.h>
#include <stdio.h>

void say(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    /* The analyzer misses the va_start above when it reads this function alone. */
    vprintf(format, arguments); /* NOLINT(clang-analyzer-valist.Uninitialized) */
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

void destroy_resource(struct wl_client* client, struct wl_resource* resource)
{
    (void)client;
    wl_resource_destroy(resource);
}
