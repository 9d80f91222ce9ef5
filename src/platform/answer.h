// How a back end's module hands its outcome to the command.
#ifndef KALIVERO_PLATFORM_ANSWER_H
#define KALIVERO_PLATFORM_ANSWER_H

#include <cstdio>

#include "platform/backend.h"
#include "platform/desktop/desktop.h"

inline BackendAnswer NotMine()
{
    return BackendAnswer{false, DISP_CHANGE_FAILED, false, PeerProcess{0, -1}, {}};
}

// A cause too long for the answer is cut.
inline BackendAnswer Mine(const Outcome& outcome)
{
    BackendAnswer answer = NotMine();
    answer.mine = true;
    answer.code = outcome.code;
    std::snprintf(answer.cause, sizeof answer.cause, "%s", outcome.cause.c_str());
    return answer;
}

#endif
