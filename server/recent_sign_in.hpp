#pragma once

// Security-sensitive writes accept only a bearer token issued recently (`--recent-sign-in`
// seconds, 600 by default); an older one is refused with the text the client answers by
// asking the user to sign in again and repeating the write once.
namespace quvo::server {
struct ServerContext;
struct Caller;
class Router;
}  // namespace quvo::server

namespace quvo::server::recent_sign_in {

// Throws the refusal unless the caller's token was issued within the allowed time.
void require(ServerContext &ctx, const Caller &caller);

// Test hook: POST /test/tokens/age {"email","seconds"} makes the user's tokens that much older.
void addTestHook(Router &router, ServerContext &ctx);

}  // namespace quvo::server::recent_sign_in
