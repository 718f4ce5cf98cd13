#pragma once

// What the notification ports have told their run loops.

namespace IOKitTesting {

// Whether every callback posted to a notification port so far has run, and each run loop that
// serves a port sleeps again since, its next deadline registered with the clock. The calling
// thread's own loop counts as asleep: the caller serves it itself. On the manual clock, what a
// loop does on a notification (a timer it sets) is then among the clock's deadlines.
bool notificationsTakenIn();

} // namespace IOKitTesting
