#pragma once
// The model half of exporting a text to a file the user picks: encode, save, and say what
// happened in one notice.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"

namespace quvo::app {

// Saves bytes under a suggested name where the user chooses: true when written, false when
// the user cancelled; a failed write throws. `NativeHost::saveLocalFile` has this shape.
using SaveLocalFile =
    std::function<async::Task<bool>(std::string suggestedName, std::vector<std::uint8_t> bytes)>;

// Saves the text as UTF-8. Gives the notice to show: "Export saved." in the chosen language
// when written, nothing when cancelled, the failure's own text when saving failed. Never
// throws.
async::Task<std::optional<std::string>> exportTextNotice(SaveLocalFile save, bool arabic,
                                                         std::string fileName, std::string text);

}  // namespace quvo::app
