#pragma once

// Each area registers its REST endpoints from its own file.
namespace quvo::server {

class Router;
struct ServerContext;

void addAuthRoutes(Router &router, ServerContext &ctx);       // sign-in, registration, codes, sign-out
void addOAuthRoutes(Router &router, ServerContext &ctx);      // identity-provider sign-in
void addWorkspaceRoutes(Router &router, ServerContext &ctx);  // profile, workspaces, team, audit
void addDeviceRoutes(Router &router, ServerContext &ctx);     // devices, wake, recent connections
void addSessionRoutes(Router &router, ServerContext &ctx);    // config, ICE, share by code, lists
void addSupportRoutes(Router &router, ServerContext &ctx);    // support codes, abuse reports and blocks
void addTestHooks(Router &router, ServerContext &ctx);        // only with --test-hooks

}  // namespace quvo::server
