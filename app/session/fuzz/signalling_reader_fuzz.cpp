// Fuzz target: the session engine's reader of signalling messages, on a live host and a live
// viewer: the size and nesting bounds, decoding, and the serial handling of every type.

#include "app/session/fuzz/live_sessions.hpp"

quvo::app::fuzzing::LiveSessions::Deliver quvo::app::fuzzing::fuzzedReader() { return LiveSessions::onSignalling; }
