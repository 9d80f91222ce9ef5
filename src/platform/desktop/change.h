// The one change sequence every back end runs: read, plan, apply, await the
// verdict, look at what is shown, judge, set back. A back end gives only its
// reading, its applying and its reading again; what each step means is decided
// here, once.
#ifndef KALIVERO_PLATFORM_DESKTOP_CHANGE_H
#define KALIVERO_PLATFORM_DESKTOP_CHANGE_H

#include <string>

#include "platform/causes.h"
#include "platform/deadline.h"
#include "platform/desktop/after_loss.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/plan.h"

// One try of a change, and whether another client changed the configuration
// between its reading and its answer.
struct Tried {
    Outcome outcome;
    bool changedMeanwhile = false;
};

// Then it is read and planned again, once.
template <typename Try> Outcome TryTwice(Try once)
{
    const Tried first = once();
    return first.changedMeanwhile ? once().outcome : first.outcome;
}

// The steps a back end gives, each over its own Reading (which holds the
// desktop read, and atBound: a reader stopped at kMostOutputs or kMostModes):
//   Read(Reading*) -> std::string: the first reading; empty when read, else why not.
//   Apply(const Reading&, const DesktopPlan&, Deadline answerBy) -> Answer.
//   Received(Reading*, bool roundTrip) -> bool: the reading brought up to date
//     with what came since it was applied, after one round trip where asked;
//     false where nothing comes unasked (the peer must be read again).
//   ReadAgain(Reading*, bool answered) -> std::string: a new reading, on the same
//     connection while it lives, else on a new one; answered: the peer answered,
//     so it is still the one that took the change.
//   SameUnseen(const Reading& now, const Reading& before, const DesktopPlan&) -> Unseen;
//     `before` as first read, which Received leaves alone where it matters.
// A yes is believed only once the desktop shows it; a refusal or a lost answer
// is read back; a desktop neither as before nor as asked is set back, once.

// A reading's failure: the bound's cause wherever a reader stopped at it.
template <typename Reading>
std::string UnreadCause(const Reading& reading, const std::string& cause)
{
    return reading.atBound ? std::string(kTooLargeCause) : cause;
}

// The trace's steps, where one is asked for: nothing is formatted without it.
inline void TraceReading(TraceText* trace, const char* step, const std::string& unread,
                         const Desktop& desktop, bool modes)
{
    if (trace == nullptr)
        return;
    TraceFacts facts;
    facts.step = step;
    if (unread.empty()) {
        facts.desktop = &desktop;
        facts.modes = modes;
    } else {
        facts.fact = unread;
    }
    Trace(trace, facts);
}

inline void TracePlan(TraceText* trace, const char* step, const Desktop& desktop,
                      const DesktopPlan& plan)
{
    if (trace == nullptr)
        return;
    TraceFacts facts;
    facts.step = step;
    facts.desktop = &desktop;
    facts.plan = &plan;
    Trace(trace, facts);
}

inline void TraceAnswer(TraceText* trace, const char* step, const char* who, const Answer& answer)
{
    if (trace == nullptr)
        return;
    TraceFacts facts;
    facts.step = step;
    facts.fact = who;
    facts.answer = &answer;
    Trace(trace, facts);
}

inline void TraceJudged(TraceText* trace, const Outcome& outcome, bool setBack)
{
    if (trace == nullptr)
        return;
    TraceFacts facts;
    facts.step = "judged";
    facts.outcome = &outcome;
    facts.fact =
        setBack ? "neither as before nor as asked: the earlier configuration is sent back" : "";
    Trace(trace, facts);
}

// After a yes, what came with the answer first, then after one round trip:
// true once either shows what was asked, at no further cost.
template <typename Reading, typename Steps>
bool ShownOnReceipt(const Steps& steps, Reading* applied, const Desktop& before,
                    const DesktopPlan& plan, TraceText* trace)
{
    for (const bool roundTrip : {false, true}) {
        if (!steps.Received(applied, roundTrip))
            return false;
        TraceReading(trace, roundTrip ? "received after a round trip" : "received with the answer",
                     "", applied->desktop, false);
        if (ShowsRequest(applied->desktop, before, plan))
            return true;
    }
    return false;
}

// trace: null unless asked for; the steps add nothing to it of their own.
template <typename Reading, typename Steps>
Tried ChangeOnce(const Steps& steps, const PeerWords& words, Deadline deadline,
                 const DEVMODEA& request, TraceText* trace = nullptr)
{
    Reading before{};
    const std::string unread = steps.Read(&before);
    TraceReading(trace, "read", unread.empty() ? unread : UnreadCause(before, unread),
                 before.desktop, true);
    if (!unread.empty())
        return Tried{Outcome{DISP_CHANGE_FAILED, UnreadCause(before, unread)}};
    const DesktopPlan plan = PlanDisplayChange(before.desktop, request);
    TracePlan(trace, "plan", before.desktop, plan);
    if (!CallsForChange(plan))
        return Tried{OutcomeOfPlan(plan)};
    const Answer answer = steps.Apply(before, plan, deadline - kAnswerMargin);
    TraceAnswer(trace, "answer", words.who, answer);
    if (answer.verdict == Verdict::Cancelled)
        return Tried{Outcome{DISP_CHANGE_FAILED, kCancelledCause}, true};
    const std::string none;
    if (!IsToBeLookedAt(answer.verdict)) {
        const Aftermath after =
            JudgeAfter({words, answer, deadline, nullptr, none, before.desktop, plan, {}});
        TraceJudged(trace, after.outcome, false);
        return Tried{after.outcome};
    }

    // The first reading may take in what comes after: the desktop it had stays.
    const Desktop earlier = before.desktop;
    if (answer.verdict == Verdict::Applied &&
        ShownOnReceipt(steps, &before, earlier, plan, trace)) {
        const Outcome shown{DISP_CHANGE_SUCCESSFUL, ""};
        TraceJudged(trace, shown, false);
        return Tried{shown};
    }
    Reading now{};
    const std::string unreadAgain = steps.ReadAgain(&now, answer.verdict != Verdict::Lost);
    const bool read = unreadAgain.empty();
    const std::string unreadCause = UnreadCause(now, unreadAgain);
    TraceReading(trace, "read again", read ? unreadAgain : unreadCause, now.desktop, false);
    const Aftermath after =
        JudgeAfter({words, answer, deadline, read ? &now.desktop : nullptr, unreadCause, earlier,
                    plan, read ? steps.SameUnseen(now, before, plan) : Unseen{}});
    TraceJudged(trace, after.outcome, after.setBack);
    if (after.setBack) {
        TracePlan(trace, "set back", now.desktop, after.back);
        const Answer back = steps.Apply(now, after.back, deadline);
        TraceAnswer(trace, "set back's answer", words.who, back);
    }
    return Tried{after.outcome};
}

#endif
