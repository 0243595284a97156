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
void addShareAskRoutes(Router &router, ServerContext &ctx);    // asks to share a screen
void addUnattendedRoutes(Router &router, ServerContext &ctx);  // anytime-access hosts, grants, requests
void addMfaRoutes(Router &router, ServerContext &ctx);        // two-step sign-in set-up
void addStepUpRoutes(Router &router, ServerContext &ctx);     // confirmation before sensitive changes
void addOnboardingRoutes(Router &router, ServerContext &ctx); // first-run form
void addTokenRoutes(Router &router, ServerContext &ctx);      // personal access tokens
void addTestHooks(Router &router, ServerContext &ctx);        // only with --test-hooks

}  // namespace quvo::server
