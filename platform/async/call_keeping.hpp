#pragma once
// Calling an operation that gives a task, kept alive until that task ends.
//
// A coroutine lambda does not copy its captures into its frame: the frame refers to them where
// the lambda object lives. An operation held in an object that may go while the task waits (an
// `Outside` member of a model whose screen closes during a dialog) would then resume on freed
// captures. `callKeeping` copies the operation into its own frame first, so the captures live
// exactly as long as the task that uses them.
//
// The arguments are handed on when the task starts, as the caller gave them: await the task in
// the expression that makes it, as `co_await callKeeping(outside_.pick, title)`.

#include <utility>

#include "platform/async/task.hpp"

namespace quvo::async {

template <typename Fn, typename... Args>
auto callKeeping(Fn fn, Args &&...args) -> decltype(fn(std::forward<Args>(args)...)) {
  co_return co_await fn(std::forward<Args>(args)...);
}

}  // namespace quvo::async
