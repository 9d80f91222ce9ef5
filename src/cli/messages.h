#ifndef KALIVERO_CLI_MESSAGES_H
#define KALIVERO_CLI_MESSAGES_H

#include <cstdint>

#include "display/display_mode.h"

void PrintUsage();
// cause: empty, or one line that follows the code.
void PrintRefusal(const DisplayModeRequest& request, std::int32_t code, const char* cause);
// trace: whole lines, written as they are, in one write; empty: nothing.
void PrintTrace(const char* trace);

#endif
