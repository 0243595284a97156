#include "platform/engine/messenger.hpp"

#include <glib.h>

#include <deque>
#include <exception>
#include <unordered_map>

namespace quvo::engine {

namespace {

enum class Side { App, Host };

Side otherSide(Side side) { return side == Side::App ? Side::Host : Side::App; }

const char *sideName(Side side) { return side == Side::App ? "app" : "host"; }

}  // namespace

class Messenger::Core : public detail::ReplySink, public std::enable_shared_from_this<Core> {
 public:
  explicit Core(GMainContext *context);
  ~Core() override;

  BinaryMessenger &end(Side side) { return side == Side::App ? app_ : host_; }
  std::size_t queued() const { return queue_.size(); }

  void deliverReply(std::uint64_t callId, Bytes reply) override;

 private:
  class End : public BinaryMessenger {
   public:
    End(Core &core, Side side) : core_(core), side_(side) {}
    void send(const std::string &channel, Bytes message, ReplyHandler onReply) override {
      core_.enqueueMessage(side_, channel, std::move(message), std::move(onReply));
    }
    void setHandler(const std::string &channel, MessageHandler handler) override {
      if (handler) {
        handlers[channel] = std::make_shared<MessageHandler>(std::move(handler));
      } else {
        handlers.erase(channel);
      }
    }
    std::unordered_map<std::string, std::shared_ptr<MessageHandler>> handlers;

   private:
    Core &core_;
    Side side_;
  };

  struct Delivery {
    bool isReply = false;
    Side target = Side::App;  // for a message: the side whose handler receives it
    std::string channel;
    Bytes bytes;
    std::uint64_t callId = 0;
  };

  struct Source {
    GSource base;
    Core *core;
  };

  static gboolean dispatchCb(GSource *source, GSourceFunc, gpointer);

  void enqueueMessage(Side from, const std::string &channel, Bytes message, ReplyHandler onReply);
  void enqueue(Delivery delivery);
  void drain();
  void deliverMessage(Delivery &delivery);

  End app_{*this, Side::App};
  End host_{*this, Side::Host};
  std::deque<Delivery> queue_;
  std::unordered_map<std::uint64_t, ReplyHandler> waiting_;
  std::uint64_t nextCallId_ = 1;
  GSource *source_ = nullptr;
};

namespace {
GSourceFuncs deliverySourceFuncs = {};
}  // namespace

Messenger::Core::Core(GMainContext *context) {
  deliverySourceFuncs.dispatch = &Core::dispatchCb;
  source_ = g_source_new(&deliverySourceFuncs, sizeof(Source));
  reinterpret_cast<Source *>(source_)->core = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_name(source_, "quvo engine messenger");
  g_source_set_ready_time(source_, -1);
  g_source_attach(source_, context);
}

Messenger::Core::~Core() {
  g_source_destroy(source_);
  g_source_unref(source_);
  if (!queue_.empty()) {
    g_debug("messenger closed with %zu deliveries queued", queue_.size());
  }
}

gboolean Messenger::Core::dispatchCb(GSource *source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<Source *>(source)->core->drain();
  return G_SOURCE_CONTINUE;
}

void Messenger::Core::enqueueMessage(Side from, const std::string &channel, Bytes message,
                                     ReplyHandler onReply) {
  Delivery d;
  d.target = otherSide(from);
  d.channel = channel;
  d.bytes = std::move(message);
  d.callId = nextCallId_++;
  if (onReply) {
    waiting_.emplace(d.callId, std::move(onReply));
  }
  enqueue(std::move(d));
}

void Messenger::Core::deliverReply(std::uint64_t callId, Bytes reply) {
  Delivery d;
  d.isReply = true;
  d.callId = callId;
  d.bytes = std::move(reply);
  enqueue(std::move(d));
}

void Messenger::Core::enqueue(Delivery delivery) {
  queue_.push_back(std::move(delivery));
  if (queue_.size() == 1) {
    g_source_set_ready_time(source_, 0);
  }
}

void Messenger::Core::drain() {
  // A handler may drop the last owner of the messenger; finish this turn safely first.
  auto self = shared_from_this();
  // Only what was queued before this turn: work queued by handlers waits for the next
  // iteration, so a chatty pair of handlers cannot starve the rest of the loop.
  std::size_t count = queue_.size();
  for (std::size_t i = 0; i < count && !queue_.empty(); ++i) {
    Delivery d = std::move(queue_.front());
    queue_.pop_front();
    try {
      if (d.isReply) {
        auto it = waiting_.find(d.callId);
        if (it == waiting_.end()) {
          continue;  // the sender did not ask for the answer
        }
        ReplyHandler onReply = std::move(it->second);
        waiting_.erase(it);
        onReply(std::move(d.bytes));
      } else {
        deliverMessage(d);
      }
    } catch (const std::exception &e) {
      g_warning("channel handler failed: %s", e.what());
    } catch (...) {
      g_warning("channel handler failed with an unknown exception");
    }
  }
  if (!queue_.empty()) {
    g_source_set_ready_time(source_, 0);
  }
}

void Messenger::Core::deliverMessage(Delivery &d) {
  Reply reply(weak_from_this(), d.callId);
  End &target = d.target == Side::App ? app_ : host_;
  auto it = target.handlers.find(d.channel);
  if (it == target.handlers.end()) {
    g_debug("no %s handler for channel %s: empty reply", sideName(d.target), d.channel.c_str());
    return;  // `reply` answers empty as it goes
  }
  // Keep the handler alive even if it replaces or removes itself while running.
  std::shared_ptr<MessageHandler> handler = it->second;
  (*handler)(std::move(d.bytes), std::move(reply));
}

Messenger::Messenger(GMainContext *context) : core_(std::make_shared<Core>(context)) {}

Messenger::~Messenger() = default;

BinaryMessenger &Messenger::appEnd() { return core_->end(Side::App); }

BinaryMessenger &Messenger::hostEnd() { return core_->end(Side::Host); }

std::size_t Messenger::queued() const { return core_->queued(); }

}  // namespace quvo::engine
