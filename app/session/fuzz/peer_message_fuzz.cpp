// Fuzz target: the "quvo" data-channel intake of a live host and a live viewer, from size and
// nesting checks through decoding, the gates and every message handler.

#include "app/session/fuzz/live_sessions.hpp"

quvo::app::fuzzing::LiveSessions::Deliver quvo::app::fuzzing::fuzzedReader() { return LiveSessions::onChannel; }
