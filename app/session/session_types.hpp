#pragma once
// Small values the session engine sets and the session screen shows.

namespace quvo::app {

enum class ConnectionQuality { Good, Fair, Poor };
enum class CallPhase { Idle, Calling, Ringing, Active };
enum class CallNotice { NoAnswer, Microphone, Declined, Ended };

}  // namespace quvo::app
