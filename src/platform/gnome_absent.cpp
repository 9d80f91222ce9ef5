/*
 * Refuses every GNOME change with DISP_CHANGE_FAILED, without reading the request.
 */
#include "platform/backends.h"

LONG ChangeOnGnome(const DEVMODEA& /*request*/)
{
    return DISP_CHANGE_FAILED;
}
