#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server {

class HttpExchange;

// The REST route table: method + path pattern ("/api/devices/:id/wake") -> handler.
// A handler returns the JSON object of a 200 answer or throws ApiError; one that deferred
// its exchange answers later and its return value is ignored. Each area adds its routes
// from its own file, so a new endpoint is one add() next to its handler. Paths under /test/
// are test controls: the table answers them only to callers on this machine, so no hook needs
// a check of its own.
class Router {
public:
  using Handler = std::function<nlohmann::json(HttpExchange &)>;

  void add(std::string method, const std::string &pattern, Handler handler);
  // Finds the route, decodes path parameters, runs the handler and answers.
  void dispatch(HttpExchange &exchange) const;

private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" captures one segment
    Handler handler;
  };

  std::vector<Route> _routes;
};

}  // namespace quvo::server
