#pragma once
// One event of a model, with the arguments its listeners receive (`Signal<> stateChanged`,
// `Signal<const Peer &> peerJoined`).
//
// Rules, all on the one main loop (nothing here is thread-safe):
// - a listener removed while an emission runs is not called by it;
// - a listener added while an emission runs is first called by the next one;
// - a listener may emit the same signal again (the nested emission follows the same rules);
// - once disposed, the signal calls nobody and `addListener` stores nothing;
// - a listener may destroy the signal's owner: the emission then stops calling listeners;
// - a `Subscription` may outlive the signal.
// An exception thrown by a listener ends the emission and reaches the emitter.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/subscription.hpp"

namespace quvo::ui {

template <typename... Args>
class Signal {
public:
  using Listener = std::function<void(Args...)>;

  Signal() : list_(std::make_shared<List>()) {}
  Signal(const Signal &) = delete;
  Signal &operator=(const Signal &) = delete;
  ~Signal() { list_->dispose(); }

  Subscription addListener(Listener listener) {
    std::uint64_t id = list_->add(std::move(listener));
    if (id == 0) {
      return {};
    }
    return Subscription(list_, id);
  }

  template <typename... CallArgs>
  void emit(CallArgs &&...args) {
    // Keeps the list alive should a listener destroy this signal.
    std::shared_ptr<List> list = list_;
    list->emit(args...);
  }

  void dispose() { list_->dispose(); }
  [[nodiscard]] bool disposed() const { return list_->disposed; }
  [[nodiscard]] bool hasListeners() const { return list_->liveCount() > 0; }

private:
  struct List final : detail::ListenerList {
    struct Entry {
      std::uint64_t id;
      // Shared so that a listener that removes itself survives until its call returns.
      std::shared_ptr<Listener> listener;
    };

    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
    int depth = 0;  // nested emissions under way
    bool disposed = false;

    std::uint64_t add(Listener listener) {
      if (disposed || !listener) {
        return 0;
      }
      std::uint64_t id = nextId++;
      entries.push_back({id, std::make_shared<Listener>(std::move(listener))});
      return id;
    }

    // Entries are only marked (listener reset) while an emission runs, so the indices the
    // emissions walk stay valid; the list is compacted when the outermost one ends.
    void removeListener(std::uint64_t id) override {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->id == id) {
          if (depth > 0) {
            it->listener.reset();
          } else {
            entries.erase(it);
          }
          return;
        }
      }
    }

    void dispose() {
      disposed = true;
      if (depth > 0) {
        for (Entry &entry : entries) {
          entry.listener.reset();
        }
      } else {
        entries.clear();
      }
    }

    std::size_t liveCount() const {
      std::size_t count = 0;
      for (const Entry &entry : entries) {
        count += entry.listener ? 1 : 0;
      }
      return count;
    }

    template <typename... CallArgs>
    void emit(CallArgs &...args) {
      if (disposed) {
        return;
      }
      struct DepthGuard {
        List &list;
        explicit DepthGuard(List &l) : list(l) { ++list.depth; }
        ~DepthGuard() {
          if (--list.depth == 0) {
            std::erase_if(list.entries, [](const Entry &e) { return !e.listener; });
          }
        }
        DepthGuard(const DepthGuard &) = delete;
        DepthGuard &operator=(const DepthGuard &) = delete;
      } guard(*this);
      // Listeners added from here on sit beyond `count` and wait for the next emission.
      const std::size_t count = entries.size();
      for (std::size_t i = 0; i < count && !disposed; ++i) {
        std::shared_ptr<Listener> listener = entries[i].listener;
        if (listener) {
          (*listener)(args...);
        }
      }
    }
  };

  std::shared_ptr<List> list_;
};

}  // namespace quvo::ui
