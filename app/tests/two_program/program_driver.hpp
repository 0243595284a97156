#pragma once
// The test's end of a running program's test driver (QUVO_TEST_DRIVER): one JSON line out,
// one JSON line back, each bounded in time. Waiting for something on screen polls the
// program's own widget tree until it shows up or the limit passes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::app::testing {

using namespace std::chrono_literals;

// What the program shows at one moment.
struct Shown {
  std::vector<std::string> texts;
  // Labels of the shown buttons, and whether each is enabled.
  std::vector<std::pair<std::string, bool>> buttons;

  [[nodiscard]] bool hasText(const std::string &text) const;
  [[nodiscard]] bool hasTextContaining(const std::string &part) const;
  [[nodiscard]] bool hasButton(const std::string &label, bool enabled = true) const;
  // The text that follows the label `label` (a value shown under its caption).
  [[nodiscard]] std::optional<std::string> textAfter(const std::string &label) const;
  [[nodiscard]] std::string describe() const;
};

class ProgramDriver {
 public:
  explicit ProgramDriver(std::string socketPath);
  ~ProgramDriver();
  ProgramDriver(const ProgramDriver &) = delete;
  ProgramDriver &operator=(const ProgramDriver &) = delete;

  // Connects once the program listens (bounded).
  [[nodiscard]] bool connect(std::chrono::milliseconds limit);
  // One command and its answer; a null json when the program did not answer in time.
  nlohmann::json call(const nlohmann::json &command,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

  [[nodiscard]] Shown shown();
  // Polls until `done` holds for what is shown; the last look when it never did.
  [[nodiscard]] std::optional<Shown> waitFor(const std::function<bool(const Shown &)> &done,
                                             std::chrono::milliseconds limit, Shown *last = nullptr);
  // Waits for the text, then for the enabled button, and clicks it (each bounded).
  [[nodiscard]] bool waitForText(const std::string &text, std::chrono::milliseconds limit = 20s);
  [[nodiscard]] bool click(const std::string &label, std::chrono::milliseconds limit = 20s);
  [[nodiscard]] bool type(const std::string &field, const std::string &text,
                          std::chrono::milliseconds limit = 20s);
  // Where the widget of that name lies on its X screen, once it is shown.
  [[nodiscard]] std::optional<nlohmann::json> widget(const std::string &name,
                                                     std::chrono::milliseconds limit = 20s);

 private:
  std::string path_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace quvo::app::testing
