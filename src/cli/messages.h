#ifndef KALIVERO_CLI_MESSAGES_H
#define KALIVERO_CLI_MESSAGES_H

#include <cstdint>

#include "display/display_mode.h"

void PrintUsage();
void PrintRefusal(const DisplayModeRequest& request, std::int32_t code);

#endif
