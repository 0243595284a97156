#pragma once

#include <string>

// Confirmation of identity before a sensitive change. A test hook arms paths for an account;
// those calls are then refused with "step_up_required" until the account passes the step-up
// verification, which also keeps the token fresh for ten minutes.
namespace quvo::server {
struct ServerContext;
struct Caller;
class HttpExchange;
}  // namespace quvo::server

namespace quvo::server::step_up {

// Throws the step-up refusal when the caller's request is armed and the token is not fresh.
void refuseIfArmed(ServerContext &ctx, const Caller &caller, const HttpExchange &exchange);

}  // namespace quvo::server::step_up
