// The server's handling of one request (exchange.cc), as server.cc's
// callbacks call it.
#pragma once

#include "web/server_core.h"

namespace qelba::web {

struct Exchange;

// At the first callback: the request as far as its headers tell.
Exchange* BeginExchange(Server::Core& core, MHD_Connection* connection, const char* url, const char* method);
void EndExchange(Exchange* exchange);
// Each callback: `first` for the one that made the exchange, then the body's
// pieces (*size > 0, all taken), then the last (*size == 0), which answers.
MHD_Result Answer(Server::Core& core, MHD_Connection* connection, Exchange& exchange, bool first, const char* data,
                  std::size_t* size);

}  // namespace qelba::web
