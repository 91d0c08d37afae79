// Test-only entry points. They exist only in the test build of the library
// (tovrel_faulty, compiled with TOVREL_TEST_HOOKS), never in a shipped one,
// and are declared here rather than in a library header.
#pragma once

extern "C" {
// Makes the nth allocation from now fail (0: the next one); -1 fails none.
void tovrel_fail_allocation(long nth);
// The allocations left before the one that fails: -1 once it has failed.
long tovrel_allocations_left(void);
// How many eliminations met a zero pivot and ran in the plain order so far.
long tovrel_plain_eliminations(void);
// How many bisection steps were taken so far, and how many of them were
// settled without an elimination.
long tovrel_bisection_steps(void);
long tovrel_known_steps(void);
}
