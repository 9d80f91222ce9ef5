/* What the stand-in compositors share: the line each writes per request taken,
 * and the handler of every destructor request. */
#ifndef KALIVERO_TESTS_STAND_IN_H
#define KALIVERO_TESTS_STAND_IN_H

#include <wayland-server.h>

/* One line on standard output, flushed at once for the test that reads it. */
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

void destroy_resource(struct wl_client* client, struct wl_resource* resource);

#endif
