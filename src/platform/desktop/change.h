// The one change sequence every back end runs: read, plan, apply, await the
// verdict, look at what is shown, judge, set back. A back end gives only its
// reading, its applying and its reading again; what each step means is decided
// here, once.
#ifndef KALIVERO_PLATFORM_DESKTOP_CHANGE_H
#define KALIVERO_PLATFORM_DESKTOP_CHANGE_H

#include <string>

#include "platform/causes.h"
#include "platform/deadline.h"
#include "platform/desktop/desktop.h"

// A configuration's answer, with the peer's own words where it refused.
struct Answer {
    Verdict verdict = Verdict::Lost;
    bool given = false; // set by a listener once the answer came
    std::string words;
};

// How the causes name the peer and its answers.
struct PeerWords {
    const char* who;      // "the compositor", "mutter", "the X server"
    const char* answer;   // what was awaited: "the compositor's answer to the change"
    const char* accepted; // its yes, said so: "answered succeeded"
};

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

// After a yes, what came with the answer first, then after one round trip:
// true once either shows what was asked, at no further cost.
template <typename Reading, typename Steps>
bool ShownOnReceipt(const Steps& steps, Reading* applied, const Desktop& before,
                    const DesktopPlan& plan)
{
    for (const bool roundTrip : {false, true}) {
        if (!steps.Received(applied, roundTrip))
            return false;
        if (!Unshown(applied->desktop, before, plan))
            return true;
    }
    return false;
}

// Why a change that was sent is not a success: what the peer shows after its
// yes, its refusal, or the answer that never came.
inline std::string AfterCause(const PeerWords& words, const Answer& answer, Deadline deadline,
                              const Desktop& now, const Desktop& before, const DesktopPlan& plan)
{
    switch (answer.verdict) {
    case Verdict::Applied: {
        const std::string name = Unshown(now, before, plan).value_or("");
        const DesktopMode* shown = ShownModeOf(now, name);
        return ShownCause(words.who, words.accepted, name, shown ? shown->width : 0,
                          shown ? shown->height : 0, shown ? shown->millihertz : 0);
    }
    case Verdict::Failed:
    case Verdict::BadMode:
        return RefusedCause(words.who, answer.words);
    default:
        return WaitCause(deadline - kAnswerMargin, words.answer);
    }
}

template <typename Reading, typename Steps>
Tried ChangeOnce(const Steps& steps, const PeerWords& words, Deadline deadline,
                 const DEVMODEA& request)
{
    Reading before{};
    const std::string unread = steps.Read(&before);
    if (!unread.empty())
        return Tried{Outcome{DISP_CHANGE_FAILED, UnreadCause(before, unread)}};
    const DesktopPlan plan = PlanDisplayChange(before.desktop, request);
    if (!CallsForChange(plan))
        return Tried{OutcomeOfPlan(plan)};
    const Answer answer = steps.Apply(before, plan, deadline - kAnswerMargin);
    switch (answer.verdict) {
    case Verdict::Shown:
        return Tried{Outcome{DISP_CHANGE_SUCCESSFUL, ""}};
    case Verdict::Cancelled:
        return Tried{Outcome{DISP_CHANGE_FAILED, kCancelledCause}, true};
    case Verdict::Unsent:
        // Nothing went out: the deadline, or the back end's words for why.
        return Tried{
            Outcome{DISP_CHANGE_FAILED, answer.words.empty()
                                            ? WaitCause(deadline - kAnswerMargin, words.answer)
                                            : answer.words}};
    case Verdict::Unshowable:
        return Tried{Outcome{DISP_CHANGE_BADMODE, answer.words}};
    default:
        break;
    }

    // The first reading may take in what comes after: the desktop it had stays.
    const Desktop earlier = before.desktop;
    const bool yes = answer.verdict == Verdict::Applied;
    if (yes && ShownOnReceipt(steps, &before, earlier, plan))
        return Tried{Outcome{DISP_CHANGE_SUCCESSFUL, ""}};
    const LONG refused =
        answer.verdict == Verdict::BadMode ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
    Reading now{};
    const std::string unreadAgain = steps.ReadAgain(&now, answer.verdict != Verdict::Lost);
    if (!unreadAgain.empty()) {
        const std::string cause = yes ? UnreadCause(now, unreadAgain)
                                      : AfterCause(words, answer, deadline, earlier, earlier, plan);
        return Tried{Outcome{refused, cause}};
    }
    const Look look =
        Judge(now.desktop, earlier, plan, answer.verdict, steps.SameUnseen(now, before, plan));
    if (look == Look::Asked)
        return Tried{Outcome{DISP_CHANGE_SUCCESSFUL, ""}};
    if (look == Look::Undo)
        steps.Apply(now, PlanBack(now.desktop, earlier), deadline);
    return Tried{Outcome{refused, AfterCause(words, answer, deadline, now.desktop, earlier, plan)}};
}

#endif
