/*
 * Builds log entries by copying and hands finished ones to an output. Apart from WithOutput, an
 * operation on a root logger starts a fresh entry that holds the root by shared pointer. Deriving
 * from an entry gives a new object or, for WithOutput and a refused batch, the same one. Emit
 * stamps a private copy and passes it to the root's output, so one entry can be emitted
 * repeatedly.
 */
#include "log/logger.h"

#include <mutex>
#include <set>

#include "log/printf.h"
#include "text/quote.h"
#include "text/space.h"

namespace orva::log {

// The root logger.
class logger final : public Logger, public std::enable_shared_from_this<logger> {
 public:
  logger(std::shared_ptr<Writer> output, std::string component, std::set<std::string> topics)
      : output_(std::move(output)), component_(std::move(component)), topics_(std::move(topics)) {}

  const std::shared_ptr<Writer>& output() const { return output_; }

  LoggerPtr Debug() const override { return NewEvent()->Debug(); }
  LoggerPtr Error() const override { return NewEvent()->Error(); }
  LoggerPtr Info() const override { return NewEvent()->Info(); }
  LoggerPtr Warn() const override { return NewEvent()->Warn(); }
  LoggerPtr WithError(std::optional<errors::Error> err) const override {
    return NewEvent()->WithError(std::move(err));
  }
  LoggerPtr WithField(std::string key, Value value) const override {
    return NewEvent()->WithField(std::move(key), std::move(value));
  }
  LoggerPtr WithFields(const Fields& fields) const override {
    return NewEvent()->WithFields(fields);
  }
  LoggerPtr WithOutput(std::shared_ptr<Writer> output) const override {
    return std::make_shared<const logger>(std::move(output), component_, topics_);
  }
  errors::Result<std::size_t> Write(std::string_view bytes) const override {
    return NewEvent()->Write(bytes);
  }
  void Emit(std::string_view format, std::source_location where,
            std::span<const Value> args) const override {
    NewEvent()->Emit(format, where, args);
  }

 private:
  // shared_from_this throws std::bad_weak_ptr unless a shared pointer owns the root, so roots have
  // to be made with make_shared. The pointer keeps the root and its output alive as long as the
  // entry exists.
  std::shared_ptr<Event> NewEvent() const {
    auto event = std::make_shared<Event>(shared_from_this());
    event->Component = component_;
    return event;
  }

  std::shared_ptr<Writer> output_;
  std::string component_;
  std::set<std::string> topics_;
};

LoggerPtr New(std::string component) {
  return std::make_shared<const logger>(nullptr, std::move(component), std::set<std::string>{});
}

// A null root is allowed: Emit then returns without writing.
Event::Event(std::shared_ptr<const logger> root) : logger_(std::move(root)) {}

// The type carries its full namespace because inside Event the plain name Level means the data
// member. The copy keeps fields and notes, so level and fields can be set in either order.
std::shared_ptr<Event> Event::WithLevel(::orva::log::Level level) const {
  auto copy = std::make_shared<Event>(*this);
  copy->Level = level;
  return copy;
}

LoggerPtr Event::Debug() const { return WithLevel(::orva::log::Level::Debug); }
LoggerPtr Event::Error() const { return WithLevel(::orva::log::Level::Error); }
LoggerPtr Event::Info() const { return WithLevel(::orva::log::Level::Info); }
LoggerPtr Event::Warn() const { return WithLevel(::orva::log::Level::Warn); }

LoggerPtr Event::WithError(std::optional<errors::Error> err) const {
  return WithFields({{"error", Value(std::move(err))}});
}

LoggerPtr Event::WithField(std::string key, Value value) const {
  Fields one;
  one.emplace(std::move(key), std::move(value));
  return WithFields(one);
}

LoggerPtr Event::WithFields(const Fields& fields) const {
  // Counted before merging: a batch that only overwrites keys is refused
  // all the same, which keeps the rule independent of the keys.
  if (Data.size() + fields.size() > kMaxFields) return shared_from_this();
  auto next = std::make_shared<Event>(logger_);
  next->Component = Component;
  next->Level = Level;
  next->err_ = err_;
  next->Data = Data;
  for (const auto& [key, value] : fields) {
    // A refused field still counts toward the limit above. A value already stored under the same
    // key stays in place.
    if (value.IsCallable()) {
      if (!next->err_.empty()) next->err_.append(", ");
      next->err_.append("can not add field ");
      text::AppendQuoted(next->err_, key);
      continue;
    }
    next->Data.insert_or_assign(key, value);
  }
  return next;
}

LoggerPtr Event::WithOutput(std::shared_ptr<Writer>) const { return shared_from_this(); }

// The text is passed as the argument of %s, so a percent sign in it is printed as is. The count
// returned is that of the untrimmed input.
errors::Result<std::size_t> Event::Write(std::string_view bytes) const {
  const Value args[] = {Value(text::TrimSpace(bytes))};
  Emit("%s", std::source_location::current(), args);
  return bytes.size();
}

void Event::Emit(std::string_view format, std::source_location where,
                 std::span<const Value> args) const {
  const std::shared_ptr<const logger> root = logger_;
  Event copy(*this);
  // A writer may store the event. With the root pointer left in, a stored event would keep the
  // root alive, and the root in turn its output, which is a cycle that would never be freed.
  copy.logger_.reset();
  copy.Time = std::chrono::system_clock::now();
  copy.Caller = std::string(where.file_name()) + ":" + std::to_string(where.line());
  if (copy.Level == ::orva::log::Level::Silent) copy.Level = ::orva::log::Level::Debug;
  if (!format.empty()) {
    copy.Message = args.empty() ? std::string(format) : Sprintf(format, args);
  }
  if (root == nullptr || root->output() == nullptr) return;
  // The output's error is not the caller's concern: logging must not turn
  // into a failure path of its own.
  (void)root->output()->Write(copy);
}

namespace {

// The lock is held during the whole call of the wrapped writer, so that writer must not log back
// through this object: std::mutex is not recursive. Two wrappers around one writer have separate
// locks and do not exclude each other.
class syncWriter final : public Writer {
 public:
  explicit syncWriter(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}

  errors::Status Write(const Event& event) override {
    std::lock_guard<std::mutex> lock(mu_);
    return writer_->Write(event);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Writer> writer_;
};

}  // namespace

std::shared_ptr<Writer> NewSyncWriter(std::shared_ptr<Writer> writer) {
  return std::make_shared<syncWriter>(std::move(writer));
}

}  // namespace orva::log
