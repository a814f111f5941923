// Every thread that waits in a delivery gate, in the whole process, and the
// cycle rule that lets a wait skip the deliveries that wait for it: a wait
// skips a delivery only on its own thread, or on a thread that waits,
// directly or through other waits, for the waiting thread. Waits of
// different filters see each other, so callbacks of two filters that
// re-register each other's pins cannot deadlock.
#pragma once

#include "renderer/delivery_gate.h"

namespace wait_registry {

// Blocks until no delivery that the target waits for is left, by the rule.
// Called with no lock held. Answers false when deliveries that wait for the
// caller are still there.
bool Wait(const CDeliveryGate::Target& target);

// A delivery has left a gate: wakes the waiters, if there are any.
void NotifyLeft();

}  // namespace wait_registry
