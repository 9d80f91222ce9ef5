// What a change's answer, and the reading made after it, call for: whether the
// desktop shows what was asked, is as before, or is to be set back; and the
// plan that sets it back. change.h's one change sequence asks it all here.
#ifndef KALIVERO_PLATFORM_DESKTOP_AFTER_LOSS_H
#define KALIVERO_PLATFORM_DESKTOP_AFTER_LOSS_H

#include <optional>
#include <string>

#include "platform/deadline.h"
#include "platform/desktop/desktop.h"

// After Applied, what was asked is the request met: the target and its mirrors
// show the size, the target at a rate the request accepts, wherever the
// compositor put the rest. After a lost answer it is the whole plan: a change
// half made is no success. After Failed nothing counts as asked.
Look Judge(const Desktop& now, const Desktop& before, const DesktopPlan& plan, Verdict verdict,
           Unseen unseen = {});

// The first of the target and its mirrors that does not show what was asked,
// by its name in the earlier reading; none when all do.
std::optional<std::string> Unshown(const Desktop& now, const Desktop& before,
                                   const DesktopPlan& plan);

// The mode the output of that name shows now, or null.
const DesktopMode* ShownModeOf(const Desktop& desktop, const std::string& name);

// Whether the desktop shows what was asked after a yes: the target and its
// mirrors in the size, the target at a rate the request accepts.
bool ShowsRequest(const Desktop& now, const Desktop& before, const DesktopPlan& plan);

// Whether an answer calls for a look at what is shown: Shown is itself the
// state; Unsent, Unshowable and Cancelled sent nothing.
inline bool IsToBeLookedAt(Verdict verdict)
{
    return verdict == Verdict::Applied || verdict == Verdict::Failed ||
           verdict == Verdict::BadMode || verdict == Verdict::Lost;
}

// What an answer, and a reading made after it, call for: the outcome, and
// where the desktop is neither as before nor as asked, the plan that sets it
// back, once. now: null where no reading could be made after the answer, or
// none was to be (then unread says why); also the outcome of an answer that
// calls for no look. One entry, so a back end binds one function for it all.
struct AfterChange {
    const PeerWords& words;
    const Answer& answer;
    Deadline deadline;
    const Desktop* now;
    const std::string& unread;
    const Desktop& before;
    const DesktopPlan& plan;
    Unseen unseen;
};
struct Aftermath {
    Outcome outcome;
    bool setBack = false;
    DesktopPlan back;
};
Aftermath JudgeAfter(const AfterChange& change);

// The plan that takes the desktop shown now back to the earlier one: every
// output lit in both to its earlier mode, place and scale, and the screen
// sized for them.
DesktopPlan PlanBack(const Desktop& now, const Desktop& before);

#endif
