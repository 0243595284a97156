#pragma once
// The five tones a status can take on screen, in the order the design's colour pairs use.

namespace quvo::app {

enum class QuvoTone { Success, Warning, Danger, Info, Neutral };

}  // namespace quvo::app
